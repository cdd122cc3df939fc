/*
 * Tests the Codex config checks in two layers. With stubbed lookPath and run hooks on a
 * CodexProbe, it covers how codex doctor output is judged and when verifyCodex returns an error or
 * lets a write stand unverified. The RealCodex fixture then runs the installed Codex CLI. It
 * creates a private CODEX_HOME folder and points lookPath at that binary, and install wires a
 * BlockIO with a backup session, atomic 0600 writes and verifyCodex as the verifier. The real
 * tests install the status block into empty, populated and unloadable configs, then check that
 * tidying and removal keep a table Codex itself wrote inside the block.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "base/files.h"
#include "base/timefmt.h"
#include "codex/codex_probe.h"
#include "home/backup.h"
#include "support/testing.h"
#include "wire/toml_block.h"

namespace qiv::codex {

using wire::BlockIO;
using wire::BlockOutcome;
using wire::codexStatusBlock;
using wire::CodexStatusStep;
using wire::fenceRange;
using wire::TidyCodexConfig;
namespace {

using qiv::testing::ReadFile;
using qiv::testing::WriteFile;

TEST(CodexProbe, JudgesTheDoctorsOutput) {
  // Output that shows only a passing check yields no error.
  EXPECT_FALSE(judgeCodexDoctor("Configuration\n  ✓ config loaded\n"));
  // A full doctor line and the bare phrase in capitals are both caught, and the message always
  // quotes the phrase in lower case, so the match ignores case and does not need the ✗ mark.
  for (const char* out : {"✗ config       config could not be loaded - Fix", "CONFIG COULD NOT BE LOADED"}) {
    Error e = judgeCodexDoctor(out);
    ASSERT_TRUE(e) << out;
    EXPECT_EQ(e.message(), "codex doctor reported `config could not be loaded`");
  }
}

TEST(CodexProbe, VerifiesOnlyWhatCodexCanBeAskedAbout) {
  // Captures the last RunSpec so its argv, env and timeout can be checked after the call.
  RunSpec seen;
  CodexProbe probe;
  // Stubbing lookPath keeps the test independent of PATH, and the resolved path becomes argv[0].
  probe.lookPath = [](std::string_view) -> Result<std::string> { return std::string("/opt/codex"); };
  probe.run = [&](const RunSpec& spec) {
    seen = spec;
    RunResult r;
    r.started = true;
    r.exitCode = 1;  // an error status alone is no verdict
    r.err = "config could not be loaded";
    return r;
  };
  Error e = verifyCodex("codex", "/h/.codex/config.toml", probe);
  ASSERT_TRUE(e);
  // The doctor's complaint is prefixed with the config path it was checking.
  EXPECT_EQ(e.message(), "/h/.codex/config.toml: codex doctor reported `config could not be loaded`");
  EXPECT_EQ(seen.argv, (std::vector<std::string>{"/opt/codex", "doctor"}));
  // CODEX_HOME is the config file's folder: /h/.codex for /h/.codex/config.toml, and it is the
  // only variable set.
  EXPECT_EQ(seen.env, std::vector<std::string>{"CODEX_HOME=/h/.codex"});
  EXPECT_EQ(seen.timeout, Duration::Seconds(20));
  // A surface named other than "codex" is not judged: the stub still reports a load failure, yet
  // no error comes back.
  EXPECT_FALSE(verifyCodex("claude", "/h/.codex/config.toml", probe));

  // Exit status 2 with only passing output is no error, so the verdict rests on the text and not
  // on the status.
  probe.run = [](const RunSpec&) {
    RunResult r;
    r.started = true;
    r.exitCode = 2;
    r.out = "✓ config loaded";
    return r;
  };
  EXPECT_FALSE(verifyCodex("codex", "/h/.codex/config.toml", probe));

  // Codex absent or stuck: the write stands unverified.
  probe.run = [](const RunSpec&) {
    RunResult r;
    r.started = true;
    // A timeout gives no verdict even when the output holds the failure phrase, while
    // runCodexDoctor itself reports not ok.
    r.timedOut = true;
    r.out = "config could not be loaded";
    return r;
  };
  EXPECT_FALSE(verifyCodex("codex", "/h/.codex/config.toml", probe));
  EXPECT_FALSE(runCodexDoctor("/h/.codex/config.toml", probe).ok());
  // Codex missing from PATH likewise leaves the write unverified rather than failing it.
  probe.lookPath = [](std::string_view) -> Result<std::string> {
    return Error("exec: \"codex\": executable file not found in $PATH");
  };
  EXPECT_FALSE(verifyCodex("codex", "/h/.codex/config.toml", probe));
}

// The real Codex CLI from tests/hosts (scripts/install-test-hosts.sh), run
// with CODEX_HOME in a fresh folder outside /tmp.
class RealCodex : public ::testing::Test {
 protected:
  // The fixture skips unless this path is executable.
  std::string codex = std::string(QIV_SOURCE_DIR) + "/tests/hosts/node_modules/.bin/codex";
  std::string home;
  std::string path;
  CodexProbe probe;

  void SetUp() override {
    if (::access(codex.c_str(), X_OK) != 0)
      GTEST_SKIP() << "the real Codex CLI is not installed at " << codex
                   << " (scripts/install-test-hosts.sh installs it); not verified";
    // mkdtemp rewrites the trailing XXXXXX in place and returns null on failure, so home takes the
    // created name.
    char tmpl[] = "/var/tmp/qiv-codex-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home = tmpl;
    path = home + "/.codex/config.toml";
    // MkdirAll returns an Error that is false on success.
    ASSERT_FALSE(MkdirAll(home + "/.codex", 0700));
    probe.lookPath = [this](std::string_view) -> Result<std::string> { return codex; };
  }
  void TearDown() override {
    // home stays empty when SetUp skipped before mkdtemp, and the error_code overload of
    // remove_all reports failure instead of throwing.
    if (!home.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    }
  }
  // The true argument to CodexStatusStep installs the block; the false call in the second test
  // takes it out.
  BlockOutcome install(backup::Session& session) {
    BlockIO io;
    io.Backup = &session;
    io.Write = [](const std::string& p, std::string_view d) {
      return WriteFileAtomic(p, d, WriteOptions{.mode = 0600});
    };
    io.Verify = [this](const std::string& s, const std::string& f) { return verifyCodex(s, f, probe); };
    BlockOutcome out;
    // The surface name "codex" is what makes verifyCodex run the doctor after the write.
    Error e = CodexStatusStep(io, home::Surface{SurfaceKind::kCodex, "codex", "", {}, "", path, path}, true, out);
    EXPECT_FALSE(e) << e.message();
    return out;
  }
};

TEST_F(RealCodex, LoadsTheConfigWeWriteAndCatchesOneItCannot) {
  auto session = backup::Session::New(home + "/backups", FromUnixSeconds(1700000000));

  // Into an empty config.
  BlockOutcome out = install(session);
  EXPECT_EQ(out.Written, std::vector<std::string>{path});
  EXPECT_TRUE(out.Skipped.empty());
  // Into an empty file, the result is exactly the block.
  EXPECT_EQ(ReadFile(path), codexStatusBlock());
  auto doctor = runCodexDoctor(path, probe);
  ASSERT_TRUE(doctor.ok()) << doctor.error().message();
  EXPECT_FALSE(judgeCodexDoctor(*doctor)) << *doctor;

  // Into a populated one.
  const std::string user =
      "model = \"o3\"\napproval_policy = \"on-request\"\n\n[projects.\"/work/app\"]\ntrust_level = \"trusted\"\n\n"
      "[features]\nshell_tool = true\n";
  WriteFile(path, user);
  // Each install gets its own backup folder.
  auto session2 = backup::Session::New(home + "/backups2", FromUnixSeconds(1700000000));
  out = install(session2);
  EXPECT_EQ(out.Written, std::vector<std::string>{path});
  EXPECT_TRUE(out.Skipped.empty()) << out.Skipped[0].reason;
  // The user's text is kept byte for byte, followed by one blank line and then the block.
  EXPECT_EQ(ReadFile(path), user + "\n" + codexStatusBlock());

  // A config Codex cannot load is noticed, and the write is taken back.
  const std::string broken = "approval_policy = \"sometimes\"\n";
  WriteFile(path, broken);
  auto session3 = backup::Session::New(home + "/backups3", FromUnixSeconds(1700000000));
  // The doctor rejects this approval_policy value, so verification fails and the file is restored
  // from session3's backup. Written ends up empty and Skipped holds a single entry.
  out = install(session3);
  EXPECT_TRUE(out.Written.empty());
  ASSERT_EQ(out.Skipped.size(), 1u);
  EXPECT_EQ(out.Skipped[0].reason, "could not verify config.toml after writing, so it was REVERTED from the backup: " +
                                       path + ": codex doctor reported `config could not be loaded`");
  EXPECT_EQ(ReadFile(path), broken);
}

}  // namespace
}  // namespace qiv::codex

namespace qiv::codex {
namespace {

// Codex's own config writer puts its table inside our block when the block
// is last in the file; tidying moves it out, and taking our block out later
// keeps it.
TEST_F(RealCodex, TablesCodexWritesIntoOurBlockSurviveUninstall) {
  const std::string user = "model = \"o3\"\n";
  WriteFile(path, user);
  auto session = backup::Session::New(home + "/backups", FromUnixSeconds(1700000000));
  install(session);
  RunSpec spec;
  // Runs Codex's own config writer, which adds a [features] table to the file.
  spec.argv = {codex, "features", "enable", "analytics_plan_history"};
  spec.env = {"CODEX_HOME=" + home + "/.codex"};
  spec.timeout = Duration::Seconds(20);
  RunResult r = RunProcess(spec);
  ASSERT_TRUE(r.ok()) << r.error.message() << r.err;
  std::string written = ReadFile(path);
  auto fence = fenceRange(written);
  ASSERT_TRUE(fence.ok() && fence->has_value());
  // fenceRange gives begin and end offsets of the block; if the table is no longer inside them,
  // the test fails with this message because there would be nothing to tidy.
  ASSERT_NE(written.substr((*fence)->first, (*fence)->second - (*fence)->first).find("[features]"), std::string::npos)
      << "this Codex no longer writes inside the block:\n"
      << written;

  BlockIO io;
  io.Backup = &session;
  // No Verify hook is set here, so the tidy write is not checked by the doctor.
  io.Write = [](const std::string& p, std::string_view d) { return WriteFileAtomic(p, d, WriteOptions{.mode = 0600}); };
  BlockOutcome out;
  ASSERT_FALSE(TidyCodexConfig(io, path, out));
  EXPECT_EQ(out.Written, std::vector<std::string>{path});
  std::string tidied = ReadFile(path);
  // After tidying, the file starts with the user text, a blank line and the whole block, which
  // puts the moved table after the block.
  EXPECT_EQ(tidied.substr(0, user.size() + 1 + codexStatusBlock().size()), user + "\n" + codexStatusBlock());
  auto doctor = runCodexDoctor(path, probe);
  ASSERT_TRUE(doctor.ok());
  EXPECT_FALSE(judgeCodexDoctor(*doctor));

  out = {};
  // Removing the block leaves no "qiv" text, while the table Codex wrote survives intact after the
  // untouched user prefix.
  ASSERT_FALSE(CodexStatusStep(io, home::Surface{SurfaceKind::kCodex, "codex", "", {}, "", path, path}, false, out));
  std::string after = ReadFile(path);
  EXPECT_EQ(after.find("qiv"), std::string::npos) << after;
  EXPECT_NE(after.find("[features]\nanalytics_plan_history = true\n"), std::string::npos) << after;
  EXPECT_EQ(after.substr(0, user.size()), user);
}

}  // namespace
}  // namespace qiv::codex
