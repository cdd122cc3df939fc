// `qiv doctor` through the built binary: arguments, exit statuses, the two
// report forms, the probes it runs, and that it changes nothing on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/assets.h"
#include "base/files.h"
#include "base/json.h"
#include "cli/command.h"
#include "cli/usage.h"
#include "codex/cli.h"
#include "home/backup.h"
#include "store/lock.h"
#include "store/store.h"
#include "support/testing.h"
#include "wire/toml_block.h"
#include "wire/wire.h"

namespace qiv {
namespace {

using qiv::testing::Output;
using qiv::testing::QivCall;
using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;
namespace fs = std::filesystem;

// Every entry under root with its type, mode, bytes or link target.
std::map<std::string, std::string> tree(const std::string& root) {
  // Keys are paths relative to root, so snapshots of the same home taken at different times
  // compare equal only when exactly the same entries exist with the same values. std::map keeps
  // the keys sorted, so iteration order does not affect the comparison.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), root).string();
    struct stat st;
    ::lstat(it->path().c_str(), &st);
    // The value also carries the modification time to the nanosecond. A rewrite that leaves the
    // bytes unchanged, or a bare touch, therefore still alters the snapshot. lstat describes a
    // link itself, not what it points to.
    std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec) + " ";
    // The symlink test comes first because is_regular_file follows links. A link to a regular file
    // is recorded by its target path, not the target's bytes. Directories contribute only mode and
    // time.
    if (it->is_symlink())
      v += "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      v += ReadFile(it->path().string());
    out[rel] = v;
  }
  return out;
}

// Folder where a test-installed Codex CLI lives. Tests check for an executable codex inside it
// before relying on it, and it reaches PATH only when a call asks for it.
std::string codexBin() { return std::string(QIV_SOURCE_DIR) + "/tests/hosts/node_modules/.bin"; }

class DoctorCli : public ::testing::Test {
 protected:
  TempDir home;
  TempDir work;

  // Extra arguments follow "doctor". HOME is the temporary home and the process runs in the second
  // temporary folder, so the project files doctor reads come from work.
  Output doctor(std::vector<std::string> args, bool withCodex = false) {
    QivCall c;
    c.args = {"doctor"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.env["HOME"] = home.path();
    // PATH holds only the system folders, plus the Codex folder in front when withCodex is set.
    // Whether doctor can find codex is therefore decided by the test, not by the machine.
    c.env["PATH"] = (withCodex ? codexBin() + ":" : std::string()) + "/usr/bin:/bin";
    c.dir = work.path();
    return RunQiv(c);
  }

  // What install leaves behind, laid down with install's own pieces and the
  // built binary as the launcher.
  void installed() {
    // Lays down the install state in order: sync two skills into the store, record the core bundle
    // in the lockfile, wire every surface through one backup session and ledger, then copy the
    // built binary in as the launcher. Any failing step stops the test through ASSERT.
    home::Layout layout = home::Layout::New(home.path());
    TimePoint now = Now();
    // alpha lists beta under metadata.uses, so the store gets a skill with a dependency as well as
    // one without.
    WriteFile(home / "src/alpha/SKILL.md", "---\nname: alpha\nmetadata:\n  uses: [beta]\n---\n");
    WriteFile(home / "src/beta/SKILL.md", "---\nname: beta\n---\n");
    store::SyncResult r;
    ASSERT_FALSE(store::Sync(layout, home / "src", nullptr, now, &r));
    // The source folder is removed after syncing, so the home holds only what the install steps
    // produced.
    fs::remove_all(home / "src");
    ASSERT_FALSE(store::SetBundles(layout.LockFile(), {"core"}, now));
    auto session = backup::InstallSession(layout.BackupRoot(), now);
    ASSERT_TRUE(session.ok());
    wire::LockLedger ledger(layout.LockFile(), now);
    wire::Wirer w;
    w.Backup = &*session;
    w.Command = layout.Launcher();
    w.Ledger = &ledger;
    w.Prompt = std::string(*assets::Read("prompt/base.md"));
    w.Version = cli::PromptVersion();
    // Every surface the layout names is wired with the same session, ledger, prompt and launcher
    // path. A failure reports the surface's name.
    for (const auto& s : layout.Surfaces()) {
      wire::Change c;
      ASSERT_FALSE(w.Install(s, c)) << s.Name;
    }
    fs::create_directories(home / ".local/bin");
    fs::copy_file(QIV_BINARY, layout.Launcher());
    // Install has Codex trust qiv's hooks; Codex runs none that it does not trust.
    if (::access((codexBin() + "/codex").c_str(), X_OK) == 0) {
      codex::CodexCli cli;
      cli.lookPath = [](std::string_view) -> Result<std::string> { return codexBin() + "/codex"; };
      auto to =
          codex::TrustCodexHooks(cli, *session, home / ".codex/hooks.json", home / ".codex/config.toml", home.path());
      // Exactly two trusted hook entries must come back from the trust step.
      ASSERT_EQ(to.trusted.size(), 2u);
      wire::BlockOutcome tidied;
      wire::BlockIO io;
      io.Backup = &*session;
      io.Write = [](const std::string& path, std::string_view data) { return wire::atomicWrite(path, data); };
      // The Codex config is then tidied through the same backup session, with writes going through
      // atomicWrite.
      ASSERT_FALSE(wire::TidyCodexConfig(io, home / ".codex/config.toml", tidied));
    }
  }
};

// An unknown flag is a usage error: status 2, an empty stdout, and the message plus doctor's usage
// on stderr.
TEST_F(DoctorCli, Arguments) {
  Output o = doctor({"-v"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "qiv doctor: unknown argument \"-v\"\n\n" + std::string(cli::kDoctorUsage));
  // A repeated --json is accepted. The status is 1 only because an empty home fails its checks,
  // and the report still parses as JSON naming the home with ok false.
  o = doctor({"--json", "--json"});
  EXPECT_EQ(o.code, 1);
  auto doc = ParseOrderedJson(o.out);
  ASSERT_TRUE(doc.ok()) << o.out;
  EXPECT_EQ((*doc)["home"], home.path());
  EXPECT_EQ((*doc)["ok"], false);
}

// A settings.json that is not strict JSON is named by line and column as
// well as by byte, so it can be found in an editor.
TEST_F(DoctorCli, ASettingsFileThatIsNotJsonIsNamedByLineAndColumn) {
  WriteFile(home / ".claude/settings.json", "{\n  \"model\": \"opus\",\n  \"x\": [1,2,]\n}\n");
  Output o = doctor({});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(
      o.out.find("  [FAIL]     hook: not valid JSON: invalid JSON at byte 32: trailing comma (line 3, column 12)\n"
                 "      file: " +
                 home / ".claude/settings.json" + "\n"),
      std::string::npos)
      << o.out;
}

TEST_F(DoctorCli, NeverInstalledChangesNothing) {
  // The snapshot comparison at the end proves doctor created nothing under the home, not even
  // folders.
  auto before = tree(home.path());
  Output o = doctor({});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "");
  // rfind with position 0 can only match at offset 0. This checks that the report opens with
  // exactly this header, the not-installed warning and the first failing check.
  EXPECT_EQ(
      o.out.rfind("qiv doctor — home " + home.path() +
                      "\n\ncommon\n  [WARN]     installed: qiv is not installed in this home (no lockfile, and no "
                      "host runs qiv's hooks), so the checks below fail as they would before any install\n"
                      "      file: " +
                      home / ".agents/.skill-lock.json" +
                      "\n      fix:  run `qiv install`\n"
                      "  [FAIL]     canonical store: does not exist\n",
                  0),
      0u)
      << o.out;
  // No check passes on a home that was never installed.
  EXPECT_NE(o.out.find("\nTotal: 0 pass · "), std::string::npos);
  EXPECT_EQ(tree(home.path()), before);
}

TEST_F(DoctorCli, FreshInstallPassesAndNothingChanges) {
  installed();
  // The project's guard configuration is read from the working folder.
  WriteFile(work / ".aiguard.json", "{\"allow\": [\".env.example\"]}");
  auto before = tree(home.path());
  // Whether the real Codex CLI is present decides both the PATH doctor gets and which Codex answer
  // is expected below.
  bool codex = ::access((codexBin() + "/codex").c_str(), X_OK) == 0;
  Output o = doctor({}, codex);
  // Status 0 requires that no line anywhere is a FAIL. WARN lines may still appear.
  EXPECT_EQ(o.code, 0) << o.out;
  EXPECT_EQ(o.out.find("[FAIL]"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  [PASS]     binary in config: " + home / ".local/bin/qiv" + " runs\n"), std::string::npos)
      << o.out;
  EXPECT_NE(
      o.out.find("\nguard config\n  [PASS]     allow list: no allow entry re-exposes a default-protected secret\n"),
      std::string::npos)
      << o.out;
  if (codex) {
    EXPECT_NE(o.out.find("  [PASS]     host loads config: codex loads this config file\n"), std::string::npos) << o.out;
  } else {
    std::cerr << "the real Codex CLI is not installed under tests/hosts; the doctor's Codex answer is only the "
                 "missing-codex WARN\n";
    EXPECT_NE(o.out.find("  [WARN]     host loads config: cannot verify: "), std::string::npos) << o.out;
  }
  // Nothing under the home was written, created or touched by the doctor or
  // the programs it ran.
  EXPECT_EQ(tree(home.path()), before);

  // The JSON form runs on the same untouched home and must agree that everything is ok.
  Output j = doctor({"--json"}, codex);
  EXPECT_EQ(j.code, 0);
  auto doc = ParseOrderedJson(j.out);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ((*doc)["ok"], true);
  // A passing check carries neither a file nor a fix in the JSON form.
  for (const auto& c : (*doc)["checks"]) {
    if (c["status"] == "PASS") {
      EXPECT_FALSE(c.contains("file") || c.contains("fix")) << c.dump();
    }
  }
  EXPECT_EQ(tree(home.path()), before);
}

// The test is skipped rather than failed when the real CLI is absent, since only that CLI can
// judge the config.
TEST_F(DoctorCli, RealCodexNamesAConfigItCannotLoad) {
  if (::access((codexBin() + "/codex").c_str(), X_OK) != 0)
    GTEST_SKIP()
        << "the real Codex CLI is not installed under tests/hosts (scripts/install-test-hosts.sh); not verified";
  // A config holding this approval_policy value is one the real codex reports as unloadable, and
  // doctor passes that on as a FAIL naming codex's own words.
  WriteFile(home / ".codex/config.toml", "approval_policy = \"sometimes\"\n");
  auto before = tree(home.path());
  Output o = doctor({}, true);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("  [FAIL]     host loads config: codex doctor reported `config could not be loaded`\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(tree(home.path()), before);
}

// Two separate breakages: first a launcher that cannot be executed, then one that runs but fails.
TEST_F(DoctorCli, BrokenLauncherIsAFailedTestRun) {
  installed();
  // Present but not executable is not a launcher the hosts can run.
  ASSERT_EQ(::chmod((home / ".local/bin/qiv").c_str(), 0644), 0);
  Output n = doctor({});
  EXPECT_EQ(n.code, 1);
  EXPECT_NE(n.out.find("  [FAIL]     launcher: not executable (-rw-r--r--)\n"), std::string::npos) << n.out;

  // This script prints one line and exits 127. Doctor reports the exit status and quotes the
  // script's output in parentheses.
  WriteFile(home / ".local/bin/qiv", "#!/bin/sh\necho 'cannot start: missing library'\nexit 127\n", 0755);
  Output o = doctor({});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("  [FAIL]     binary in config: test run of " + home / ".local/bin/qiv" +
                       " failed: exit status 127 (cannot start: missing library)\n"),
            std::string::npos)
      << o.out;
}

}  // namespace
}  // namespace qiv
