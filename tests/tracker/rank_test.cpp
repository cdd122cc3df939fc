/*
 * Tests the issue-tracker layer. Rank orders candidates by priority and then a secondary key, up
 * to a limit. Workable decides from blockers and sub-issues whether an issue can be taken.
 * NextFromIssues turns open issues into ranked candidates. Format and PrintNext render candidates.
 * IssueNumber and ParseTrackArgs check what the user typed. The helpers build Issue values and
 * reduce Candidate lists to plain number vectors, so each expectation is one literal. The error
 * cases compare exact message text, so changing the library's wording breaks these tests.
 */
#include "tracker/rank.h"

#include <gtest/gtest.h>

#include "tracker/track.h"

namespace qiv::tracker {
namespace {

// Builds a minimal Issue. The title comes from the number (issue(7) gives "issue 7"), and the
// state defaults to "OPEN", so only closed issues need the third argument.
Issue issue(int64_t n, std::vector<std::string> labels = {}, std::string state = "OPEN") {
  Issue is;
  is.number = n;
  is.title = "issue " + std::to_string(n);
  is.state = std::move(state);
  is.labels = std::move(labels);
  return is;
}

// Reduces candidates to their numbers so an expected ranking can be written as one vector literal.
std::vector<int64_t> numbers(const std::vector<Candidate>& cs) {
  std::vector<int64_t> out;
  for (const auto& c : cs) out.push_back(c.Number);
  return out;
}

TEST(Rank, PriorityThenOrderStableAndLimited) {
  // Candidates are number, title, priority, then a secondary key. P1 beats P2, which beats no
  // priority. The key only orders within one priority, so 3 (key 5) still leads and 2 (key 0)
  // comes last.
  std::vector<Candidate> cs = {{1, "a", "P2", 1}, {2, "b", "", 0}, {3, "c", "P1", 5}};
  EXPECT_EQ(numbers(Rank(cs, 5)), (std::vector<int64_t>{3, 1, 2}));

  // Unknown priorities rank with the empty one; equal keys keep their order.
  cs = {{1, "", "P9", 3}, {2, "", "", 3}, {3, "", "P3", 9}, {4, "", "p1", 0}, {5, "", "P3", 2}};
  // Traced: the two P3 entries come first, 5 (key 2) before 3 (key 9). The rest share the empty
  // rank because lowercase "p1" and "P9" are not recognised, and go by key: 4 (0), then 1 and 2
  // (both 3) in input order.
  EXPECT_EQ(numbers(Rank(cs, 10)), (std::vector<int64_t>{5, 3, 4, 1, 2}));
  // The limit cuts the ranked list, not the input, so the first two of the full order come back.
  EXPECT_EQ(numbers(Rank(cs, 2)), (std::vector<int64_t>{5, 3}));
  EXPECT_TRUE(Rank(cs, 0).empty());
}

TEST(Workable, BlockersAndSubIssues) {
  struct Case {
    const char* name;
    std::vector<Blocker> blockers;
    int64_t total, subTotal, subDone;
    bool want;
  } cases[] = {
      {"nothing", {}, 0, 0, 0, true},
      {"closed blocker, sub-issues done", {{4, "CLOSED"}}, 1, 3, 3, true},
      {"one open blocker", {{4, "CLOSED"}, {5, "open"}}, 2, 0, 0, false},
      {"sub-issue left", {}, 0, 3, 2, false},
  };
  // Each case sets blockedByTotal equal to the number of listed blockers, so only their states and
  // the sub-issue counts decide. A blocker in state "open" (lowercase) still blocks, and 2 of 3
  // sub-issues done still refuses.
  for (const auto& c : cases) {
    Issue is = issue(9);
    is.blockedBy = c.blockers;
    is.blockedByTotal = c.total;
    is.subIssuesTotal = c.subTotal;
    is.subIssuesCompleted = c.subDone;
    auto w = Workable(is);
    ASSERT_TRUE(w.ok()) << c.name;
    EXPECT_EQ(*w, c.want) << c.name;
  }

  // Only one of three blockers is listed, so the state of the other two is unknown. Workable
  // reports an error instead of a yes or no.
  Issue cut = issue(12);
  cut.blockedBy = {{4, "CLOSED"}};
  cut.blockedByTotal = 3;
  auto w = Workable(cut);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(),
            "issue #12 is blocked by 3 issues but gh returned 1, so whether it is workable cannot be told");
}

TEST(NextFromIssues, FiltersPrioritisesAndStopsOnUnknowableBlockers) {
  // Issues 5 (idea), 6 (in-progress) and 4 (closed) are dropped. The other four rank by the
  // priority taken from their lowercase p1 to p3 labels.
  std::vector<Issue> open = {issue(8, {"bug"}),         issue(3, {"p3", "p1"}), issue(5, {"idea", "p1"}),
                             issue(6, {"in-progress"}), issue(2, {"P2"}),       issue(4, {}, "CLOSED"),
                             issue(7, {"p2"})};
  auto cs = NextFromIssues(open, 5);
  ASSERT_TRUE(cs.ok());
  // 3 carries p1 and p3: the first of p1, p2, p3 wins. "P2" is not a priority label.
  EXPECT_EQ(numbers(*cs), (std::vector<int64_t>{3, 7, 2, 8}));
  // Label "p1" becomes priority "P1", upper case as Rank expects. Issue 2's "P2" label gives it
  // none, so it ranks with 8 among the unprioritised, ahead of 8 although 8 is listed first.
  EXPECT_EQ((*cs)[0].Priority, "P1");
  EXPECT_EQ((*cs)[2].Priority, "");

  // A truncated blocker list on a skipped issue (an idea) does not matter;
  // on a candidate it stops everything.
  Issue idea = issue(10, {"idea"});
  // Issue 10 claims five blockers but lists none, which would make Workable fail. Being an idea,
  // it is filtered out before that check.
  idea.blockedByTotal = 5;
  open.push_back(idea);
  EXPECT_TRUE(NextFromIssues(open, 5).ok());
  Issue cut = issue(11);
  cut.blockedByTotal = 5;
  // Issue 11 is a plain candidate with the same gap, so the whole call fails rather than returning
  // a partial list.
  open.push_back(cut);
  EXPECT_FALSE(NextFromIssues(open, 5).ok());
}

TEST(Format, PriorityOrDashes) {
  // A candidate prints as "#number priority title", with "--" in place of an empty priority so
  // every line keeps three fields.
  EXPECT_EQ(Format({12, "Fix the login", "P1", 0}), "#12 P1 Fix the login");
  EXPECT_EQ(Format({3, "Tidy", "", 0}), "#3 -- Tidy");
  EXPECT_EQ(PrintNext({}), "");
  // PrintNext puts each formatted candidate on its own line ending in a newline, and gives an
  // empty string for no candidates.
  EXPECT_EQ(PrintNext({{1, "a", "P2", 0}, {2, "b", "", 0}}), "#1 P2 a\n#2 -- b\n");
}

TEST(IssueNumber, AcceptedAndRefused) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {{"12", 12},
               {"#12", 12},
               {"+12", 12},
               {"#+12", 12},
               {"0", 0},
               {"-3", 0},
               {"#-3", 0},
               {"abc", 0},
               {"", 0},
               {"#", 0},
               {"##12", 0},
               {"12a", 0},
               {" 12", 0},
               {"1.5", 0},
               {"9223372036854775807", INT64_MAX},
               {"9223372036854775808", 0}};
  // Zero means refused. One leading "#" and then one "+" may come before the digits. Minus signs,
  // blanks, fractions, trailing text, a second "#" and values past INT64_MAX all yield 0, as does
  // 0 itself.
  for (const auto& c : cases) EXPECT_EQ(IssueNumber(c.text), c.want) << c.text;
}

TEST(ParseTrackArgs, UsageMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, "names a subcommand: next, idea, add, status, check"},
      {{"next", "x"}, "next takes no arguments, got 1"},
      {{"check", "a", "b"}, "check takes no arguments, got 2"},
      {{"idea"}, "idea takes one non-empty title (quote it), got 0 arguments"},
      {{"idea", "  \t "}, "idea takes one non-empty title (quote it), got 1 arguments"},
      {{"idea", "two", "words"}, "idea takes one non-empty title (quote it), got 2 arguments"},
      {{"add"}, "add takes one issue number, got 0 arguments"},
      {{"add", "1", "2"}, "add takes one issue number, got 2 arguments"},
      {{"add", "0"}, R"(add: "0" is not an issue number)"},
      {{"add", "abc"}, R"(add: "abc" is not an issue number)"},
      {{"status", "12"}, "status takes an issue number and one of todo, in-progress, done, got 1 arguments"},
      {{"status", "-3", "done"}, R"(status: "-3" is not an issue number)"},
      {{"status", "12", "blocked"}, R"(status: "blocked" is not a state; use one of todo, in-progress, done)"},
      {{"status", "12", "Done"}, R"(status: "Done" is not a state; use one of todo, in-progress, done)"},
      {{"list"}, R"(no such subcommand "list")"},
  };
  // Every case must fail with exactly this message. The counts in the messages are of the
  // arguments after the subcommand.
  for (const auto& c : cases) {
    auto r = ParseTrackArgs(c.args);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().message(), c.want);
  }

  // A title of only blanks is refused above, but a title with text keeps its surrounding blanks.
  auto idea = ParseTrackArgs({"idea", "  spaced title "});
  ASSERT_TRUE(idea.ok());
  EXPECT_EQ(idea->title, "  spaced title ");  // passed on untrimmed
  auto st = ParseTrackArgs({"status", "#12", "in-progress"});
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->number, 12);
  EXPECT_EQ(st->state, "in-progress");
  auto add = ParseTrackArgs({"add", "12"});
  ASSERT_TRUE(add.ok());
  EXPECT_EQ(add->number, 12);
}

}  // namespace
}  // namespace qiv::tracker
