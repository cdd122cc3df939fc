// Black-box tests of `qiv statusline`: the built binary with a temporary HOME.
#include <gtest/gtest.h>

#include <chrono>

#include "account/testhosts.h"
#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "cli/usage.h"
#include "support/testing.h"

namespace qiv {
namespace {

using testing::Output;
using testing::QivCall;
using testing::RunQiv;
using testing::TempDir;
using testing::WriteFile;

// Builds a 256-colour foreground escape, e.g. C(244) gives ESC[38;5;244m; expected output is
// assembled from these pieces so each test spells the exact bytes the binary must print.
std::string C(int n) { return "\x1b[38;5;" + std::to_string(n) + "m"; }
// Resets every attribute; each coloured part in the expected strings ends with it.
const std::string R = "\x1b[0m";
// The grey two-space gap that every part after the first one on a line begins with.
const std::string SEP = C(244) + "  " + R;
// Encodes one code point with AppendRune, so expected icons are built the same way as the
// binary's, e.g. U(0xF09D1) for the model icon.
std::string U(char32_t cp) {
  std::string s;
  AppendRune(s, cp);
  return s;
}
// The folder part is bold (ESC[1m) in colour 216 with a leading space and no separator, as it
// opens the first line in every expectation here.
std::string dirPart(const std::string& shown) { return C(216) + "\x1b[1m " + shown + R; }
// The model part starts with SEP and is dimmed (ESC[2m), unlike the folder and account parts.
std::string modelPart(const std::string& m) { return SEP + C(75) + "\x1b[2m" + U(0xF09D1) + " " + m + R; }
// The account part starts with SEP in colour 183 and is not dimmed.
std::string accountPart(const std::string& name) { return SEP + C(183) + U(0xF0004) + " " + name + R; }

// Runs the built binary as `qiv statusline <args>` with the payload on stdin and an environment
// cut off from the developer's shell.
Output statusline(const std::string& home, const std::vector<std::string>& args, const std::string& payload,
                  std::map<std::string, std::string> env = {}) {
  QivCall c;
  c.args = {"statusline"};
  c.args.insert(c.args.end(), args.begin(), args.end());
  c.stdinData = payload;
  c.env = std::move(env);
  // HOME is always set last, so a HOME passed in env never wins over the temporary one.
  c.env["HOME"] = home;
  // CLAUDECODE is always removed; CLAUDE_CONFIG_DIR and NO_COLOR are removed only when the case
  // does not set them, so a test that wants them keeps its value, even an empty one.
  c.unset = {"CLAUDECODE"};
  for (const char* name : {"CLAUDE_CONFIG_DIR", "NO_COLOR"})
    if (!c.env.count(name)) c.unset.push_back(name);
  return RunQiv(c);
}

// Every bad call exits 2, prints nothing on stdout, and prints the message, a blank line and the
// full usage text on stderr.
TEST(StatuslineCli, MalformedCalls) {
  TempDir home;
  std::string usage(cli::kStatuslineUsage);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "qiv statusline: needs exactly 1 argument <surface>, got 0\n\n" + usage},
      {{"claude", "x"}, "qiv statusline: needs exactly 1 argument <surface>, got 2\n\n" + usage},
      {{"codex"}, "qiv statusline: surface \"codex\" has no command-driven status line\n\n" + usage},
      {{"Claude"}, "qiv statusline: surface \"Claude\" has no command-driven status line\n\n" + usage},
  };
  for (const auto& c : cases) {
    // "{}" is a valid payload, so only the arguments can make these calls fail.
    Output o = statusline(home.path(), c.args, "{}");
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
  }
}

// The same signed-in account is shown or hidden depending on whether it is saved and on
// CLAUDE_CONFIG_DIR, and a corrupt vault hides the account part instead of failing the run.
TEST(StatuslineCli, ClaudeShowsTheSavedAccountUnlessAnotherConfigDirIsInUse) {
  TempDir tmp;
  std::string home = tmp / "home";
  testhosts::SignIn(home, "TOK-A", "U1", "a@x.io");
  // The cwd sits four levels under HOME and is drawn as "~/r/s": home/p/q/r/s keeps only its last
  // two parts after the tilde.
  std::string payload = "{\"cwd\":\"" + home + "/p/q/r/s\",\"model\":{\"display_name\":\"Opus\"}}";
  // This PATH names a folder that is never created, so no git can run and no branch part is drawn.
  std::map<std::string, std::string> noGit = {{"PATH", tmp / "nobin"}};

  // Signed in, but as nobody saved: no account part.
  Output o = statusline(home, {"claude"}, payload, noGit);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, dirPart("~/r/s") + modelPart("Opus") + "\n\n");

  // Saves the signed-in account under "work" through the switch subcommand, on the same HOME.
  QivCall save;
  save.args = {"switch", "save", "work"};
  save.env = {{"HOME", home}};
  save.unset = {"CLAUDE_CONFIG_DIR", "CLAUDECODE"};
  ASSERT_EQ(RunQiv(save).code, 0);
  o = statusline(home, {"claude"}, payload, noGit);
  EXPECT_EQ(o.out, dirPart("~/r/s") + modelPart("Opus") + accountPart("work") + "\n\n");

  // A non-empty CLAUDE_CONFIG_DIR means another Claude folder is in use, so the account saved from
  // ~/.claude is not shown.
  auto withConfig = noGit;
  withConfig["CLAUDE_CONFIG_DIR"] = tmp / "other";
  o = statusline(home, {"claude"}, payload, withConfig);
  EXPECT_EQ(o.out, dirPart("~/r/s") + modelPart("Opus") + "\n\n");
  withConfig["CLAUDE_CONFIG_DIR"] = "";  // set but empty counts as unset
  o = statusline(home, {"claude"}, payload, withConfig);
  EXPECT_EQ(o.out, dirPart("~/r/s") + modelPart("Opus") + accountPart("work") + "\n\n");

  // Antigravity never shows an account; a damaged vault only hides it.
  o = statusline(home, {"antigravity"}, payload, noGit);
  EXPECT_EQ(o.out, dirPart("~/r/s") + modelPart("Opus") + "\n\n");
  // A vault file that is not valid JSON; the status line must still exit 0 with an empty stderr.
  WriteFile(home + "/.claude-accounts/zz.json", "{");
  o = statusline(home, {"claude"}, payload, noGit);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, dirPart("~/r/s") + modelPart("Opus") + "\n\n");
}

TEST(StatuslineCli, UsageSegmentsOfBothSurfaces) {
  TempDir tmp;
  std::map<std::string, std::string> noGit = {{"PATH", tmp / "nobin"}};
  // Reset times in the payload are written relative to this moment.
  int64_t now = UnixSeconds(Now());
  // Half a minute of slack either way keeps the relative times exact.
  std::string claude = R"({"cwd":"/srv/a","model":{"display_name":"Opus"},"context_window":{"used_percentage":79.5},
    "rate_limits":{"five_hour":{"used_percentage":49.5,"resets_at":)" +
                       std::to_string(now + 3630) + R"(},"seven_day":{"used_percentage":"3","resets_at":)" +
                       std::to_string(now - 10) + "}}}";
  // Five-hour reset in 3630 s is drawn as "(1h)" and a seven-day reset 10 s ago as "(now)".
  Output o = statusline(tmp / "home", {"claude"}, claude, noGit);
  EXPECT_EQ(o.code, 0);
  // 79.5 is drawn as 80% and 49.5 as 50%; the string "3" is still read as 3%; at 80% the ctx part
  // is in colour 203, while at 10% in the next tests it is 114.
  EXPECT_EQ(o.out, dirPart("srv/a") + modelPart("Opus") + "\n" + C(203) + U(0xF0CFD) + " ctx 80%" + R + SEP + C(183) +
                       "\x1b[2m" + U(0xF1442) + " 5h 50%" + R + C(244) + "\x1b[2m (1h)" + R + SEP + C(183) + "\x1b[2m" +
                       U(0xF00EE) + " 7d 3%" + R + C(244) + "\x1b[2m (now)" + R + "\n");

  // The Antigravity payload reports quota as remaining fractions and credits as a list.
  std::string ag = R"({"cwd":"/srv/a","model":{"id":"claude-sonnet","display_name":"Sonnet"},
    "context_window":{"used_percentage":10},
    "quota":{"3p-5h":{"remaining_fraction":0.25,"reset_in_seconds":5430},"3p-weekly":{"remaining_fraction":0.5,"disabled":true},
             "gemini-5h":{"remaining_fraction":0.1}},
    "credits":[{"credit_amount":1.5},{"credit_amount":2}]})";
  o = statusline(tmp / "home", {"antigravity"}, ag, noGit);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "");
  // remaining_fraction 0.25 is drawn as 75% used and 5430 s as (1h30m); the disabled weekly quota
  // and the gemini-5h entry draw nothing; credits add up to 1.5 + 2 = 3.5.
  EXPECT_EQ(o.out, dirPart("srv/a") + modelPart("Sonnet") + "\n" + C(114) + U(0xF0CFF) + " ctx 10%" + R + SEP + C(183) +
                       "\x1b[2m" + U(0xF1442) + " 5h 75%" + R + C(244) + "\x1b[2m (1h30m)" + R + SEP + C(221) +
                       "\x1b[2m" + U(0x1FA99) + " 3.5" + R + "\n");
}

// A non-empty NO_COLOR draws the same text and icons with every escape sequence removed.
TEST(StatuslineCli, NoColorDrawsTheSameTextWithoutEscapes) {
  TempDir tmp;
  std::string payload = R"({"cwd":"/srv/a","model":{"display_name":"Opus"},"context_window":{"used_percentage":10}})";
  std::string coloured = dirPart("srv/a") + modelPart("Opus") + "\n" + C(114) + U(0xF0CFF) + " ctx 10%" + R + "\n";
  // Without colour, SEP becomes two plain spaces and the folder keeps its leading space.
  std::string plain = " srv/a  " + U(0xF09D1) + " Opus\n" + U(0xF0CFF) + " ctx 10%\n";
  struct Case {
    std::vector<std::string> args;
    std::string payload;
    std::map<std::string, std::string> env;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {{"claude"}, payload, {}, coloured},
           {{"claude"}, payload, {{"NO_COLOR", ""}}, coloured},  // set but empty: colour stays on
           {{"claude"}, payload, {{"NO_COLOR", "1"}}, plain},
           {{"antigravity"}, payload, {{"NO_COLOR", "yes"}}, plain},
           // An escape sent in a field is dropped as before, never passed on.
           {{"claude"},
            R"({"cwd":"/srv/a","model":{"display_name":"\u001b[31mOpus"},"context_window":{"used_percentage":10}})",
            {{"NO_COLOR", "1"}},
            " srv/a  " + U(0xF09D1) + " [31mOpus\n" + U(0xF0CFF) + " ctx 10%\n"},
       }) {
    // Each case gets its own copy of the environment so the PATH added here does not leak into the
    // next one.
    auto env = c.env;
    env["PATH"] = tmp / "nobin";
    Output o = statusline(tmp / "home", c.args, c.payload, env);
    EXPECT_EQ(o.code, 0);
    // A failure names the surface and the NO_COLOR value, or "(unset)".
    EXPECT_EQ(o.out, c.want) << c.args[0] << " " << (env.count("NO_COLOR") ? env["NO_COLOR"] : "(unset)");
  }
}

// Empty stdin is no error: folder and model both show "?" and nothing goes to stderr; the second
// line is empty because there is no usage segment.
TEST(StatuslineCli, EmptyAndBrokenInput) {
  TempDir home;
  Output o = statusline(home.path(), {"claude"}, "");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, dirPart("?") + modelPart("?") + "\n\n");

  // Broken JSON draws the same placeholders and still exits 0, but writes one line to stderr.
  o = statusline(home.path(), {"antigravity"}, "{\"cwd\": /");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, dirPart("?") + modelPart("?") + "\n\n");
  EXPECT_EQ(o.err.rfind("qiv statusline: statusline: cannot read session JSON: ", 0), 0u) << o.err;
  EXPECT_EQ(o.err.back(), '\n');
}

// A real repository on branch "trunk" with an untracked file; the expected branch part carries the
// mark U(0x270E) after the name.
TEST(StatuslineCli, BranchFromARealRepositoryAndAHangingGit) {
  TempDir tmp;
  std::string repo = tmp / "repo";
  ASSERT_FALSE(MkdirAll(repo, 0755));
  RunSpec init;
  // init.defaultBranch is passed on the command line so the branch name does not depend on the
  // user's git config.
  init.argv = {"git", "-C", repo, "-c", "init.defaultBranch=trunk", "init", "-q"};
  ASSERT_TRUE(RunProcess(init).ok());
  RunSpec commit;
  // Identity and commit.gpgsign are passed with -c so the commit works without any user git
  // config.
  commit.argv = {"git",
                 "-C",
                 repo,
                 "-c",
                 "user.name=t",
                 "-c",
                 "user.email=t@example.com",
                 "-c",
                 "commit.gpgsign=false",
                 "commit",
                 "-q",
                 "--allow-empty",
                 "-m",
                 "first"};
  ASSERT_TRUE(RunProcess(commit).ok());
  WriteFile(repo + "/dirt.txt", "x");

  std::string payload = "{\"cwd\":\"" + repo +
                        "\",\"model\":{\"display_name\":\"M\"},"
                        "\"context_window\":{\"used_percentage\":85}}";
  // The folder as shown: its last three parts (it is not under HOME).
  auto parts = Split(repo, "/");
  // Split yields a leading empty part for the leading slash, so more than three parts guarantees
  // three real folder names to show.
  ASSERT_GT(parts.size(), 3u);
  std::string shown = Join(std::vector<std::string_view>(parts.end() - 3, parts.end()), "/");
  std::string segment = C(203) + U(0xF0CFD) + " ctx 85%" + R + "\n";
  // No PATH override here, so the system git answers.
  Output o = statusline(tmp / "home", {"claude"}, payload);
  EXPECT_EQ(o.code, 0);
  // The branch part sits between the folder and the model on the first line.
  EXPECT_EQ(o.out, dirPart(shown) + SEP + C(221) + " trunk " + U(0x270E) + R + modelPart("M") + "\n" + segment);

  // A git that never answers costs the deadline, once, and no branch.
  std::string bin = tmp / "bin";
  // A git that only sleeps is put first on PATH; the status line must give up on it and draw
  // everything but the branch.
  WriteFile(bin + "/git", "#!/bin/sh\nexec sleep 30\n", 0755);
  // (How long that takes is the scripted runner's to prove, not a test's.)
  o = statusline(tmp / "home", {"claude"}, payload, {{"PATH", bin + ":/usr/bin:/bin"}});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, dirPart(shown) + modelPart("M") + "\n" + segment);
}

TEST(StatuslineCli, AValueNestedFiftyThousandDeepIsDrawnNotACrash) {
  // About 100 KB of payload; the writer once recursed once per level.
  TempDir tmp;
  // 50,000 nested arrays in credits; the run must exit 0 and still draw the model name.
  std::string payload =
      "{\"model\":{\"display_name\":\"M\"},\"credits\":" + std::string(50000, '[') + std::string(50000, ']') + "}";
  Output o = statusline(tmp / "home", {"claude"}, payload);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("M"), std::string::npos);
}

// The reader goes away: stdin arrives after one second and stdout is piped to `true`, which has
// already exited, so qiv's write hits a closed pipe; PIPESTATUS[0] is qiv's own exit status.
TEST(StatuslineCli, AReaderThatGoesAwayIsNotAnError) {
  TempDir home;
  RunSpec s;
  s.argv = {"/bin/bash", "-c",
            "\"$0\" statusline claude < <(sleep 1; echo '{}') 2>\"$1\" | true; echo \"${PIPESTATUS[0]}\"",
            testing::QivBinary(), home / "err"};
  // Only HOME is set, so no variable from the test runner reaches qiv.
  s.env = {"HOME=" + home.path()};
  // Bounds the whole shell pipeline, including the one-second sleep.
  s.timeout = Duration::Seconds(20);
  RunResult r = RunProcess(s);
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(testing::ReadFile(home / "err"), "");

  // A closed descriptor is another matter: that write error is reported.
  s.argv = {"/bin/bash", "-c", "\"$0\" statusline claude </dev/null >&-", testing::QivBinary()};
  r = RunProcess(s);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qiv statusline: write stdout: bad file descriptor\n");
}

}  // namespace
}  // namespace qiv
