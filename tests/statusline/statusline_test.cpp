/*
 * Checks the status-line builders byte for byte: Claude and Antigravity turn a session JSON
 * payload plus Options (home, clock, Git and Account callbacks) into two lines of ANSI-coloured
 * text, and every expected string here is assembled from colour numbers and code points. The
 * formatting helpers are checked on their own. GitWith runs against a scripted process runner that
 * records each RunSpec it receives. RealGit runs real git against repositories built in a
 * temporary directory, including ones whose config names programs that must not run. opts() fixes
 * the home and the clock, so shortened paths and reset times come out the same on every run.
 */
#include "statusline/statusline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "base/files.h"
#include "base/text.h"
#include "support/testing.h"

namespace qiv::statusline {
namespace {

using testing::TempDir;
using testing::WriteFile;

// Expected bytes are spelled out from code points and colour numbers, not
// taken from the implementation.
std::string C(int n) { return "\x1b[38;5;" + std::to_string(n) + "m"; }
const std::string R = "\x1b[0m";
const std::string B = "\x1b[1m";
const std::string D = "\x1b[2m";
// The separator is placed before a segment rather than after it, so a line never ends with one; a
// dropped segment takes its separator with it.
const std::string SEP = C(244) + "  " + R;
// Encodes through the same AppendRune the output uses, so icons compare as identical UTF-8 bytes.
std::string U(char32_t cp) {
  std::string s;
  AppendRune(s, cp);
  return s;
}
const std::string kModelIcon = U(0xF09D1), kAccountIcon = U(0xF0004), k5h = U(0xF1442), k7d = U(0xF00EE);

// The directory opens the first line, so unlike the other parts it carries no leading separator.
std::string dirPart(const std::string& shown) { return C(216) + B + " " + shown + R; }
std::string modelPart(const std::string& m) { return SEP + C(75) + D + kModelIcon + " " + m + R; }
// The reset suffix is appended only when non-empty: a window with no usable reset time shows just
// its percentage.
std::string limit(const std::string& icon, const std::string& label, const std::string& pct, const std::string& reset) {
  std::string s = C(183) + D + icon + " " + label + " " + pct + "%" + R;
  if (!reset.empty()) s += C(244) + D + " (" + reset + ")" + R;
  return s;
}

// All reset times below are written as offsets from this instant, so RelativeTime sees exact
// differences.
const int64_t kNow = 1700000000;
Options opts() {
  Options o;
  o.Home = "/home/u";
  o.Now = FromUnixSeconds(kNow);
  return o;
}

TEST(Claude, FullPayloadToTheByte) {
  Options o = opts();
  std::string probed;
  // The callback records the directory it is asked about, so the test can check that Claude probes
  // the payload's cwd.
  o.Git = [&](const std::string& dir) {
    probed = dir;
    return GitInfo{"main", false};
  };
  o.Account = [] { return std::string("work"); };
  // The five-hour percentage is a string and its reset time has a fractional second, while the
  // seven-day reset is a non-numeric string; each is handled separately below.
  std::string payload = R"({"cwd":"/home/u/src/qiv/app/core","model":{"display_name":"Opus 4"},
    "context_window":{"used_percentage":12.5},
    "rate_limits":{"five_hour":{"used_percentage":"40.5","resets_at":)" +
                        std::to_string(kNow + 3660) + R"(.9},"seven_day":{"used_percentage":7,"resets_at":"soon"}}})";
  Built b = Claude(payload, o);
  EXPECT_FALSE(b.err);
  EXPECT_EQ(probed, "/home/u/src/qiv/app/core");
  // Traced: the cwd under home shows as ~/app/core; 12.5 rounds to 13 in the low band (colour
  // 114); "40.5" rounds to 41; a reset 3660.9 s ahead shows 1h1m, so the fraction does not add a
  // minute; "soon" gives no reset suffix.
  EXPECT_EQ(b.text, dirPart("~/app/core") + SEP + C(115) + " main" + R + modelPart("Opus 4") + SEP + C(183) +
                        kAccountIcon + " work" + R + "\n" + C(114) + U(0xF0CFF) + " ctx 13%" + R + SEP +
                        limit(k5h, "5h", "41", "1h1m") + SEP + limit(k7d, "7d", "7", "") + "\n");
}

TEST(Claude, DirtyBranchWorkspaceFallbackAndNoAccount) {
  Options o = opts();
  o.Git = [](const std::string&) { return GitInfo{"feat/x", true}; };
  o.Account = [] { return std::string(); };  // nobody saved is signed in
  // An empty cwd falls back to workspace.current_dir, and a non-string display_name shows as "?".
  // With no account and no context, the second line is empty, which gives the trailing "\n\n".
  Built b = Claude(R"({"cwd":"","workspace":{"current_dir":"/srv/a"},"model":{"display_name":7}})", o);
  // A dirty tree switches the branch colour from 115 to 221 and appends a pencil icon after a
  // space.
  EXPECT_EQ(b.text, dirPart("srv/a") + SEP + C(221) + " feat/x " + U(0x270E) + R + modelPart("?") + "\n\n");
}

TEST(Claude, EmptyOddAndBrokenPayloads) {
  Options o = opts();
  int probes = 0;
  o.Git = [&](const std::string&) {
    probes++;
    return GitInfo{"main", false};
  };
  const std::string bare = dirPart("?") + modelPart("?") + "\n\n";
  // None of these is an error: empty, whitespace, a non-object root, null and wrongly typed fields
  // all give the bare line with "?" parts.
  for (const char* in : {"", "  \n\t", "[1,2]", "null", "{\"cwd\":5,\"model\":[]}"}) {
    Built b = Claude(in, o);
    EXPECT_FALSE(b.err) << in;
    EXPECT_EQ(b.text, bare) << in;
  }
  // A truncated payload still yields the bare text, and also sets err with the fixed prefix
  // checked below.
  Built b = Claude("{\"cwd\":", o);
  EXPECT_EQ(b.text, bare);
  ASSERT_TRUE(b.err);
  EXPECT_EQ(b.err.message().rfind("statusline: cannot read session JSON: ", 0), 0u);
  // With no directory, the Git callback must not be called even once across all six inputs.
  EXPECT_EQ(probes, 0);  // no directory, nothing to ask git about

  // A payload cut inside a long string: the message names a byte offset, never the text.
  b = Claude("{\"cwd\":\"" + std::string(20 << 20, 'x'), o);
  ASSERT_TRUE(b.err);
  EXPECT_LT(b.err.message().size(), 600u);
  EXPECT_EQ(b.err.message().rfind("statusline: cannot read session JSON: ", 0), 0u);
  EXPECT_EQ(b.err.message().find("xxxx"), std::string::npos) << b.err.message();
}

TEST(Claude, TextsLoseTheirControlCharacters) {
  Options o = opts();
  o.Git = [](const std::string&) { return GitInfo{"ma\x1b[2Jin\n", false}; };
  Built b =
      Claude("{\"cwd\":\"/tmp/\\u001b[31mx\\u0007\",\"model\":{\"display_name\":\"M\\u0085\\u009f\\u007fe\"}}", o);
  // ESC, BEL, the C1 controls U+0085 and U+009F, and DEL are dropped. The printable rest of an
  // escape sequence, such as "[31m", stays, as does the branch text around its removed ESC and
  // newline.
  EXPECT_EQ(b.text, dirPart("tmp/[31mx") + SEP + C(115) + " ma[2Jin" + R + modelPart("Me") + "\n\n");
}

TEST(Claude, ContextBandsRoundHalfAwayFromZero) {
  struct Case {
    std::string value;
    std::string shown;  // empty: no segment
    int colour;
    char32_t icon;
  } cases[] = {
      {"49.4", "49", 114, 0xF0CFF}, {"49.5", "50", 221, 0xF0CFE}, {"79.4", "79", 221, 0xF0CFE},
      {"79.5", "80", 203, 0xF0CFD}, {"80", "80", 203, 0xF0CFD},   {"\" 42 \"", "42", 114, 0xF0CFF},
      {"-0.4", "0", 114, 0xF0CFF},  {"-2.5", "-3", 114, 0xF0CFF}, {"150", "150", 203, 0xF0CFD},
      {"\"abc\"", "", 0, 0},        {"true", "", 0, 0},           {"\"NaN\"", "", 0, 0},
      {"\"inf\"", "", 0, 0},        {"\"1e400\"", "", 0, 0},      {"null", "", 0, 0},
  };
  for (const auto& c : cases) {
    Built b = Claude("{\"context_window\":{\"used_percentage\":" + c.value + "}}", opts());
    // The context segment sits on the second line, so everything up to the first newline is cut
    // off.
    std::string second = b.text.substr(b.text.find('\n') + 1);
    std::string want = c.shown.empty() ? "\n" : C(c.colour) + U(c.icon) + " ctx " + c.shown + "%" + R + "\n";
    EXPECT_EQ(second, want) << c.value;
  }
}

TEST(Helpers, RelativeTime) {
  struct Case {
    int64_t d;
    std::string want;
  } cases[] = {{90061, "1d1h"}, {86400, "1d"},  {86400 * 3 + 59, "3d"},
               {3600, "1h"},    {3660, "1h1m"}, {7259, "2h"},
               {59, "0m"},      {61, "1m"},     {0, "now"},
               {-5, "now"}};
  for (const auto& c : cases) EXPECT_EQ(RelativeTime(kNow + c.d, kNow), c.want) << c.d;
}

TEST(Helpers, ShortenDir) {
  struct Case {
    std::string dir, home, want;
  } cases[] = {
      {"/home/u", "/home/u", "~"},
      {"/home/u/a/b/c/d", "/home/u", "~/c/d"},
      {"/srv/a/b/c", "/home/u", "a/b/c"},
      {"/srv/a", "/home/u", "srv/a"},
      {"/home/u/a", "/home/u", "~/a"},
      {"/home/u/a/b", "/home/u", "a/b"},
      {"/home/user2/x", "/home/u", "home/user2/x"},
      {"/home/u/a/b/c/d", "", "b/c/d"},
      {"rel", "/home/u", "rel"},
      {"/", "/home/u", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortenDir(c.dir, c.home), c.want) << c.dir;
}

TEST(Helpers, FormatNumberAndClean) {
  // Numbers print in plain decimal with no exponent, using the shortest digits that round-trip, so
  // 1e21 is written out in full and 0.1 + 0.2 keeps all seventeen digits.
  EXPECT_EQ(FormatNumber(3.5), "3.5");
  EXPECT_EQ(FormatNumber(3), "3");
  EXPECT_EQ(FormatNumber(1e21), "1000000000000000000000");
  EXPECT_EQ(FormatNumber(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(FormatNumber(1e-7), "0.0000001");
  // Tab, DEL and U+0085 (bytes C2 85) are removed, while the multi-byte U+270E (E2 9C 8E) survives
  // intact.
  EXPECT_EQ(Clean("a\tb\x7f"
                  "c\xc2\x85"
                  "d\xe2\x9c\x8e"),
            "abcd\xe2\x9c\x8e");
}

// The default argument builds a fresh Options on every call, so no callback state is shared
// between cases.
std::string agSecond(const std::string& payload, Options o = opts()) {
  std::string text = Antigravity(payload, o).text;
  return text.substr(text.find('\n') + 1);
}

TEST(Antigravity, ChoosesTheQuotaWindows) {
  const std::string quota = R"("quota":{
      "3p-5h":{"remaining_fraction":0.25,"disabled":DIS},
      "3p-weekly":{"remaining_fraction":0.5},
      "gemini-5h":{"remaining_fraction":0.9},
      "gemini-weekly":{"remaining_fraction":1}})";
  struct Case {
    std::string model, disabled;
    bool thirdParty;
  } cases[] = {
      {"gemini-3-pro", "true", false}, {"Claude-Sonnet", "true", true}, {"gpt-5", "\"yes\"", true},
      {"gemini-3-pro", "false", true}, {"gemini-3-pro", "0", true},     {"gemini-3-pro", "null", true},
      {"gemini-3-pro", "\"\"", true},  {"gemini-3-pro", "{}", false},
  };
  for (const auto& c : cases) {
    std::string q = quota;
    // DIS is a placeholder in the quota text; each case substitutes its own value for 3p-5h's
    // disabled field.
    q.replace(q.find("DIS"), 3, c.disabled);
    std::string second = agSecond("{\"model\":{\"id\":\"" + c.model + "\"}," + q + "}");
    // Third-party cases show 3p-weekly (0.5 remaining, so 50 used) and, only when disabled is
    // false, 0, null or "", show 3p-5h first (0.25 remaining, so 75 used). The other cases show
    // the Gemini pair: 0.9 and 1 remaining become 10 and 0 used.
    std::string want = c.thirdParty
                           ? (c.disabled == "false" || c.disabled == "0" || c.disabled == "null" || c.disabled == "\"\""
                                  ? limit(k5h, "5h", "75", "") + SEP
                                  : "") +
                                 limit(k7d, "7d", "50", "")
                           : limit(k5h, "5h", "10", "") + SEP + limit(k7d, "7d", "0", "");
    EXPECT_EQ(second, want + "\n") << c.model << " " << c.disabled;
  }
  // Without a truthy "3p-5h" the Gemini windows show whatever the model.
  for (const char* third : {"", "\"3p-5h\":0,", "\"3p-5h\":\"\",", "\"3p-5h\":null,"}) {
    // The string "0.5" is accepted as a fraction. With no weekly window present, only the 5h
    // segment appears.
    std::string p = std::string("{\"model\":{\"id\":\"claude\"},\"quota\":{") + third +
                    "\"gemini-5h\":{\"remaining_fraction\":\"0.5\"}}}";
    EXPECT_EQ(agSecond(p), limit(k5h, "5h", "50", "") + "\n") << third;
  }
}

TEST(Antigravity, QuotaWindowsShowAndHide) {
  struct Case {
    std::string window, want;
  } cases[] = {
      {R"({"remaining_fraction":0.255})", limit(k5h, "5h", "75", "")},
      {R"({"remaining_fraction":0.4,"disabled":false})", limit(k5h, "5h", "60", "")},
      {R"({"remaining_fraction":0.4,"disabled":1})", ""},
      {R"({"remaining_fraction":0.4,"disabled":"no"})", ""},
      {R"({"remaining_fraction":0.4,"disabled":[]})", ""},
      {R"({"disabled":false})", ""},
      {R"(0.4)", ""},
      {R"({"remaining_fraction":0,"reset_in_seconds":90061.7})", limit(k5h, "5h", "100", "1d1h")},
      {R"({"remaining_fraction":1,"reset_time":"2023-11-14T23:13:20Z"})", limit(k5h, "5h", "0", "1h")},
      {R"({"remaining_fraction":1,"reset_time":"2023-11-15T00:13:20+01:00"})", limit(k5h, "5h", "0", "1h")},
      {R"({"remaining_fraction":1,"reset_time":"tomorrow","reset_in_seconds":60})", limit(k5h, "5h", "0", "")},
      {R"({"remaining_fraction":1,"reset_time":"","reset_in_seconds":60})", limit(k5h, "5h", "0", "1m")},
      {R"({"remaining_fraction":1,"reset_time":"2020-01-01T00:00:00Z"})", limit(k5h, "5h", "0", "now")},
      // Beyond what a time point holds: no reset rather than an overflow.
      {R"({"remaining_fraction":1,"reset_time":"4046-11-15T00:00:00Z"})", limit(k5h, "5h", "0", "")},
      {R"({"remaining_fraction":1,"reset_in_seconds":1e300})", limit(k5h, "5h", "0", "")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(agSecond("{\"quota\":{\"gemini-5h\":" + c.window + "}}"), c.want + "\n") << c.window;
}

TEST(Antigravity, Credits) {
  const std::string coin = C(221) + D + U(0x1FA99) + " ";
  struct Case {
    std::string credits, shown;  // shown empty: no segment
  } cases[] = {
      {"3.5", "3.5"},
      {"1e21", "1000000000000000000000"},
      {"\"12 left\"", "12 left"},
      {"\"a\\u001bb\"", "ab"},
      {R"({"credit_amount":2,"amount":9})", "2"},
      {R"({"amount":"7.25"})", "7.25"},
      {R"({"credit_amount":true,"amount":9})", ""},
      {R"({"b":1,"a":"<x>"})", R"({"a":"\u003cx\u003e","b":1})"},
      {R"([{"credit_amount":1.5},{"credit_amount":2}])", "3.5"},
      {R"([{"credit_amount":"x","amount":1},5,{"amount":"2"}])", "3"},
      {"[]", "0"},
      {"true", ""},
      {"null", ""},
  };
  for (const auto& c : cases) {
    std::string want = c.shown.empty() ? "" : coin + c.shown + R;
    EXPECT_EQ(agSecond("{\"credits\":" + c.credits + "}"), want + "\n") << c.credits;
  }
  // All segments in order, joined by the separator.
  EXPECT_EQ(agSecond(R"({"context_window":{"used_percentage":90},"quota":{"gemini-5h":{"remaining_fraction":0.5},
      "gemini-weekly":{"remaining_fraction":0.75}},"credits":4})"),
            C(203) + U(0xF0CFD) + " ctx 90%" + R + SEP + limit(k5h, "5h", "50", "") + SEP + limit(k7d, "7d", "25", "") +
                SEP + coin + "4" + R + "\n");
}

// A scripted git: records each call and answers from a table.
TEST(GitWith, RunsTheTwoCommandsWithTheDeadline) {
  std::vector<RunSpec> calls;
  // Answers are handed out in call order. Holding them through shared_ptr keeps the returned
  // lambda copyable, and at() throws if git is run more often than answers were scripted.
  auto script = [&](std::vector<RunResult> answers) {
    calls.clear();
    auto shared = std::make_shared<std::vector<RunResult>>(std::move(answers));
    return [&calls, shared](const RunSpec& s) {
      calls.push_back(s);
      RunResult r = shared->at(calls.size() - 1);
      return r;
    };
  };
  auto ok = [](std::string out) {
    RunResult r;
    r.started = true;
    r.exitCode = 0;
    r.out = std::move(out);
    return r;
  };
  // Every git run starts with this prefix: no pager, the target directory, no optional locks,
  // fsmonitor off and hooks pointed at /dev/null.
  const std::vector<std::string> base = {"git",
                                         "--no-pager",
                                         "-C",
                                         "/w",
                                         "--no-optional-locks",
                                         "-c",
                                         "core.fsmonitor=false",
                                         "-c",
                                         "core.hooksPath=/dev/null"};
  auto with = [&](std::vector<std::string> args) {
    std::vector<std::string> v = base;
    v.insert(v.end(), args.begin(), args.end());
    return v;
  };
  RunResult none = ok("");
  // git config exits 1 when no key matches. That counts as nothing configured, not as a failure,
  // so the status run still happens.
  none.exitCode = 1;  // git config finding nothing
  // A porcelain v2 entry line starting with "1 " is a changed tracked file, so the tree counts as
  // dirty.
  const std::string changes = "# branch.oid 0123\n# branch.head main\n1 .M N... 100644 100644 100644 a b a.txt\n";

  GitInfo g = GitWith(script({none, ok(changes)}), "/w");
  EXPECT_EQ(g.Branch, "main");
  EXPECT_TRUE(g.Dirty);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv,
            with({"config", "-z", "--name-only", "--get-regexp",
                  "^filter\\..*\\.(clean|process)$|^extensions\\.partialclone$|^remote\\..*\\.promisor$"}));
  EXPECT_EQ(calls[1].argv, with({"status", "--porcelain=v2", "--branch", "--no-ahead-behind", "--no-renames",
                                 "--ignore-submodules=all"}));
  // The status run gets GIT_NO_LAZY_FETCH=1 and the same 2 s deadline as the config run.
  EXPECT_EQ(calls[1].env, (std::vector<std::string>{"GIT_NO_LAZY_FETCH=1"}));
  EXPECT_EQ(calls[0].timeout, Duration::Seconds(2));
  EXPECT_EQ(calls[1].timeout, Duration::Seconds(2));

  // Every configured filter is emptied by name for the status run.
  g = GitWith(script({ok(std::string("filter.lfs.clean\0filter.a=b.process\0filter.lfs.smudge\0", 51)),
                      ok("# branch.oid 1\n# branch.head main\n")}),
              "/w");
  EXPECT_EQ(g.Branch, "main");
  EXPECT_FALSE(g.Dirty);
  ASSERT_EQ(calls.size(), 2u);
  std::vector<std::string> env = {"GIT_NO_LAZY_FETCH=1"};
  int n = 0;
  // Each distinct filter name (lfs, and a=b taken whole) gets four overrides passed through the
  // environment, so 2 names × 4 keys gives GIT_CONFIG_COUNT=8. clean, smudge and process are set
  // empty, and required is set to false.
  for (const char* f : {"lfs", "a=b"})
    for (const char* k : {"clean", "smudge", "process", "required"}) {
      env.push_back("GIT_CONFIG_KEY_" + std::to_string(n) + "=filter." + f + "." + k);
      env.push_back("GIT_CONFIG_VALUE_" + std::to_string(n) + "=" + (std::string(k) == "required" ? "false" : ""));
      n++;
    }
  env.push_back("GIT_CONFIG_COUNT=8");
  EXPECT_EQ(calls[1].env, env);

  // A partial clone could fetch during a status: the branch only.
  g = GitWith(script({ok(std::string("remote.origin.promisor\0", 23)), ok("main\n")}), "/w");
  EXPECT_EQ(g.Branch, "main");
  EXPECT_FALSE(g.Dirty);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].argv, with({"rev-parse", "--abbrev-ref", "HEAD"}));

  struct Case {
    std::string status, branch;
    bool dirty;
  } cases[] = {
      {"# branch.oid 1\n# branch.head main\n", "main", false},
      {"# branch.oid 1\n# branch.head (detached)\n", "HEAD", false},
      {"# branch.oid (initial)\n# branch.head main\n? new.txt\n", "", false},
      {"# branch.oid 1\n# branch.head feature/x\n# branch.upstream o/x\n? n\n", "feature/x", true},
      {"# branch.oid 1\n# branch.head \x1b]0;x\x07main\n", "]0;xmain", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    g = GitWith(script({none, ok(c.status)}), "/w");
    EXPECT_EQ(g.Branch, c.branch) << c.status;
    EXPECT_EQ(g.Dirty, c.dirty) << c.status;
  }
  RunResult failed;
  failed.started = true;
  failed.exitCode = 128;
  failed.out = "# branch.oid 1\n# branch.head main\n";
  RunResult timedOut = ok("# branch.oid 1\n# branch.head main\n");
  timedOut.timedOut = true;
  // A non-zero exit or a timeout discards whatever output was captured. When the config run fails
  // this way, no status run follows.
  for (const RunResult& r : {failed, timedOut}) {
    g = GitWith(script({none, r}), "/w");
    EXPECT_EQ(g.Branch, "");
    EXPECT_FALSE(g.Dirty);
    g = GitWith(script({r}), "/w");  // the config run failing: no status run
    EXPECT_EQ(g.Branch, "");
    EXPECT_EQ(calls.size(), 1u);
  }
}

// Real git against real repositories.
class RealGitTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Runs real git with a fixed identity, a default branch of trunk and no commit signing, so
  // repositories come out the same on any machine. A failed command fails the test with git's
  // error.
  void git(const std::string& dir, std::vector<std::string> args) {
    RunSpec s;
    s.argv = {"git",
              "-C",
              dir,
              "-c",
              "user.name=t",
              "-c",
              "user.email=t@example.com",
              "-c",
              "init.defaultBranch=trunk",
              "-c",
              "commit.gpgsign=false"};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.timeout = Duration::Seconds(30);
    RunResult r = RunProcess(s);
    ASSERT_TRUE(r.ok()) << r.err;
  }
  // Creates a repository with a single commit of a.txt on branch trunk.
  std::string repo(const std::string& name) {
    std::string dir = tmp / name;
    EXPECT_FALSE(MkdirAll(dir, 0755));
    git(dir, {"init", "-q"});
    WriteFile(dir + "/a.txt", "one\n");
    git(dir, {"add", "a.txt"});
    git(dir, {"commit", "-q", "-m", "first"});
    return dir;
  }
};

TEST_F(RealGitTest, CleanDirtyDetachedAndNoRepository) {
  std::string clean = repo("clean");
  GitInfo g = RealGit(clean);
  EXPECT_EQ(g.Branch, "trunk");
  EXPECT_FALSE(g.Dirty);

  std::string dirty = repo("dirty");
  WriteFile(dirty + "/new.txt", "untracked\n");
  g = RealGit(dirty);
  EXPECT_EQ(g.Branch, "trunk");
  EXPECT_TRUE(g.Dirty);
  git(dirty, {"checkout", "-q", "-b", "feature/x"});
  // A trailing slash on the directory still resolves the repository.
  EXPECT_EQ(RealGit(dirty + "/").Branch, "feature/x");

  std::string detached = repo("detached");
  git(detached, {"checkout", "-q", "--detach"});
  g = RealGit(detached);
  EXPECT_EQ(g.Branch, "HEAD");
  EXPECT_FALSE(g.Dirty);

  std::string plain = tmp / "plain";
  ASSERT_FALSE(MkdirAll(plain, 0755));
  // Keep git from finding a repository above the temp dir.
  setenv("GIT_CEILING_DIRECTORIES", tmp.path().c_str(), 1);
  g = RealGit(plain);
  unsetenv("GIT_CEILING_DIRECTORIES");
  EXPECT_EQ(g.Branch, "");
  EXPECT_FALSE(g.Dirty);
  EXPECT_EQ(RealGit(tmp / "missing").Branch, "");
}

// A stranger's repository names programs in its own config and attributes:
// an fsmonitor, clean filters and a filter process, a textconv and an
// external diff, a pager, and hooks. Plain git status runs some of them;
// the status line must run none, and still tell the branch and the changes.
TEST_F(RealGitTest, AHostileRepositoryRunsNoProgramOfItsOwn) {
  std::string dir = repo("hostile");
  std::string mark = tmp / "ran";
  ASSERT_FALSE(MkdirAll(mark, 0755));
  // The trailing # turns any arguments git appends into a shell comment, so each configured
  // command only creates a marker file named after itself.
  auto touch = [&](const std::string& what) { return "touch " + mark + "/" + what + " #"; };
  git(dir, {"config", "core.fsmonitor", touch("fsmonitor")});
  git(dir, {"config", "filter.evil.clean", "touch " + mark + "/clean; cat"});
  git(dir, {"config", "filter.evil.required", "true"});
  git(dir, {"config", "filter.proc.process", touch("process")});
  git(dir, {"config", "diff.evil.textconv", touch("textconv")});
  git(dir, {"config", "diff.external", touch("external")});
  git(dir, {"config", "core.pager", touch("pager")});
  git(dir, {"config", "pager.status", touch("pagerstatus")});
  // status.renames=copies would make status detect copies; GitWith's --no-renames overrides it.
  git(dir, {"config", "status.renames", "copies"});
  WriteFile(dir + "/.git/hooks/post-index-change", "#!/bin/sh\ntouch " + mark + "/hook\n", 0755);
  WriteFile(dir + "/.gitattributes", "a.txt filter=evil diff=evil\nb.txt filter=proc\n");
  WriteFile(dir + "/b.txt", "two\n");
  const std::vector<std::string> tame = {"-c", "core.fsmonitor=false",  "-c", "core.hooksPath=/dev/null",
                                         "-c", "filter.evil.clean=cat", "-c", "filter.proc.process="};
  auto tamed = [&](std::vector<std::string> args) {
    args.insert(args.begin(), tame.begin(), tame.end());
    return args;
  };
  git(dir, tamed({"add", ".gitattributes", "b.txt"}));
  git(dir, tamed({"commit", "-q", "-m", "attrs"}));
  ASSERT_TRUE(ListDir(mark)->empty());
  // Same sizes, later times: git must read both files again, through their filters.
  auto later = [&](const std::string& f) {
    // Giving both times a value of 2000000000 makes the index stat data stale while sizes stay
    // equal. git then has to reread the files through their filters, which is exactly when a clean
    // filter would run.
    struct timespec ts[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + f).c_str(), ts, 0), 0);
  };
  later("a.txt");
  later("b.txt");
  WriteFile(dir + "/new.txt", "untracked\n");

  GitInfo g = RealGit(dir);
  EXPECT_EQ(g.Branch, "trunk");
  EXPECT_TRUE(g.Dirty);
  EXPECT_EQ(*ListDir(mark), std::vector<std::string>{});

  // The same repository under a plain status does run them: the test
  // repository is as hostile as it says.
  RunSpec plain;
  // Uses no overrides at all. Its result is ignored; only the markers it leaves behind matter.
  plain.argv = {"git", "-C", dir, "status", "--porcelain"};
  plain.timeout = Duration::Seconds(30);
  RunProcess(plain);
  auto ran = *ListDir(mark);
  EXPECT_NE(std::find(ran.begin(), ran.end(), "fsmonitor"), ran.end());
  EXPECT_NE(std::find(ran.begin(), ran.end(), "clean"), ran.end());
}

// A partial clone could fetch missing objects during a status, through its
// remote's upload-pack: the status line reads the branch only.
TEST_F(RealGitTest, APartialCloneIsNotExamined) {
  std::string dir = repo("partial");
  std::string mark = tmp / "fetched";
  git(dir, {"config", "core.repositoryformatversion", "1"});
  git(dir, {"config", "extensions.partialClone", "origin"});
  git(dir, {"config", "remote.origin.url", tmp / "nowhere"});
  git(dir, {"config", "remote.origin.promisor", "true"});
  // Any fetch through this remote would run the upload-pack command and create the marker.
  git(dir, {"config", "remote.origin.uploadpack", "touch " + mark + " #"});
  WriteFile(dir + "/new.txt", "untracked\n");
  GitInfo g = RealGit(dir);
  EXPECT_EQ(g.Branch, "trunk");
  // Dirty stays false despite the untracked file, because a partial clone gets only the rev-parse
  // branch read.
  EXPECT_FALSE(g.Dirty);
  EXPECT_FALSE(Exists(mark));
}

TEST_F(RealGitTest, AHangingGitCostsOneDeadlineAtMost) {
  std::string bin = tmp / "bin";
  // The fake git logs its arguments ($0 excluded) to a calls file next to itself, then sleeps far
  // past the deadline.
  WriteFile(bin + "/git", "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/calls\"\nexec sleep 30\n", 0755);
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  GitInfo g = RealGit(tmp.path());
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(g.Branch, "");
  // About 2 s elapsed and exactly one logged call show that the config run timed out and the
  // status run was never started.
  EXPECT_GE(took, 1.9);
  EXPECT_EQ(testing::ReadFile(bin + "/calls"),
            "--no-pager -C " + tmp.path() +
                " --no-optional-locks -c core.fsmonitor=false -c core.hooksPath=/dev/null config -z --name-only "
                "--get-regexp ^filter\\..*\\.(clean|process)$|^extensions\\.partialclone$|^remote\\..*\\.promisor$\n");

  // No git at all: no branch, at once.
  setenv("PATH", bin.c_str(), 1);
  ::unlink((bin + "/git").c_str());
  g = RealGit(tmp.path());
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(g.Branch, "");
}

}  // namespace
}  // namespace qiv::statusline
