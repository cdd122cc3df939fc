// `qiv track` through the built binary, in a temporary git repository, with a
// fake gh first on PATH that answers from recorded replies and logs each call.
#include <gtest/gtest.h>

#include "../tracker/fake_gh_script.h"
#include "base/files.h"
#include "base/process.h"
#include "base/strfmt.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::Output;
using qiv::testing::QivCall;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;
using tracker::testing::FakeGh;
using Args = std::vector<std::string>;

const std::string kUsage = R"(Usage:
  qiv track next                              the next items to work on
  qiv track idea <title>                      record a raw idea
  qiv track add <issue>                       put an issue of this repo on the tracker
  qiv track status <issue> <todo|in-progress|done>
                                             move an issue
  qiv track check                             check gh, its scopes, and the tracker's setup

Reads the tracker a project opts into with one line in CLAUDE.local.md at the
repo root — the uncommitted file, so turning it on is one person's choice:

  Tracker: github-project <owner>/<number>
  Tracker: github-issues <owner>/<repo>

With no such line every subcommand exits 1 and says how to add it. Every call
to GitHub goes through the gh binary on PATH. Nothing here deletes or archives
an item, or creates a project, field, or label: check prints the gh command
that creates what is missing.
)";

const Args kLabels = {"label", "list", "-R", "acme/widgets", "--limit", "500", "--json", "name"};
const std::string kAllLabels =
    R"([{"name":"p1"},{"name":"p2"},{"name":"p3"},{"name":"idea"},{"name":"in-progress"},{"name":"bug"}])";
const Args kIssues = {
    "issue", "list",    "-R",  "acme/widgets", "--state",
    "open",  "--limit", "500", "--json",       "number,title,state,labels,blockedBy,subIssuesSummary"};

class TrackCli : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = t / "repo";
    RunSpec git;
    git.argv = {"git", "init", "-q", repo};
    git.timeout = Duration::Seconds(20);
    RunResult r = RunProcess(git);
    ASSERT_TRUE(r.ok()) << r.error.message() << r.err;
    ASSERT_FALSE(MkdirAll(repo + "/src/deep", 0755));
    ASSERT_FALSE(MkdirAll(t / "home", 0755));
    ASSERT_FALSE(MkdirAll(t / "empty", 0755));
  }

  void OptIn(const std::string& text) { WriteFile(repo + "/CLAUDE.local.md", text); }

  // Runs qiv track from a folder inside the repository with the fake gh
  // (or `path`) as the whole PATH besides the system folders.
  Output Track(const Args& args, const std::string& path = "") {
    QivCall call;
    call.args = {"track"};
    call.args.insert(call.args.end(), args.begin(), args.end());
    call.env["HOME"] = t / "home";
    call.env["PATH"] = path.empty() ? gh.BinDir() + ":/usr/bin:/bin" : path;
    call.dir = repo + "/src/deep";
    return qiv::testing::RunQiv(call);
  }

  TempDir t;
  std::string repo;
  FakeGh gh{t / "gh"};
};

TEST_F(TrackCli, MalformedCallsPrintTheUsageAndExit2) {
  OptIn("Tracker: github-issues acme/widgets\n");
  struct Case {
    Args args;
    std::string msg;
  } cases[] = {
      {{}, "names a subcommand: next, idea, add, status, check"},
      {{"next", "now"}, "next takes no arguments, got 1"},
      {{"idea", "   "}, "idea takes one non-empty title (quote it), got 1 arguments"},
      {{"add", "0"}, "add: \"0\" is not an issue number"},
      {{"add", "abc"}, "add: \"abc\" is not an issue number"},
      {{"status", "12"}, "status takes an issue number and one of todo, in-progress, done, got 1 arguments"},
      {{"status", "12", "blocked"}, "status: \"blocked\" is not a state; use one of todo, in-progress, done"},
      {{"status", "-3", "done"}, "status: \"-3\" is not an issue number"},
      {{"move"}, "no such subcommand \"move\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    Output o = Track(c.args);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "qiv track: " + c.msg + "\n\n" + kUsage);
  }
  EXPECT_TRUE(gh.Calls().empty());

  Output help = Track({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, kUsage);
}

TEST_F(TrackCli, IssuesNextThroughGh) {
  OptIn("# me\r\n- Tracker: github-issues acme/widgets\r\n");
  gh.Reply(kLabels, kAllLabels);
  gh.Reply(kIssues, R"([
    {"number":4,"title":"Second","state":"OPEN","labels":[{"name":"p2"}],"blockedBy":{"nodes":[],"totalCount":0},"subIssuesSummary":{"total":0,"completed":0}},
    {"number":9,"title":"First","state":"OPEN","labels":[{"name":"p1"}],"blockedBy":{"nodes":[{"number":2,"state":"CLOSED"}],"totalCount":1},"subIssuesSummary":{"total":2,"completed":2}},
    {"number":3,"title":"Blocked","state":"OPEN","labels":[{"name":"p1"}],"blockedBy":{"nodes":[{"number":4,"state":"OPEN"}],"totalCount":1},"subIssuesSummary":{"total":0,"completed":0}},
    {"number":5,"title":"Unsorted","state":"OPEN","labels":[],"blockedBy":{"nodes":[],"totalCount":0},"subIssuesSummary":{"total":0,"completed":0}}
  ])");
  Output o = Track({"next"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "#9 P1 First\n#4 P2 Second\n#5 -- Unsorted\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(gh.Calls(), (Args{FakeGh::Key(kLabels), FakeGh::Key(kIssues)}));
}

TEST_F(TrackCli, IssuesIdeaAndStatus) {
  OptIn("Tracker: github-issues acme/widgets\n");
  Args create = {"issue", "create", "-R", "acme/widgets", "--title", "  Cache the  index", "--label",
                 "idea",  "--body", ""};
  gh.Reply(kLabels, kAllLabels);
  gh.Reply(create, "https://github.com/acme/widgets/issues/31\n");
  Output o = Track({"idea", "  Cache the  index"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "idea \"  Cache the  index\" is issue https://github.com/acme/widgets/issues/31, labelled idea\n");

  gh.Reply({"issue", "close", "31", "-R", "acme/widgets"}, "");
  o = Track({"status", "#31", "done"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "#31 is done in acme/widgets\n");
  EXPECT_EQ(gh.Calls(), (Args{FakeGh::Key(kLabels), FakeGh::Key(create),
                              FakeGh::Key({"issue", "close", "31", "-R", "acme/widgets"})}));
}

TEST_F(TrackCli, ProjectNextNotesSkippedItemsAndStatusMovesTheItem) {
  OptIn("* Tracker: github-project acme/7\n");
  Args view = {"project", "view", "7", "--owner", "acme", "--format", "json"};
  Args fields = {"project", "field-list", "7", "--owner", "acme", "--format", "json"};
  gh.Reply(view, R"({"id":"PVT_1","number":7,"title":"Roadmap"})");
  gh.Reply(fields, R"({"fields":[
    {"id":"F_s","name":"Status","type":"ProjectV2SingleSelectField","options":[{"id":"o_t","name":"Todo"},{"id":"o_p","name":"In Progress"},{"id":"o_d","name":"Done"}]},
    {"id":"F_p","name":"Priority","type":"ProjectV2SingleSelectField","options":[{"id":"p1","name":"P1"},{"id":"p2","name":"P2"},{"id":"p3","name":"P3"}]}],"totalCount":2})");
  gh.Reply(
      {"project", "item-list", "7", "--owner", "acme", "--format", "json", "--limit", "500", "--query", "-status:Done"},
      R"({"items":[
    {"id":"I1","title":"a","status":"Todo","priority":"P3","content":{"type":"Issue","number":1,"repository":"acme/widgets"}},
    {"id":"I2","title":"b","status":"Todo","priority":"P1","content":{"type":"Issue","number":2,"repository":"acme/other"}},
    {"id":"I3","title":"c","priority":"P1","content":{"type":"Issue","number":3,"repository":"acme/widgets"}}],"totalCount":3})");
  gh.Reply({"repo", "view", "--json", "nameWithOwner"}, R"({"nameWithOwner":"acme/widgets"})");
  gh.Reply({"issue", "list", "-R", "acme/widgets", "--state", "open", "--limit", "500", "--json",
            "number,title,state,labels,blockedBy,subIssuesSummary"},
           R"([{"number":1,"title":"One","state":"OPEN"},{"number":3,"title":"Three","state":"OPEN"}])");
  Output o = Track({"next"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "#3 P1 Three\n#1 P3 One\n");
  EXPECT_EQ(o.err, "qiv track: skipped 1 item(s) that are issues of another repository\n");

  gh.Reply(
      {"project", "item-list", "7", "--owner", "acme", "--format", "json", "--limit", "500"},
      R"({"items":[{"id":"I3","content":{"type":"Issue","number":3,"repository":"acme/widgets"}}],"totalCount":1})");
  Args edit = {
      "project", "item-edit", "--id", "I3", "--project-id", "PVT_1", "--field-id", "F_s", "--single-select-option-id",
      "o_p",     "--format",  "json"};
  gh.Reply(edit, "{}");
  o = Track({"status", "3", "in-progress"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "#3 is in-progress on project acme/7\n");
  EXPECT_EQ(gh.Calls().back(), FakeGh::Key(edit));
}

TEST_F(TrackCli, AddOnAnIssuesTrackerNeedsNoGh) {
  OptIn("Tracker: github-issues acme/widgets\n");
  Output o = Track({"add", "#12"}, t / "empty");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "#12 needs no adding: every issue of acme/widgets is on this tracker\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(TrackCli, GhMissingOrFailing) {
  OptIn("Tracker: github-issues acme/widgets\n");
  Output o = Track({"next"}, t / "empty");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "qiv track: " + tracker::ErrGHNotFound().message() + "\n");

  gh.Reply({"issue", "close", "404", "-R", "acme/widgets"}, "",
           "GraphQL: Could not resolve to an issue or pull request with the number of 404. (resource not found)\n", 1);
  o = Track({"status", "404", "done"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "qiv track: `gh issue close 404 -R acme/widgets`: GitHub has no such issue, or this gh login cannot see it "
            "(GraphQL: Could not resolve to an issue or pull request with the number of 404. (resource not found))\n");

  // A project whose setup is incomplete: the fix is printed, nothing is created.
  OptIn("Tracker: github-project acme/7\n");
  gh.Reply({"project", "view", "7", "--owner", "acme", "--format", "json"}, R"({"id":"PVT_1"})");
  gh.Reply(
      {"project", "field-list", "7", "--owner", "acme", "--format", "json"},
      R"({"fields":[{"id":"F_s","name":"Status","type":"ProjectV2SingleSelectField","options":[{"id":"a","name":"Todo"},{"id":"b","name":"In Progress"},{"id":"c","name":"Done"}]}]})");
  o = Track({"check"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err,
            "qiv track: project acme/7 is not set up: field Priority (P1, P2, P3) is missing; create it with `gh "
            "project field-create 7 --owner acme --name Priority --data-type SINGLE_SELECT --single-select-options "
            "\"P1,P2,P3\"`, or add the missing options to the field on the project's web page\n");
}

// Titles are anyone's text on a public repository, and gh's replies and
// errors are GitHub's: none reaches the terminal with a control character,
// and an error quotes only the start of a huge text.
TEST_F(TrackCli, OutsideTextIsShownWithoutControlCharactersAndCapped) {
  auto controlFree = [](const std::string& s) {
    for (unsigned char c : s)
      if ((c < 32 && c != '\n' && c != '\t') || c == 127) return false;
    return true;
  };
  OptIn("Tracker: github-issues acme/widgets\n");
  gh.Reply(kLabels, kAllLabels);
  gh.Reply(kIssues, R"([
    {"number":9,"title":"Copy \u001b]52;c;aGk=\u0007me\u001b[1A\u001b[2K","state":"OPEN","labels":[{"name":"p1"}],"blockedBy":{"nodes":[],"totalCount":0},"subIssuesSummary":{"total":0,"completed":0}},
    {"number":4,"title":"C1 \u009b2J\ttab","state":"OPEN","labels":[],"blockedBy":{"nodes":[],"totalCount":0},"subIssuesSummary":{"total":0,"completed":0}}
  ])");
  Output o = Track({"next"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "#9 P1 Copy ]52;c;aGk=me[1A[2K\n#4 -- C1 2Jtab\n");

  Args create = {"issue", "create", "-R", "acme/widgets", "--title", "x", "--label", "idea", "--body", ""};
  gh.Reply(kLabels, kAllLabels);
  gh.Reply(create, "https://github.com/acme/widgets/issues/31\x1b[2K\x07\n");
  o = Track({"idea", "x"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "idea \"x\" is issue https://github.com/acme/widgets/issues/31[2K, labelled idea\n");

  // gh failing with a whole issue body in its error, and a reply cut inside a string.
  std::string body(1100000, 'b');
  gh.Reply({"issue", "close", "5", "-R", "acme/widgets"}, "",
           "\x1b]52;c;aGk=\x07"
           "failed: " +
               body + "\n",
           1);
  o = Track({"status", "5", "done"});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(controlFree(o.err));
  EXPECT_LT(o.err.size(), 1000u) << o.err.size();
  EXPECT_EQ(o.err.rfind("qiv track: `gh issue close 5 -R acme/widgets` failed: ]52;c;aGk=failed: bbb", 0), 0u);
  EXPECT_NE(o.err.find("b…\n"), std::string::npos);

  gh.Reply({"issue", "view", "6", "-R", "acme/widgets", "--json", "state"}, "{\"state\":\"\x1b[2K" + body);
  o = Track({"status", "6", "todo"});
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(controlFree(o.err));
  EXPECT_LT(o.err.size(), 1000u) << o.err.size();
  EXPECT_EQ(o.err.rfind("qiv track: could not read the reply of `gh issue view 6 -R acme/widgets --json state` (", 0),
            0u)
      << o.err.substr(0, 300);
}

TEST_F(TrackCli, WithoutAUsableOptInLineEverySubcommandExits1) {
  const std::string local = repo + "/CLAUDE.local.md";
  const std::string forms = R"("Tracker: github-project <owner>/<number>" or "Tracker: github-issues <owner>/<repo>")";
  struct Case {
    const char* name;
    std::string localText, committedText;  // "-": no such file
    std::string err;
  } cases[] = {
      {"line only in CLAUDE.md", "-", "- Tracker: github-issues acme/widgets\n",
       "tracker not enabled: no Tracker: line in " + local + "; add one — " + forms +
           "; the Tracker: line in CLAUDE.md is ignored because that file is committed — move it to CLAUDE.local.md"},
      {"no line anywhere", "just notes\n", "-",
       "tracker not enabled: no Tracker: line in " + local + "; add one — " + forms},
      {"two lines", "Tracker: github-issues a/b\nTracker: github-project a/1\n", "-",
       local + " has 2 Tracker: lines (\"Tracker: github-issues a/b\", \"Tracker: github-project a/1\"); keep one"},
      {"malformed", "Tracker: github-project acme/07\n", "-",
       "\"Tracker: github-project acme/07\" in " + local +
           " is malformed; write \"Tracker: github-project <owner>/<number>\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(local.c_str());
    ::unlink((repo + "/CLAUDE.md").c_str());
    if (c.localText != "-") WriteFile(local, c.localText);
    if (c.committedText != "-") WriteFile(repo + "/CLAUDE.md", c.committedText);
    for (const Args& args :
         {Args{"next"}, Args{"idea", "x"}, Args{"add", "1"}, Args{"status", "1", "done"}, Args{"check"}}) {
      Output o = Track(args);
      EXPECT_EQ(o.code, 1) << args[0];
      EXPECT_EQ(o.out, "") << args[0];
      EXPECT_EQ(o.err, "qiv track: " + c.err + "\n") << args[0];
    }
  }
  EXPECT_TRUE(gh.Calls().empty());
}

TEST_F(TrackCli, OutsideARepositoryOrWithoutAWorkingFolder) {
  ASSERT_FALSE(MkdirAll(t / "plain", 0755));
  QivCall call;
  call.args = {"track", "next"};
  call.env["HOME"] = t / "home";
  call.env["PATH"] = gh.BinDir() + ":/usr/bin:/bin";
  call.dir = t / "plain";
  Output o = qiv::testing::RunQiv(call);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "qiv track: " + (t / "plain") +
                       " is not inside a git repository, so there is no CLAUDE.local.md to read the Tracker: line "
                       "from\n");

  // The folder it was started in is gone by the time it looks.
  ASSERT_FALSE(MkdirAll(t / "gone", 0755));
  RunSpec spec;
  spec.argv = {"/bin/sh", "-c",       "cd \"$1\" && rmdir \"$1\" && exec \"$2\" track next",
               "sh",      t / "gone", qiv::testing::QivBinary()};
  spec.timeout = Duration::Seconds(30);
  RunResult r = RunProcess(spec);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qiv track: could not read the working directory (getwd: no such file or directory)\n");
}

}  // namespace
}  // namespace qiv
