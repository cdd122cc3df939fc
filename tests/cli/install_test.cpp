// `qiv install` through the built binary, into temporary homes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "cli/usage.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::ModeOf;
using qiv::testing::Output;
using qiv::testing::QivCall;
using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// The ten skills the first install reports as new, in the order the report prints them. Tests
// check each name against the output, the skill store, the host links and the lockfile.
const std::vector<std::string> kCore = {"qiv-browser", "qiv-debug",  "qiv-design", "qiv-diagram",  "qiv-grill",
                                        "qiv-handoff", "qiv-review", "qiv-trace",  "qiv-ui-check", "qiv-worktree"};

// Every file and link under a folder: path -> bytes or "-> target". The
// lockfile is left out (it carries the run's time);
// so is what Codex itself keeps in its home (logs, state), beside the three
// files we write there.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto& [rel, data] : qiv::testing::TreeSnapshot(root)) {
    // The match is by suffix, so a lockfile at any depth is dropped, not only the one under
    // .agents.
    if (HasSuffix(rel, ".skill-lock.json")) continue;
    // Under .codex only the three files qiv writes and anything under the skills links are kept.
    // For example, .codex/skills/qiv-debug/SKILL.md stays, while .codex/sessions/x is dropped.
    if (HasPrefix(rel, ".codex/") && rel != ".codex/hooks.json" && rel != ".codex/config.toml" &&
        rel != ".codex/AGENTS.md" && !HasPrefix(rel, ".codex/skills"))
      continue;
    out[rel] = std::move(data);
  }
  return out;
}

// The paths whose content differs between two snapshots.
std::vector<std::string> changed(const std::map<std::string, std::string>& a,
                                 const std::map<std::string, std::string>& b) {
  std::vector<std::string> out;
  // A path in a counts once if b lacks it or holds other bytes for it.
  for (const auto& [p, v] : a)
    if (!b.count(p) || b.at(p) != v) out.push_back(p);
  // Then paths found only in b, so files that were added show up as well. The result lists a's
  // keys first, then b's extras, each in map order.
  for (const auto& [p, v] : b)
    if (!a.count(p)) out.push_back(p);
  return out;
}

// Lines of `sub` appear in `text` in the same order, each as it was or with
// the comma that joining a new member after it needs.
bool linesKept(const std::string& sub, const std::string& text) {
  // This is a greedy in-order match. Each line of text moves j on when it equals the next wanted
  // line, or that line with a comma added. For example, want {"a", "b"} against have {"a,", "x",
  // "b"} ends with j = 2 and returns true.
  auto want = Split(sub, "\n"), have = Split(text, "\n");
  size_t j = 0;
  for (auto line : have)
    if (j < want.size() && (line == want[j] || std::string(line) == std::string(want[j]) + ",")) j++;
  return j == want.size();
}

// Each test gets a fresh temporary tree holding a home and a private TMPDIR. launcher and path are
// computed from home when the fixture is built, so a test that changes home must reset both, as
// RealCodexTwice does.
class InstallCli : public ::testing::Test {
 protected:
  TempDir t;
  std::string home = t / "home";
  std::string launcher = home + "/.local/bin/qiv";
  // The launcher's folder comes first so the installed qiv is found on PATH. Tests may replace
  // this value, or prepend to it, before calling install.
  std::string path = home + "/.local/bin:/usr/bin:/bin";

  void SetUp() override {
    // A false result means the folder was made; anything else fails the test before it starts.
    ASSERT_FALSE(MkdirAll(home, 0755));
    // The private tmp folder lets a test check that a run leaves no temporary files behind.
    ASSERT_FALSE(MkdirAll(t / "tmp", 0700));
  }

  // Runs the built binary as `install` plus args, under an environment reduced to HOME, PATH and
  // TMPDIR. Each entry in env overrides one of those or adds a new variable.
  Output install(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {}) {
    QivCall c;
    c.args = {"install"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.env = {{"HOME", home}, {"PATH", path}, {"TMPDIR", t / "tmp"}};
    for (auto& [k, v] : env) c.env[k] = v;
    // CLAUDE_CONFIG_DIR is removed from what the child inherits, because it names an extra config
    // dir that install would wire. A test that passes its own value keeps it.
    c.unset = {"CLAUDE_CONFIG_DIR"};
    if (env.count("CLAUDE_CONFIG_DIR")) c.unset.clear();
    c.timeoutSeconds = 120;
    return qiv::testing::RunQiv(c);
  }

  // A codex that reports the feature on and qiv's hooks trusted, so a run can
  // find nothing at all to do.
  void settledCodex() {
    // The fake codex answers `features` with the flag already true. For `app-server` it reads
    // request lines, pulls the numeric "id" out of each with sed, skips lines without one, and
    // replies with that id. The reply lists one pre_tool_use hook from $CODEX_HOME/hooks.json that
    // runs the launcher and is marked trusted.
    WriteFile(
        t / "codex-bin/codex",
        "#!/bin/sh\n"
        "case \"$1\" in\n"
        "  features) echo 'default_mode_request_user_input  under development  true';;\n"
        "  app-server)\n"
        "    while IFS= read -r line; do\n"
        "      id=$(printf '%s' \"$line\" | sed -n 's/.*\"id\":\\([0-9]*\\).*/\\1/p')\n"
        "      [ -z \"$id\" ] && continue\n"
        "      h=\"$CODEX_HOME/hooks.json\"\n"
        "      echo "
        "\"{\\\"id\\\":$id,\\\"result\\\":{\\\"data\\\":[{\\\"hooks\\\":[{\\\"key\\\":\\\"$h:pre_tool_use:0:0\\\","
        "\\\"sourcePath\\\":\\\"$h\\\",\\\"handlerType\\\":\\\"command\\\",\\\"command\\\":\\\"$HOME/.local/bin/qiv "
        "hook run "
        "codex secret\\\",\\\"trustStatus\\\":\\\"trusted\\\",\\\"currentHash\\\":\\\"sha256:1\\\"}]}]}}\"\n"
        "    done;;\n"
        "esac\n",
        0755);
    // The folder is prepended, so this script is found before anything in the folders after it.
    path = t / "codex-bin" + ":" + path;
  }
};

TEST_F(InstallCli, FirstInstallLaysEverythingDownAndTheSecondChangesNothing) {
  ASSERT_FALSE(MkdirAll(t / "tmp", 0700));
  Output first = install();
  ASSERT_EQ(first.code, 0) << first.err << first.out;
  EXPECT_EQ(first.err, "");
  std::string newList = "new skills in the canonical store:\n";
  for (const auto& s : kCore) newList += "  " + s + "\n";
  // Only a prefix is checked; the sections after the list depend on what the run wired.
  EXPECT_TRUE(HasPrefix(first.out, newList)) << first.out;

  // There are four host skills folders. Each entry in them must resolve through links to the
  // single copy in ~/.agents/skills.
  const std::vector<std::string> skillDirs = {home + "/.claude/skills", home + "/.codex/skills",
                                              home + "/.gemini/antigravity/skills",
                                              home + "/.gemini/antigravity-cli/skills"};
  for (const auto& s : kCore) {
    EXPECT_TRUE(IsRegular(home + "/.agents/skills/" + s + "/SKILL.md")) << s;
    for (const auto& d : skillDirs) {
      auto target = ResolveLinks(d + "/" + s);
      ASSERT_TRUE(target.ok()) << d << "/" << s;
      EXPECT_EQ(*target, home + "/.agents/skills/" + s);
    }
  }
  // The search matches the lockfile's exact indentation of the bundles array.
  EXPECT_NE(ReadFile(home + "/.agents/.skill-lock.json").find("\"bundles\": [\n      \"core\"\n    ]"),
            std::string::npos);
  // The launcher must be a byte-for-byte copy of the binary under test.
  EXPECT_EQ(ReadFile(launcher), ReadFile(qiv::testing::QivBinary()));
  // Only the permission bits are compared: the file type bits are masked off with 0777.
  EXPECT_EQ(ModeOf(launcher) & 0777, 0755u);
  EXPECT_NE(ReadFile(home + "/.claude/settings.json").find(launcher + " hook run claude secret"), std::string::npos);
  EXPECT_NE(ReadFile(home + "/.claude/settings.json").find(launcher + " statusline claude"), std::string::npos);
  EXPECT_NE(ReadFile(home + "/.codex/hooks.json").find(launcher + " hook run codex secret"), std::string::npos);
  EXPECT_NE(ReadFile(home + "/.codex/config.toml").find("# >>> qiv statusline"), std::string::npos);
  EXPECT_NE(ReadFile(home + "/.claude/CLAUDE.md").find("<!-- qiv:prompt v"), std::string::npos);
  EXPECT_NE(ReadFile(home + "/.codex/AGENTS.md").find("<!-- qiv:prompt v"), std::string::npos);
  EXPECT_NE(ReadFile(home + "/.gemini/config/hooks.json").find(launcher + " hook run antigravity"), std::string::npos);
  // A home that starts empty has nothing of the user's to save, so no backup folder may appear.
  EXPECT_FALSE(Exists(home + "/.qiv-backups"));
  // Every temporary file the install made under TMPDIR must be gone once it exits.
  auto tmpLeft = ListDir(t / "tmp");
  ASSERT_TRUE(tmpLeft.ok());
  EXPECT_TRUE(tmpLeft->empty());

  // The state before the second run. The lockfile and Codex's own files are left out of the
  // snapshot by snapshot().
  auto before = snapshot(home);
  Output second = install();
  ASSERT_EQ(second.code, 0) << second.err;
  std::string refreshed = "skills refreshed in the canonical store:\n";
  for (const auto& s : kCore) refreshed += "  " + s + "\n";
  // No codex is on PATH here, so the flag and trust steps are reported as skipped, along with the
  // manual trust step, even though no file changed.
  EXPECT_EQ(
      second.out,
      refreshed +
          "bundles recorded in the lockfile: core\n"
          "launcher: " +
          launcher +
          "\n"
          "skipped (cannot prove it belongs to qiv, or could not be fetched):\n"
          "  " +
          home +
          "/.codex/config.toml\n"
          "    codex is not on this machine, so the `default_mode_request_user_input` feature flag was left alone\n"
          "  " +
          home +
          "/.codex/hooks.json\n"
          "    codex is not on this machine, so qiv's hooks were not marked trusted — Codex runs only trusted hooks, "
          "so until they are trusted the guard does nothing there: open Codex, type /hooks and trust each qiv entry\n"
          "qiv is already installed and up to date — nothing changed.\n"
          "run `qiv doctor` to inspect this machine.\n"
          "to finish:\n"
          "  trust qiv's hooks in Codex (it runs only trusted hooks): open Codex, type /hooks and trust each qiv "
          "entry\n");
  // Checked in both directions: the second run must not add, remove or rewrite any file that the
  // snapshot keeps.
  EXPECT_EQ(changed(snapshot(home), before), std::vector<std::string>{});
  EXPECT_FALSE(Exists(home + "/.qiv-backups"));
}

TEST_F(InstallCli, ASecondWireOnlyRunIsAlreadyInTheRightState) {
  // With the settled fake codex on PATH, the flag and trust steps have nothing to skip.
  settledCodex();
  Output first = install({"--wire-only"});
  ASSERT_EQ(first.code, 0) << first.err << first.out;
  // --wire-only lays down no skills, so the canonical store is never created.
  EXPECT_FALSE(Exists(home + "/.agents/skills"));
  EXPECT_EQ(first.out.find("skipped"), std::string::npos) << first.out;
  Output second = install({"--wire-only"});
  ASSERT_EQ(second.code, 0) << second.err;
  // The no-op wire-only report has three lines: launcher, the settled-state line and the doctor
  // hint. It lists no skills or bundles.
  EXPECT_EQ(second.out, "launcher: " + launcher +
                            "\nthis machine is already in the right state — no file had to be rewritten.\n"
                            "run `qiv doctor` to inspect this machine.\n");
}

// Two installs of one home at once take turns on the home's lock: both
// finish, and the lockfile holds every skill and link of both.
TEST_F(InstallCli, TwoInstallsAtOnceTakeTurns) {
  // The command ends inside the quoted stderr path. Appending 1' or 2' gives each run its own
  // file, so cmd + "1'" ends in 2>'…/err1'.
  std::string cmd = "HOME='" + home + "' PATH='" + path + "' TMPDIR='" + t / "tmp" + "' '" + qiv::testing::QivBinary() +
                    "' install >/dev/null 2>'" + t / "err";
  RunSpec both;
  // Both runs start in the background. The shell waits on each one and prints both exit codes, so
  // "0 0" means both finished well.
  both.argv = {"bash", "-c", cmd + "1' & p1=$!; " + cmd + "2' & p2=$!; wait $p1; a=$?; wait $p2; b=$?; echo $a $b"};
  both.env = {"CLAUDE_CONFIG_DIR="};
  both.timeout = Duration::Seconds(120);
  RunResult r = RunProcess(both);
  ASSERT_TRUE(r.ok()) << r.err;
  // On failure, both runs' stderr are shown.
  EXPECT_EQ(r.out, "0 0\n") << ReadFile(t / "err1") << ReadFile(t / "err2");
  std::string lock = ReadFile(home + "/.agents/.skill-lock.json");
  for (const auto& s : kCore) {
    // Each skill must appear in the shared lockfile by name and by its codex link path.
    EXPECT_NE(lock.find("\"name\": \"" + s + "\""), std::string::npos) << s;
    EXPECT_NE(lock.find("\"" + home + "/.codex/skills/" + s + "\""), std::string::npos) << s;
  }
  // Wiring of the claude settings is also checked after the two concurrent runs.
  EXPECT_NE(ReadFile(home + "/.claude/settings.json").find(launcher + " hook run claude secret"), std::string::npos);
}

TEST_F(InstallCli, ExtraClaudeDirsFromTheEnvironmentAndTheFlag) {
  // a comes from the environment and b from a flag; both exist. gone is never created.
  std::string a = home + "/acct-a", b = home + "/acct-b", gone = home + "/acct-gone";
  ASSERT_FALSE(MkdirAll(a, 0700));
  ASSERT_FALSE(MkdirAll(b, 0700));
  // --claude-dir is accepted both as a separate argument and in the --claude-dir=value form.
  Output o = install({"--claude-dir", b, "--claude-dir=" + gone}, {{"CLAUDE_CONFIG_DIR", a}});
  ASSERT_EQ(o.code, 0) << o.err;
  // The environment's dir is listed before the flag's; gone is absent from this list.
  EXPECT_NE(o.out.find("claude config dirs covered as extra surfaces (multi-account):\n  " + a + "\n  " + b + "\n"),
            std::string::npos)
      << o.out;
  for (const auto& d : {a, b}) {
    EXPECT_NE(ReadFile(d + "/settings.json").find(launcher + " hook run claude secret"), std::string::npos) << d;
    EXPECT_NE(ReadFile(d + "/settings.json").find(launcher + " statusline claude"), std::string::npos) << d;
    // Each extra dir gets its own skills links into the single shared store.
    EXPECT_EQ(*ResolveLinks(d + "/skills/qiv-debug"), home + "/.agents/skills/qiv-debug") << d;
  }
  EXPECT_NE(o.out.find("  " + gone + "\n"), std::string::npos) << o.out;  // a skip: not on disk
  std::string record = ReadFile(home + "/.agents/.claude-dirs.json");
  // All three dirs are recorded, including the one that does not exist.
  for (const auto& d : {a, b, gone}) EXPECT_NE(record.find("\"" + d + "\""), std::string::npos) << record;

  // Remembered: a later run without flags or environment wires them again.
  ASSERT_FALSE(RemoveIfExists(b + "/settings.json"));
  // This run has no flag and no CLAUDE_CONFIG_DIR, since install() unsets it. b is wired again
  // from the record alone.
  Output again = install();
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(ReadFile(b + "/settings.json").find(launcher + " hook run claude secret"), std::string::npos);
}

TEST_F(InstallCli, ASyncThatFailsPlacesNoLauncherAndWiresNothing) {
  ASSERT_FALSE(MkdirAll(t / "empty", 0755));
  // --from points at an empty folder, which makes the skill sync fail.
  Output o = install({"--from", t / "empty"});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(HasPrefix(o.err, "qiv install: ")) << o.err;
  // No launcher or host file may exist afterwards, so a failed sync stops the run before anything
  // is wired.
  EXPECT_FALSE(Exists(launcher));
  EXPECT_FALSE(Exists(home + "/.claude/settings.json"));
  EXPECT_FALSE(Exists(home + "/.codex/hooks.json"));
  EXPECT_FALSE(Exists(home + "/.codex/config.toml"));
}

TEST_F(InstallCli, HandWrittenHostFilesKeepEveryByte) {
  // The irregular spacing, such as "model" :   "opus", and the user's own PreToolUse hook let the
  // test check that the merge keeps the text as written.
  const std::string settingsJson =
      "{\n    \"model\" :   \"opus\",\n"
      "  \"hooks\": {\n    \"PreToolUse\": [\n      { \"matcher\": \"Bash\", \"hooks\": [ { \"type\": \"command\", "
      "\"command\": \"/usr/local/bin/mine\" } ] }\n    ]\n  },\n  \"env\": { \"A\": \"1\" }\n}\n";
  const std::string claudeMd = "# My rules\n\nNever push on Fridays.\n";
  const std::string agentsMd = "Be brief.";  // no final line feed
  const std::string config = "model = \"o3\"\n\n[projects.\"/work/app\"]\ntrust_level = \"trusted\"\n";
  const std::string codexHooks =
      "{\"hooks\": {\"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": [{\"type\": \"command\", \"command\": "
      "\"/usr/local/bin/mine\"}]}]}}\n";
  // Mode 0600 is checked after the run, to show the rewrite keeps the file's permissions.
  WriteFile(home + "/.claude/settings.json", settingsJson, 0600);
  WriteFile(home + "/.claude/CLAUDE.md", claudeMd);
  WriteFile(home + "/.codex/AGENTS.md", agentsMd);
  WriteFile(home + "/.codex/config.toml", config);
  WriteFile(home + "/.codex/hooks.json", codexHooks);
  Output o = install();
  ASSERT_EQ(o.code, 0) << o.err;
  std::string s = ReadFile(home + "/.claude/settings.json");
  // TrimSpace drops the final line feed, so the last wanted line is the closing brace. Any wanted
  // line may gain a comma where qiv appended a member after it.
  EXPECT_TRUE(linesKept(std::string(TrimSpace(settingsJson)), s)) << s;
  EXPECT_NE(s.find("\"command\": \"/usr/local/bin/mine\""), std::string::npos) << s;
  EXPECT_NE(s.find(launcher + " hook run claude secret"), std::string::npos);
  EXPECT_EQ(ModeOf(home + "/.claude/settings.json") & 0777, 0600u);
  // The Markdown and TOML files must still begin with the user's exact bytes; qiv's text may only
  // follow.
  EXPECT_TRUE(HasPrefix(ReadFile(home + "/.claude/CLAUDE.md"), claudeMd));
  EXPECT_TRUE(HasPrefix(ReadFile(home + "/.codex/AGENTS.md"), agentsMd));
  EXPECT_TRUE(HasPrefix(ReadFile(home + "/.codex/config.toml"), config));
  std::string h = ReadFile(home + "/.codex/hooks.json");
  EXPECT_NE(h.find("\"/usr/local/bin/mine\""), std::string::npos) << h;
  // What stood before is in the backup session, byte for byte.
  auto sessions = ListDir(home + "/.qiv-backups");
  // All five files are saved into a single backup session folder.
  ASSERT_TRUE(sessions.ok() && sessions->size() == 1u);
  EXPECT_NE(o.out.find("the config as it stood right before this install is at: " + home + "/.qiv-backups/" +
                       (*sessions)[0] + "\n"),
            std::string::npos);
  std::map<std::string, std::string> saved;
  std::string dir = home + "/.qiv-backups/" + (*sessions)[0];
  auto files = ListDir(dir);
  ASSERT_TRUE(files.ok());
  // No backup file names are assumed: each original must match the bytes of some saved file.
  for (const auto& f : *files) saved[f] = ReadFile(dir + "/" + f);
  std::vector<std::string> originals = {settingsJson, claudeMd, agentsMd, config, codexHooks};
  for (const auto& want : originals) {
    bool found = false;
    for (const auto& [name, bytes] : saved) found = found || bytes == want;
    EXPECT_TRUE(found) << "no backup holds:\n" << want;
  }
}

// Each bad argument list must exit 2, with nothing on stdout and the message plus the install
// usage on stderr.
TEST_F(InstallCli, UsageErrorsTouchNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string msg;
  };
  // The cases are a --wire-only and --from conflict, a flag missing its value, a relative dir, and
  // a stray positional argument.
  const Case cases[] = {
      {{"--wire-only", "--from", "x"}, "--wire-only skips skills entirely, so it cannot be combined with --from"},
      {{"--with"}, "--with needs a bundle name"},
      {{"--claude-dir", "relative"}, "--claude-dir relative: must be an absolute path"},
      {{"extra"}, "unknown argument \"extra\""},
  };
  for (const Case& c : cases) {
    Output o = install(c.args);
    EXPECT_EQ(o.code, 2) << c.msg;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "qiv install: " + c.msg + "\n\n" + std::string(cli::InstallUsage()));
  }
  // Checked after all four cases: no case created even a folder in home, so parsing ends before
  // any write.
  auto left = ListDir(home);
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty());
}

TEST_F(InstallCli, BrokenClaudeSettingsAreCollectedWhileEverythingElseIsDone) {
  std::string b = home + "/acct-b";
  // The settings file is not valid JSON.
  WriteFile(home + "/.claude/settings.json", "{ not json");
  // The unclosed table header makes config.toml unreadable.
  WriteFile(home + "/.codex/config.toml", "model = \"o3\"\n[tui\n");
  // This file is valid JSON; it fails on the attribution value, which gives an error that names
  // the key.
  WriteFile(b + "/settings.json", "{\"attribution\": \"none\"}\n");
  Output o = install({"--claude-dir", b});
  // Exit 1 after collecting the errors, while the other surfaces are still wired.
  EXPECT_EQ(o.code, 1);
  auto lines = Split(o.err, "\n");
  ASSERT_GE(lines.size(), 2u) << o.err;
  EXPECT_TRUE(HasPrefix(lines[0], "qiv install: surface claude: wire: ")) << o.err;
  EXPECT_NE(o.err.find(b + "/settings.json: attribution"), std::string::npos) << o.err;
  // The unreadable file is left exactly as it was.
  EXPECT_EQ(ReadFile(home + "/.claude/settings.json"), "{ not json");
  // Codex hooks are still written, despite the claude failure and the broken config.toml.
  EXPECT_NE(ReadFile(home + "/.codex/hooks.json").find(" hook run codex"), std::string::npos);
  EXPECT_NE(o.out.find("launcher: " + launcher + "\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("`default_mode_request_user_input` feature flag was left alone"), std::string::npos);
  // The report ends with what is left to the user, one line each. The extra
  // dir's settings.json reads as JSON: its fault is a value, reported above.
  const std::string toFinish =
      "run `qiv doctor` to inspect this machine.\n"
      "to finish:\n"
      "  trust qiv's hooks in Codex (it runs only trusted hooks): open Codex, type /hooks and trust each qiv entry\n"
      "  fix " +
      home +
      "/.claude/settings.json, which qiv could not read, then run `qiv install` again: invalid JSON at byte 2: "
      "expected a member name (line 1, column 3)\n"
      "  fix " +
      home + "/.codex/config.toml, which qiv could not read, then run `qiv install` again: line 2, column ";
  // The expected tail is compared from the doctor line onwards. It stops mid-line, so the column
  // of the TOML error is not pinned.
  size_t at = o.out.find("run `qiv doctor`");
  ASSERT_NE(at, std::string::npos) << o.out;
  EXPECT_EQ(o.out.substr(at, toFinish.size()), toFinish) << o.out;
  // Five line feeds from the doctor line to the end: doctor, "to finish:" and three items. So the
  // config.toml item is the last line of the report.
  EXPECT_EQ(std::count(o.out.begin() + at, o.out.end(), '\n'), 5) << o.out;
}

// A --claude-dir that does not exist is remembered all the same: the report
// says so, with the way to forget it, and so does the list of what is left.
TEST_F(InstallCli, AClaudeDirThatDoesNotExistIsNamedWithTheWayToForgetIt) {
  std::string gone = home + "/no-such-claude";
  std::string record = home + "/.agents/.claude-dirs.json";
  Output o = install({"--offline", "--claude-dir", gone});
  ASSERT_EQ(o.code, 0) << o.err << o.out;
  // The skip entry names the missing dir, the record file and how to forget it.
  EXPECT_NE(o.out.find("  " + gone +
                       "\n    this claude config dir does not exist, so nothing was wired there; it is remembered in " +
                       record +
                       " and wired by every later install once it exists — to forget it, delete its line from that "
                       "file\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("to finish:\n  create " + gone +
                       " and run `qiv install` again, or forget it: delete its line from " + record + "\n"),
            std::string::npos)
      << o.out;
  // The missing dir is written to the record on the first run.
  EXPECT_NE(ReadFile(record).find(gone), std::string::npos);
  // Once it exists, the next run wires it and has nothing more to say of it.
  ASSERT_FALSE(MkdirAll(gone, 0755));
  // There is no --claude-dir this time: the remembered record alone brings the dir back in.
  o = install({"--offline"});
  ASSERT_EQ(o.code, 0) << o.err << o.out;
  // Once the dir exists, its to-finish item is gone.
  EXPECT_EQ(o.out.find("create " + gone), std::string::npos) << o.out;
  EXPECT_NE(ReadFile(gone + "/settings.json").find(" hook run claude secret"), std::string::npos);
}

// Without ~/.local/bin on the PATH the first thing left to do is the line
// for the shell profile; a second run that changes nothing says so in one
// line and still lists what is left.
TEST_F(InstallCli, TheReportEndsWithWhatIsLeftToDo) {
  // PATH lacks ~/.local/bin, which adds the shell-profile line to the to-finish list.
  path = "/usr/bin:/bin";
  // The fake codex leaves no codex step to finish, so the profile line is the only item.
  settledCodex();
  Output first = install({"--offline"});
  ASSERT_EQ(first.code, 0) << first.err << first.out;
  const std::string tail =
      "run `qiv doctor` to inspect this machine.\nto finish:\n  add this line to your shell profile, "
      "then open a new terminal: export PATH=\"" +
      home + "/.local/bin:$PATH\"\n";
  EXPECT_TRUE(HasSuffix(first.out, tail)) << first.out;
  // A first run that wrote files must not claim to be up to date.
  EXPECT_EQ(first.out.find("up to date"), std::string::npos) << first.out;
  Output second = install({"--offline"});
  ASSERT_EQ(second.code, 0) << second.err << second.out;
  // On the second run, the up-to-date line sits right before the same tail.
  EXPECT_TRUE(HasSuffix(second.out, "qiv is already installed and up to date — nothing changed.\n" + tail))
      << second.out;
}

// With the real Codex CLI on PATH: the feature, the trust, and a second run
// that finds everything in place.
TEST_F(InstallCli, RealCodexTwice) {
  // The real codex comes from the test hosts' node_modules. If no executable is there, the test is
  // skipped.
  std::string bin = std::string(QIV_SOURCE_DIR) + "/tests/hosts/node_modules/.bin";
  if (::access((bin + "/codex").c_str(), X_OK) != 0)
    GTEST_SKIP() << "the real Codex CLI is not installed in tests/hosts (scripts/install-test-hosts.sh); not verified";
  // Codex keeps state beside CODEX_HOME; a home outside /tmp as in the other real-Codex tests.
  char tmpl[] = "/var/tmp/qiv-install-cli-XXXXXX";
  // mkdtemp fills in the X's in place, so tmpl then holds the new folder's path.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // home, launcher and path are all reset, because the fixture derived them from the TempDir home.
  // TMPDIR still points into that TempDir.
  home = tmpl;
  launcher = home + "/.local/bin/qiv";
  path = home + "/.local/bin:" + bin + ":/usr/bin:/bin";
  Output first = install();
  ASSERT_EQ(first.code, 0) << first.err << first.out;
  std::string hooksFile = home + "/.codex/hooks.json", config = home + "/.codex/config.toml";
  // The first run reports both changes made through the host's own CLI: the feature flag, and
  // trust for the hook key built from the hooks file path and ":pre_tool_use:0:0".
  EXPECT_NE(first.out.find("feature flags turned on by the host's own CLI:\n  " + config +
                           "  (default_mode_request_user_input = true)\n  " + config + "  (trusted hook " + hooksFile +
                           ":pre_tool_use:0:0)\n"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(first.out.find("skipped"), std::string::npos) << first.out;
  std::string text = ReadFile(config);
  // The statusline block sits at the very end of config.toml, between marker comments.
  EXPECT_TRUE(HasSuffix(text,
                        "\n# >>> qiv statusline — managed by qiv, remove it with `qiv uninstall`\n[tui]\n"
                        "status_line = [\"model-with-reasoning\", \"current-dir\", \"git-branch\", "
                        "\"context-used\", \"five-hour-limit\", \"weekly-limit\"]\n# <<< qiv statusline\n"))
      << text;
  // Trust is stored in a hooks.state table keyed by the same hook key, holding a sha256 hash.
  EXPECT_NE(text.find("[hooks.state.\"" + hooksFile + ":pre_tool_use:0:0\"]\ntrusted_hash = \"sha256:"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[features]\ndefault_mode_request_user_input = true\n"), std::string::npos) << text;

  auto before = snapshot(home);
  Output second = install();
  ASSERT_EQ(second.code, 0) << second.err;
  // The second run reports neither wired configs nor flags, because all of them are already in
  // place.
  EXPECT_EQ(second.out.find("configs wired"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("feature flags"), std::string::npos) << second.out;
  auto sessions = ListDir(home + "/.qiv-backups");
  EXPECT_TRUE(!sessions.ok() || sessions->size() <= 1u);  // the first run's, if it saved anything
  // As in the first test, the second run must leave every kept file as it was.
  EXPECT_EQ(changed(snapshot(home), before), std::vector<std::string>{});
  std::error_code ec;
  // This folder lies outside TempDir, so it is removed here; errors are caught in ec and not
  // reported.
  std::filesystem::remove_all(home, ec);
}

// Real Claude Code and Codex turns against the installed hooks are in
// tests/hosts/realhost_test.py (the realhost_* tests).

}  // namespace
}  // namespace qiv
