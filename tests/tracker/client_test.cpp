// The tracker's flows against a scripted gh: exact argument lists, replies
// shaped like gh's own, and the messages that come out.
#include "tracker/client.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "fake_gh_script.h"
#include "tracker/track.h"

namespace qiv::tracker {
namespace {

using testing::Answer;
using testing::Exchange;
using testing::Fail;
using testing::ScriptedRunner;

using Args = std::vector<std::string>;

// An issues tracker on acme/widgets; the -R argument in the issue and label calls is built as
// Owner/Repo.
Config issuesConfig() {
  Config c;
  c.Kind = Kind::kIssues;
  c.Owner = "acme";
  c.Repo = "widgets";
  return c;
}

// A project tracker for project 7 of acme, with no repository: flows that need one ask gh for it
// with kRepo.
Config projectConfig() {
  Config c;
  c.Kind = Kind::kProject;
  c.Owner = "acme";
  c.Number = 7;
  return c;
}

// ---- argument lists --------------------------------------------------------

const Args kLabels = {"label", "list", "-R", "acme/widgets", "--limit", "500", "--json", "name"};
const Args kView = {"project", "view", "7", "--owner", "acme", "--format", "json"};
const Args kFields = {"project", "field-list", "7", "--owner", "acme", "--format", "json"};
// Names no repository, so gh resolves it from the working folder; an empty nameWithOwner in reply
// is an error in the GhFailures cases.
const Args kRepo = {"repo", "view", "--json", "nameWithOwner"};

Args issueList(const std::string& repo) {
  return {"issue", "list",    "-R",  repo,     "--state",
          "open",  "--limit", "500", "--json", "number,title,state,labels,blockedBy,subIssuesSummary"};
}

// The query is only passed when not empty: itemList("-status:Done") is what next reads,
// itemList("") is the whole board read by add and status.
Args itemList(const std::string& query) {
  Args a = {"project", "item-list", "7", "--owner", "acme", "--format", "json", "--limit", "500"};
  if (!query.empty()) {
    a.push_back("--query");
    a.push_back(query);
  }
  return a;
}

// ---- replies shaped like gh's ----------------------------------------------

std::string labelsReply(const std::vector<std::string>& names) {
  Json a = Json::array();
  for (const auto& n : names) a.push_back({{"name", n}, {"color", "ededed"}, {"description", ""}});
  return a.dump();
}

// The labels the issue tracker needs, plus bug, which it never asks for: a repository lacking bug
// is not reported missing below.
const std::vector<std::string> kAllLabels = {"bug", "p1", "p2", "p3", "idea", "in-progress"};

// Members have defaults so a brace list can stop early: {21, "Polish the docs"} is an open issue
// with no labels, blockers or sub-issues.
struct IssueSpec {
  int64_t number;
  std::string title;
  std::vector<std::string> labels = {};
  std::vector<std::pair<int64_t, std::string>> blockers = {};
  // Set above the listed count to fake a blocker list that gh cut short, as {5, ..., {{1,
  // "CLOSED"}}, 101} does.
  int64_t blockerTotal = -1;  // -1: as many as listed
  int64_t subTotal = 0, subDone = 0;
  std::string state = "OPEN";
};

Json issueJson(const IssueSpec& s) {
  Json labels = Json::array(), nodes = Json::array();
  for (const auto& l : s.labels) labels.push_back({{"id", "LA_" + l}, {"name", l}, {"color", "ededed"}});
  for (const auto& [n, st] : s.blockers)
    nodes.push_back({{"number", n}, {"state", st}, {"title", "blocker"}, {"url", "https://github.com/x"}});
  // Example: two listed blockers and blockerTotal -1 give totalCount 2.
  int64_t total = s.blockerTotal < 0 ? static_cast<int64_t>(s.blockers.size()) : s.blockerTotal;
  return {{"number", s.number},
          {"title", s.title},
          {"state", s.state},
          {"labels", labels},
          {"blockedBy", {{"nodes", nodes}, {"totalCount", total}}},
          {"subIssuesSummary", {{"total", s.subTotal}, {"completed", s.subDone}, {"percentCompleted", 0}}}};
}

std::string issuesReply(const std::vector<IssueSpec>& specs) {
  Json a = Json::array();
  for (const auto& s : specs) a.push_back(issueJson(s));
  return a.dump();
}

// Its id PVT_kwDOA is what a status edit passes as --project-id.
const std::string kProjectReply =
    R"({"closed":false,"fields":{"totalCount":4},"id":"PVT_kwDOA","items":{"totalCount":6},"number":7,)"
    R"("owner":{"login":"acme","type":"Organization"},"public":false,"title":"Roadmap",)"
    R"("url":"https://github.com/orgs/acme/projects/7"})";

// Option ids are the field id, an underscore and the option name: option "In Progress" of
// PVTSSF_status gets the id "PVTSSF_status_In Progress", which the status test expects in
// item-edit.
Json selectField(const std::string& id, const std::string& name, const std::vector<std::string>& options) {
  Json opts = Json::array();
  for (const auto& o : options) opts.push_back({{"id", id + "_" + o}, {"name", o}});
  return {{"id", id}, {"name", name}, {"type", "ProjectV2SingleSelectField"}, {"options", opts}};
}

// A plain Title field always comes first, and totalCount counts it along with the fields given.
std::string fieldsReply(const std::vector<Json>& fields) {
  Json f = Json::array();
  f.push_back({{"id", "PVTF_title"}, {"name", "Title"}, {"type", "ProjectV2Field"}});
  for (const auto& x : fields) f.push_back(x);
  return Json{{"fields", f}, {"totalCount", f.size()}}.dump();
}

const std::string kGoodFields = fieldsReply({selectField("PVTSSF_status", "Status", {"Todo", "In Progress", "Done"}),
                                             selectField("PVTSSF_prio", "Priority", {"P1", "P2", "P3"})});

// The repository appears as a URL on the item and as owner/name in its content; an empty status or
// priority leaves that member out, so the item has no value for the field.
Json issueItem(const std::string& id, int64_t n, const std::string& repo, const std::string& status,
               const std::string& priority) {
  Json item = {{"id", id},
               {"title", "item " + std::to_string(n)},
               {"repository", "https://github.com/" + repo},
               {"content",
                {{"type", "Issue"},
                 {"number", n},
                 {"repository", repo},
                 {"title", "item " + std::to_string(n)},
                 {"url", "https://github.com/" + repo + "/issues/" + std::to_string(n)}}}};
  if (!status.empty()) item["status"] = status;
  if (!priority.empty()) item["priority"] = priority;
  return item;
}

// A total of -1 means as many as listed; a larger total fakes a board holding more than one read
// returned.
std::string itemsReply(const std::vector<Json>& items, int64_t total = -1) {
  return Json{{"items", items}, {"totalCount", total < 0 ? static_cast<int64_t>(items.size()) : total}}.dump();
}

struct Outcome {
  Error err;
  std::string out, notes;
};

// Parses args as the command line would, runs them on a Client over the scripted gh, and keeps the
// error, standard output and notes apart.
Outcome track(ScriptedRunner& gh, const Config& cfg, const Args& args) {
  auto req = ParseTrackArgs(args);
  EXPECT_TRUE(req.ok()) << req.error().message();
  Client c(gh, cfg);
  Outcome r;
  r.err = TrackOn(Context{}, c, *req, r.out, r.notes);
  return r;
}

// ---- issues tracker --------------------------------------------------------

TEST(IssuesTracker, NextRanksTheWorkableOpenIssues) {
  // Trace of the ranking: #9 is an idea and #11 in progress, #30 has an open blocker, #32 has one
  // of three sub-issues done, and #21 has no priority label, so all five are left out; #31 stays
  // because its only blocker is closed and both sub-issues are done.
  ScriptedRunner gh({
      {kLabels, Answer(labelsReply(kAllLabels))},
      {issueList("acme/widgets"), Answer(issuesReply({
                                      {21, "Polish the docs"},
                                      {14, "Fix the login", {"bug", "p2"}},
                                      {9, "Raw thought", {"idea", "p1"}},
                                      {11, "Being done", {"in-progress", "p1"}},
                                      {30, "Blocked by open work", {"p1"}, {{14, "OPEN"}}},
                                      {31, "Blocker closed, subs done", {"p1"}, {{2, "CLOSED"}}, -1, 2, 2},
                                      {32, "Subs pending", {"p1"}, {}, -1, 3, 1},
                                      {8, "Urgent", {"p3", "p1"}},
                                      {40, "Later", {"p3"}},
                                      {41, "Later still", {"p3"}},
                                  }))},
  });
  Outcome r = track(gh, issuesConfig(), {"next"});
  ASSERT_FALSE(r.err) << r.err.message();
  // #8 carries p3 and p1 and ranks as P1, the higher one; it comes before #31 though listed after
  // it.
  EXPECT_EQ(r.out,
            "#8 P1 Urgent\n"
            "#31 P1 Blocker closed, subs done\n"
            "#14 P2 Fix the login\n"
            "#40 P3 Later\n"
            "#41 P3 Later still\n");
  EXPECT_EQ(r.notes, "");
}

TEST(IssuesTracker, NextWithNothingWorkablePrintsNothing) {
  ScriptedRunner gh({{kLabels, Answer(labelsReply(kAllLabels))},
                     {issueList("acme/widgets"), Answer(issuesReply({{3, "Idea", {"idea"}}}))}});
  Outcome r = track(gh, issuesConfig(), {"next"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "");
}

// The one listed blocker is closed, yet 101 are counted, so the flow fails instead of calling #5
// workable.
TEST(IssuesTracker, NextStopsWhenBlockersWereCutShort) {
  ScriptedRunner gh({{kLabels, Answer(labelsReply(kAllLabels))},
                     {issueList("acme/widgets"), Answer(issuesReply({{5, "Busy", {}, {{1, "CLOSED"}}, 101}}))}});
  Outcome r = track(gh, issuesConfig(), {"next"});
  EXPECT_EQ(r.err.message(),
            "issue #5 is blocked by 101 issues but gh returned 1, so whether it is workable cannot be told");
  EXPECT_EQ(r.out, "");
}

// Each command checks only the labels it uses, and names are matched exactly: in the second case
// "Idea" does not stand for idea, and the missing p3 is not mentioned because idea needs no p3.
TEST(IssuesTracker, MissingLabelsNameTheCommandsThatCreateThem) {
  {
    ScriptedRunner gh({{kLabels, Answer(labelsReply({"p1", "p2", "idea"}))}});
    Outcome r = track(gh, issuesConfig(), {"next"});
    // Several missing labels are named in the order the tracker needs them, with one create
    // command each.
    EXPECT_EQ(r.err.message(),
              "acme/widgets lacks labels p3, in-progress; create them with `gh label create p3 -R acme/widgets`, "
              "`gh label create in-progress -R acme/widgets`");
  }
  {
    ScriptedRunner gh({{kLabels, Answer(labelsReply({"p1", "P3", "Idea"}))}});
    Outcome r = track(gh, issuesConfig(), {"idea", "Try it"});
    EXPECT_EQ(r.err.message(), "acme/widgets lacks label idea; create it with `gh label create idea -R acme/widgets`");
  }
  {
    ScriptedRunner gh({{kLabels, Answer(labelsReply({"p1", "p2", "p3", "idea"}))}});
    Outcome r = track(gh, issuesConfig(), {"status", "4", "in-progress"});
    EXPECT_EQ(r.err.message(),
              "acme/widgets lacks label in-progress; create it with `gh label create in-progress -R acme/widgets`");
  }
}

TEST(IssuesTracker, IdeaFilesAnIssueWithTheTitleAsTyped) {
  ScriptedRunner gh(
      {{kLabels, Answer(labelsReply(kAllLabels))},
       {{"issue", "create", "-R", "acme/widgets", "--title", " Try \"quotes\" ", "--label", "idea", "--body", ""},
        Answer("https://github.com/acme/widgets/issues/77\n")}});
  // The title is passed to gh byte for byte, spaces and quotes included, with an empty --body; the
  // output quotes it with its inner quotes escaped.
  Outcome r = track(gh, issuesConfig(), {"idea", " Try \"quotes\" "});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "idea \" Try \\\"quotes\\\" \" is issue https://github.com/acme/widgets/issues/77, labelled idea\n");

  // A reply holding only blanks carries no URL and is an error.
  ScriptedRunner silent(
      {{kLabels, Answer(labelsReply(kAllLabels))},
       {{"issue", "create", "-R", "acme/widgets", "--title", "x", "--label", "idea", "--body", ""}, Answer(" \n")}});
  r = track(silent, issuesConfig(), {"idea", "x"});
  EXPECT_EQ(r.err.message(), "`gh issue create` answered without the new issue's URL");
}

TEST(IssuesTracker, StatusMovesBetweenStates) {
  struct Case {
    const char* name;
    Args args;
    std::vector<Exchange> script;
    std::string out;
  } cases[] = {
      {"done closes and keeps the label",
       {"status", "#12", "done"},
       {{{"issue", "close", "12", "-R", "acme/widgets"}, Answer("")}},
       "#12 is done in acme/widgets\n"},
      {"todo reopens a closed issue",
       {"status", "12", "todo"},
       {{kLabels, Answer(labelsReply(kAllLabels))},
        {{"issue", "view", "12", "-R", "acme/widgets", "--json", "state"}, Answer(R"({"state":"CLOSED"})")},
        {{"issue", "reopen", "12", "-R", "acme/widgets"}, Answer("")},
        {{"issue", "edit", "12", "-R", "acme/widgets", "--remove-label", "in-progress"}, Answer("")}},
       "#12 is todo in acme/widgets\n"},
      {"todo leaves an open issue open",
       {"status", "12", "todo"},
       {{kLabels, Answer(labelsReply(kAllLabels))},
        {{"issue", "view", "12", "-R", "acme/widgets", "--json", "state"}, Answer(R"({"state":"open"})")},
        {{"issue", "edit", "12", "-R", "acme/widgets", "--remove-label", "in-progress"}, Answer("")}},
       "#12 is todo in acme/widgets\n"},
      {"in-progress adds the label",
       {"status", "12", "in-progress"},
       {{kLabels, Answer(labelsReply(kAllLabels))},
        {{"issue", "edit", "12", "-R", "acme/widgets", "--add-label", "in-progress"}, Answer("")}},
       "#12 is in-progress in acme/widgets\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner gh(c.script);
    Outcome r = track(gh, issuesConfig(), c.args);
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.out, c.out);
  }

  // No gh exchange is scripted: the state is checked by IssuesStatus itself.
  ScriptedRunner none({});
  Client client(none, issuesConfig());
  EXPECT_EQ(client.IssuesStatus(Context{}, 12, "blocked").message(),
            R"("blocked" is not a state; use todo, in-progress or done)");
}

// Every issue of the repository counts as on an issues tracker, so add has nothing to do and
// gh.calls stays empty.
TEST(IssuesTracker, AddCallsNoGh) {
  ScriptedRunner gh({});
  Outcome r = track(gh, issuesConfig(), {"add", "#5"});
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.out, "#5 needs no adding: every issue of acme/widgets is on this tracker\n");
  EXPECT_TRUE(gh.calls.empty());
}

TEST(IssuesTracker, CheckProbesTheRepositoryThenTheLabels) {
  ScriptedRunner gh(
      {{{"repo", "view", "acme/widgets", "--json", "nameWithOwner"}, Answer(R"({"nameWithOwner":"acme/widgets"})")},
       {kLabels, Answer(labelsReply(kAllLabels))}});
  Outcome r = track(gh, issuesConfig(), {"check"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "repo acme/widgets is set up: the p1, p2, p3, idea and in-progress labels are present\n");

  // When the repository probe fails, gh's own text follows the explanation in parentheses, and the
  // labels are not read.
  ScriptedRunner gone(
      {{{"repo", "view", "acme/widgets", "--json", "nameWithOwner"},
        Fail("GraphQL: Could not resolve to a Repository with the name 'acme/widgets'. (repository)")}});
  r = track(gone, issuesConfig(), {"check"});
  EXPECT_EQ(r.err.message(),
            "`gh repo view acme/widgets --json nameWithOwner`: the repository does not exist, or this gh login "
            "cannot see it (GraphQL: Could not resolve to a Repository with the name 'acme/widgets'. (repository))");
}

// ---- project tracker -------------------------------------------------------

TEST(ProjectTracker, CheckReportsMissingFieldsAndOptionsWithTheFix) {
  const std::string createPriority =
      "; create it with `gh project field-create 7 --owner acme --name Priority --data-type SINGLE_SELECT "
      "--single-select-options \"P1,P2,P3\"`, or add the missing options to the field on the project's web page";
  // Status gets a different fix from Priority: it is restored on the web page, not created.
  const std::string restoreStatus = "; restore it on the project's web page — every project starts with it";
  Json textPriority = {{"id", "PVTF_p"}, {"name", "Priority"}, {"type", "ProjectV2Field"}};
  Json blankOption = selectField("PVTSSF_prio", "Priority", {"P1", "P2", "P3"});
  // The second option, P2, loses its id, and an option without an id counts as missing.
  blankOption["options"][1]["id"] = "";
  struct Case {
    const char* name;
    std::string fields;
    std::string err;  // empty: set up
  } cases[] = {
      {"complete", kGoodFields, ""},
      {"no priority field", fieldsReply({selectField("S", "Status", {"Todo", "In Progress", "Done"})}),
       "project acme/7 is not set up: field Priority (P1, P2, P3) is missing" + createPriority},
      {"priority of the wrong type, status short of options",
       fieldsReply({selectField("S", "Status", {"Todo"}), textPriority}),
       "project acme/7 is not set up: field Priority is a ProjectV2Field, not a single select" + createPriority +
           "; field Status lacks option In Progress, Done" + restoreStatus},
      {"an option without an id is missing",
       fieldsReply({selectField("S", "Status", {"Todo", "In Progress", "Done"}), blankOption}),
       "project acme/7 is not set up: field Priority lacks option P2" + createPriority},
      {"no status field", fieldsReply({selectField("P", "Priority", {"P1", "P2", "P3", "P4"})}),
       "project acme/7 is not set up: field Status (Todo, In Progress, Done) is missing" + restoreStatus},
  };
  // Each case answers the project view and the field list; the last case shows an extra option
  // such as P4 is accepted, and in the third a Priority problem is named before a Status one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner gh({{kView, Answer(kProjectReply)}, {kFields, Answer(c.fields)}});
    Outcome r = track(gh, projectConfig(), {"check"});
    if (c.err.empty()) {
      ASSERT_FALSE(r.err) << r.err.message();
      EXPECT_EQ(r.out, "project acme/7 is set up: Status and Priority fields present\n");
    } else {
      EXPECT_EQ(r.err.message(), c.err);
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(ProjectTracker, NextRanksThisRepositorysTodoIssuesAndCountsOthers) {
  Json draft = {{"id", "PVTI_d"},
                {"title", "A draft"},
                {"status", "Todo"},
                {"content", {{"type", "DraftIssue"}, {"title", "A draft"}, {"body", ""}}}};
  Json pr = issueItem("PVTI_pr", 50, "acme/widgets", "Todo", "P1");
  pr["content"]["type"] = "PullRequest";
  // Trace: the draft and the pull request are dropped without being counted, #11 and #17 are of
  // other repositories, #13 is in progress, #14 is not among the open issues and #15 has an open
  // blocker; #12 has no status, which counts as to do.
  std::vector<Json> items = {
      issueItem("PVTI_0", 10, "acme/widgets", "Todo", "P2"),
      draft,
      issueItem("PVTI_2", 11, "acme/gadgets", "Todo", "P1"),         // another repository: skipped
      issueItem("PVTI_3", 12, "Acme/Widgets", "", ""),               // same repository, any case
      issueItem("PVTI_4", 13, "acme/widgets", "In Progress", "P1"),  // not to do
      pr,
      issueItem("PVTI_6", 14, "acme/widgets", "Todo", "P1"),  // not among the open issues
      issueItem("PVTI_7", 15, "acme/widgets", "Todo", "P1"),  // blocked
      issueItem("PVTI_8", 16, "acme/widgets", "Todo", "P2"),
      issueItem("PVTI_9", 17, "ACME/gadgets", "Backlog", ""),  // another repository, whatever its status
      issueItem("PVTI_10", 18, "acme/widgets", "Todo", "P1"),
  };
  ScriptedRunner gh({
      {kView, Answer(kProjectReply)},
      {kFields, Answer(kGoodFields)},
      {itemList("-status:Done"), Answer(itemsReply(items))},
      {kRepo, Answer(R"({"nameWithOwner":"acme/widgets"})")},
      {issueList("acme/widgets"), Answer(issuesReply({{10, "Ten"},
                                                      {12, "Twelve", {"p1"}},
                                                      {13, "Thirteen"},
                                                      {15, "Fifteen", {}, {{10, "OPEN"}}},
                                                      {16, "Sixteen"},
                                                      {18, "Eighteen"}}))},
  });
  Outcome r = track(gh, projectConfig(), {"next"});
  ASSERT_FALSE(r.err) << r.err.message();
  // The item's Priority counts, not the issue's labels; ties keep the board's order.
  EXPECT_EQ(r.out,
            "#18 P1 Eighteen\n"
            "#10 P2 Ten\n"
            "#16 P2 Sixteen\n"
            "#12 -- Twelve\n");
  // The count of 2 is #11 and #17; the draft and the pull request are not counted.
  EXPECT_EQ(r.notes, "qiv track: skipped 2 item(s) that are issues of another repository\n");
}

// On a project an idea is a draft item, so no label or repository is read.
TEST(ProjectTracker, IdeaIsADraftItem) {
  ScriptedRunner gh({{{"project", "item-create", "7", "--owner", "acme", "--title", "Faster start", "--format", "json"},
                      Answer(R"({"id":"PVTI_new","title":"Faster start","body":"","type":"DraftIssue"})")}});
  Outcome r = track(gh, projectConfig(), {"idea", "Faster start"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "idea \"Faster start\" is a draft item on project acme/7\n");

  ScriptedRunner noId(
      {{{"project", "item-create", "7", "--owner", "acme", "--title", "x", "--format", "json"}, Answer("{}")}});
  r = track(noId, projectConfig(), {"idea", "x"});
  EXPECT_EQ(r.err.message(), "`gh project item-create` answered without an item id");
}

// The board is read whole, and the repository from gh repo view is matched without regard to case:
// #9 of ACME/widgets is already there.
TEST(ProjectTracker, AddPutsTheIssueOnOnlyWhenItIsNotThere) {
  const std::string items =
      itemsReply({issueItem("PVTI_a", 12, "acme/gadgets", "Todo", ""), issueItem("PVTI_b", 9, "ACME/widgets", "", "")});
  {
    ScriptedRunner gh({{kView, Answer(kProjectReply)},
                       {kRepo, Answer(R"({"nameWithOwner":"acme/widgets"})")},
                       {itemList(""), Answer(items)}});
    Outcome r = track(gh, projectConfig(), {"add", "9"});
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.out, "#9 is already on project acme/7\n");
  }
  {
    // #12 is there, but as an issue of another repository.
    ScriptedRunner gh({{kView, Answer(kProjectReply)},
                       {kRepo, Answer(R"({"nameWithOwner":"acme/widgets"})")},
                       {itemList(""), Answer(items)},
                       {{"project", "item-add", "7", "--owner", "acme", "--url",
                         "https://github.com/acme/widgets/issues/12", "--format", "json"},
                        Answer(R"({"id":"PVTI_c"})")}});
    // No item of acme/widgets has number 12, so item-add gets the issue's URL built from that
    // repository and the number.
    Outcome r = track(gh, projectConfig(), {"add", "#12"});
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.out, "#12 added to project acme/7\n");
  }
}

TEST(ProjectTracker, StatusEditsTheItemWithTheLastStatusField) {
  // An older field of the same name comes first; the last one is used.
  const std::string fields = fieldsReply({selectField("PVTSSF_old", "Status", {"Todo", "In Progress", "Done"}),
                                          selectField("PVTSSF_prio", "Priority", {"P1", "P2", "P3"}),
                                          selectField("PVTSSF_status", "Status", {"Todo", "In Progress", "Done"})});
  const std::string items = itemsReply({issueItem("PVTI_x", 12, "acme/widgets", "Todo", "P1")});
  // The edit uses the last Status field's id, PVTSSF_status, not PVTSSF_old.
  ScriptedRunner gh({{kView, Answer(kProjectReply)},
                     {kFields, Answer(fields)},
                     {kRepo, Answer(R"({"nameWithOwner":"acme/widgets"})")},
                     {itemList(""), Answer(items)},
                     {{"project", "item-edit", "--id", "PVTI_x", "--project-id", "PVT_kwDOA", "--field-id",
                       "PVTSSF_status", "--single-select-option-id", "PVTSSF_status_In Progress", "--format", "json"},
                      Answer("{}")}});
  Outcome r = track(gh, projectConfig(), {"status", "12", "in-progress"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.out, "#12 is in-progress on project acme/7\n");

  ScriptedRunner absent({{kView, Answer(kProjectReply)},
                         {kFields, Answer(kGoodFields)},
                         {kRepo, Answer(R"({"nameWithOwner":"acme/widgets"})")},
                         {itemList(""), Answer(items)}});
  // #13 is not among the board's items, so no edit is made and the message names the command that
  // adds it.
  r = track(absent, projectConfig(), {"status", "13", "done"});
  EXPECT_EQ(r.err.message(),
            "issue #13 of acme/widgets is not on project acme/7; put it there with `qiv track add 13`");

  ScriptedRunner none({});
  Client client(none, projectConfig());
  EXPECT_EQ(client.ProjectStatus(Context{}, 12, "blocked").message(),
            R"("blocked" is not a state; use todo, in-progress or done)");
}

// ---- reads that would be cut short -----------------------------------------

TEST(ReadLimits, FullListsFailInsteadOfActing) {
  std::vector<std::string> many;
  // Labels and open issues come with no total, so a read that reaches the 500 limit is taken as
  // possibly cut short and the flow fails.
  for (int i = 0; i < 500; i++) many.push_back("label-" + std::to_string(i));
  {
    ScriptedRunner gh({{kLabels, Answer(labelsReply(many))}});
    EXPECT_EQ(track(gh, issuesConfig(), {"next"}).err.message(),
              "acme/widgets has 500 or more labels, as many as the 500 one read takes");
  }
  {
    std::vector<IssueSpec> issues;
    for (int i = 1; i <= 500; i++) issues.push_back({i, "t"});
    ScriptedRunner gh(
        {{kLabels, Answer(labelsReply(kAllLabels))}, {issueList("acme/widgets"), Answer(issuesReply(issues))}});
    EXPECT_EQ(track(gh, issuesConfig(), {"next"}).err.message(),
              "acme/widgets has 500 or more open issues, as many as the 500 one read takes; close or narrow them so "
              "the list fits");
  }
  {
    std::vector<Json> items;
    for (int i = 0; i < 500; i++)
      items.push_back(issueItem("I" + std::to_string(i), i + 1, "acme/widgets", "Todo", ""));
    // Items carry totalCount: 501 against 500 read is a short read, while 500 against 500 in the
    // next block is a whole list.
    ScriptedRunner gh({{kView, Answer(kProjectReply)},
                       {kFields, Answer(kGoodFields)},
                       {itemList("-status:Done"), Answer(itemsReply(items, 501))}});
    EXPECT_EQ(track(gh, projectConfig(), {"next"}).err.message(),
              "project acme/7 holds 501 items matching \"-status:Done\", more than the 500 one read takes; archive "
              "finished items on the project so the rest fit");
  }
  {
    // Exactly 500 items, all of them read: that is a whole list.
    std::vector<Json> items;
    for (int i = 0; i < 500; i++) items.push_back(issueItem("I" + std::to_string(i), i + 1, "acme/other", "Todo", ""));
    ScriptedRunner gh({{kView, Answer(kProjectReply)},
                       {kFields, Answer(kGoodFields)},
                       {itemList("-status:Done"), Answer(itemsReply(items, 500))},
                       {kRepo, Answer(R"({"nameWithOwner":"acme/widgets"})")},
                       {issueList("acme/widgets"), Answer("[]")}});
    Outcome r = track(gh, projectConfig(), {"next"});
    ASSERT_FALSE(r.err) << r.err.message();
    // All 500 items are of acme/other, so each is skipped and counted, and no issue is ranked.
    EXPECT_EQ(r.notes, "qiv track: skipped 500 item(s) that are issues of another repository\n");
  }
}

// ---- failures of gh itself -------------------------------------------------

TEST(GhFailures, UnexpectedRepliesAndBareErrors) {
  struct Case {
    const char* name;
    Config cfg;
    std::vector<Exchange> script;
    Args args;
    std::string err;
  } cases[] = {
      {"no standard error: the error's own text",
       projectConfig(),
       {{kView, {"", "  \n", Error("signal: segmentation fault")}}},
       {"check"},
       "`gh project view 7 --owner acme --format json` failed: signal: segmentation fault"},
      {"a reply that is not JSON",
       projectConfig(),
       {{kView, Answer("Roadmap\n")}},
       {"check"},
       "could not read the reply of `gh project view 7 --owner acme --format json` (invalid JSON at byte 0: "
       "unexpected character)"},
      {"a member of the wrong type",
       projectConfig(),
       {{kView, Answer(kProjectReply)}, {kFields, Answer(R"({"fields":[{"id":"F","name":"Status","options":{}}]})")}},
       {"check"},
       "could not read the reply of `gh project field-list 7 --owner acme --format json` (fields[0].options is an "
       "object, not an array)"},
      {"a project without an id",
       projectConfig(),
       {{kView, Answer(R"({"number":7,"title":"Roadmap"})")}},
       {"check"},
       "`gh project view` answered for acme/7 without a project id"},
      {"no repository for the working folder",
       projectConfig(),
       {{kView, Answer(kProjectReply)}, {kRepo, Answer(R"({"nameWithOwner":""})")}},
       {"add", "3"},
       "`gh repo view` named no repository for the working directory"},
      {"labels that are not a list",
       issuesConfig(),
       {{kLabels, Answer(R"({"name":"p1"})")}},
       {"next"},
       "could not read the reply of `gh label list -R acme/widgets --limit 500 --json name` (the reply is an object, "
       "not an array)"},
  };
  // In every case the flow fails before printing anything.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner gh(c.script);
    Outcome r = track(gh, c.cfg, c.args);
    EXPECT_EQ(r.err.message(), c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(GhFailures, NotFoundPassesThroughUnchanged) {
  // The exchange fails with ErrGHNotFound itself; the flow returns it as is, so Is still matches
  // and the message is unchanged.
  ScriptedRunner gh({{kLabels, {"", "", ErrGHNotFound()}}});
  Outcome r = track(gh, issuesConfig(), {"next"});
  EXPECT_TRUE(Is(r.err, ErrGHNotFound()));
  EXPECT_EQ(r.err.message(), ErrGHNotFound().message());
}

TEST(Replies, NullsAndUnknownMembersReadAsEmpty) {
  // Null members read as empty values and unknown members such as "extra" are ignored; a whole
  // reply of null decodes without error.
  auto issues = DecodeIssues(
      R"([{"number":3,"title":null,"state":"OPEN","labels":null,"blockedBy":null,"subIssuesSummary":{"total":1,"completed":0},"extra":[1,2]}])");
  ASSERT_TRUE(issues.ok()) << issues.error().message();
  ASSERT_EQ(issues->size(), 1u);
  EXPECT_EQ((*issues)[0].title, "");
  EXPECT_EQ((*issues)[0].subIssuesTotal, 1);
  EXPECT_TRUE(DecodeIssues("null").ok());

  auto frac = DecodeIssues(R"([{"number":3.5}])");
  ASSERT_FALSE(frac.ok());
  EXPECT_EQ(frac.error().message(), "[0].number is a number, not an integer");
  // 18446744073709551615 is 2^64 - 1, past the largest int64_t, so it is refused like the fraction
  // 3.5.
  auto huge = DecodeItemList(R"({"items":[],"totalCount":18446744073709551615})");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().message(), "totalCount is a number, not an integer");
}

}  // namespace
}  // namespace qiv::tracker
