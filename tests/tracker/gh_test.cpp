// The real gh runner against fake gh programs placed first on PATH.
#include "tracker/gh.h"

#include <gtest/gtest.h>

#include "fake_gh_script.h"
#include "support/testing.h"
#include "tracker/client.h"

namespace qiv::tracker {
namespace {

using qiv::testing::TempDir;
using testing::FakeGh;
using testing::ScopedPath;

// The client's translated messages quote this owner and repo, acme/widgets.
Config issuesConfig() {
  Config c;
  c.Kind = Kind::kIssues;
  c.Owner = "acme";
  c.Repo = "widgets";
  return c;
}

// Each argument reaches gh as its own argv entry: double blanks, quotes and an empty string
// survive, as the angle brackets in the script's output show. Standard output and standard error
// come back in separate fields.
TEST(GhExec, PassesArgumentsAndReturnsBothOutputs) {
  TempDir t;
  FakeGh fake(t.path());
  fake.Script(R"(#!/bin/sh
for a in "$@"; do printf '<%s>' "$a"; done
echo
echo "note on stderr" >&2
)");
  // The fake's folder comes first so its gh is found; /usr/bin and /bin stay on PATH so the
  // scripts' own tools still resolve.
  ScopedPath path(fake.BinDir() + ":/usr/bin:/bin");
  GhExec gh;
  GhOutput o = gh.Run(Context{}, {"issue", "create", "--title", "two  words \"q\"", "--body", ""});
  EXPECT_FALSE(o.error) << o.error.message();
  EXPECT_EQ(o.out, "<issue><create><--title><two  words \"q\"><--body><>\n");
  EXPECT_EQ(o.err, "note on stderr\n");
}

// A nonzero exit sets error to "exit status N", while out and err still hold whatever was printed
// before it.
TEST(GhExec, NonZeroExitIsAnErrorWithTheOutputsKept) {
  TempDir t;
  FakeGh fake(t.path());
  fake.Script("#!/bin/sh\necho partial\necho 'went wrong' >&2\nexit 4\n");
  ScopedPath path(fake.BinDir() + ":/usr/bin:/bin");
  GhOutput o = GhExec().Run(Context{}, {"repo", "view"});
  EXPECT_EQ(o.error.message(), "exit status 4");
  EXPECT_EQ(o.out, "partial\n");
  EXPECT_EQ(o.err, "went wrong\n");
}

// Each failure gh reports, through the real runner and the client's
// translation into what to do about it.
TEST(GhExec, FailuresAreTranslatedFromStandardError) {
  // This is the call that fails first for IssuesIdea on this config, and most translated messages
  // quote it; the missing-project message names the project instead.
  const std::string cmd = "`gh label list -R acme/widgets --limit 500 --json name`";
  struct Case {
    std::string stderrText, want;
  } cases[] = {
      {"error: your authentication token is missing required scopes [read:project]\nTo request it, run:  gh auth "
       "refresh -s read:project",
       cmd + ": the gh login lacks a scope (error: your authentication token is missing required scopes "
             "[read:project]\nTo request it, run:  gh auth refresh -s read:project); run `gh auth refresh -s project` "
             "and retry"},
      {"Could not resolve to a ProjectV2 with the number 7.",
       "project acme/widgets does not exist, or this gh login cannot see it (Could not resolve to a ProjectV2 with the "
       "number 7.)"},
      {"unknown owner type",
       cmd + ": owner \"acme\" of acme/widgets was not found, or gh is not logged in — check the Tracker: line and "
             "`gh auth status` (unknown owner type)"},
      {"GraphQL: Could not resolve to a Repository with the name 'acme/widgets'. (repository)",
       cmd + ": the repository does not exist, or this gh login cannot see it (GraphQL: Could not resolve to a "
             "Repository with the name 'acme/widgets'. (repository))"},
      {"HTTP 404: Not Found, resource not found",
       cmd + ": GitHub has no such issue, or this gh login cannot see it (HTTP 404: Not Found, resource not found)"},
      {"failed to run git: fatal: not a git repository (or any of the parent directories): .git",
       cmd + ": run qiv track inside a clone of the GitHub repo whose issues the tracker holds (failed to run git: "
             "fatal: not a git repository (or any of the parent directories): .git)"},
      {"no git remotes found",
       cmd + ": run qiv track inside a clone of the GitHub repo whose issues the tracker holds (no git remotes found)"},
      {"  something else broke  \n", cmd + " failed: something else broke"},
      {"", cmd + " failed: exit status 1"},
  };
  // One fake and one client serve every case. Each pass rewrites the script to copy that case's
  // text from a file to stderr and exit 1, so the text needs no shell quoting. Unrecognised text
  // is trimmed before quoting, and empty stderr falls back to the runner's "exit status 1".
  TempDir t;
  FakeGh fake(t.path());
  ScopedPath path(fake.BinDir() + ":/usr/bin:/bin");
  GhExec gh;
  Client client(gh, issuesConfig());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stderrText);
    qiv::testing::WriteFile(t / "stderr", c.stderrText);
    fake.Script("#!/bin/sh\ncat '" + (t / "stderr") + "' >&2\nexit 1\n");
    Error e = client.IssuesIdea(Context{}, "x").error();
    EXPECT_EQ(e.message(), c.want);
  }
}

TEST(GhExec, AHangingGhIsAbandonedAtTheDeadline) {
  TempDir t;
  FakeGh fake(t.path());
  // gh starts a helper that would outlive it, says something, then hangs.
  fake.Script("#!/bin/sh\nsleep 30 &\necho 'Fetching project...' >&2\nsleep 30\n");
  ScopedPath path(fake.BinDir() + ":/usr/bin:/bin");

  // Long enough for the script to have spoken even on a loaded machine.
  GhExec quick(Duration::Seconds(1));
  // timeout() reports the limit passed to the constructor.
  EXPECT_EQ(quick.timeout(), Duration::Seconds(1));
  GhOutput o = quick.Run(Context{}, {"project", "view", "7"});
  // On a timeout, out and err are empty. The stderr seen so far, trimmed, goes into the error in
  // parentheses after the limit.
  EXPECT_EQ(o.error.message(), "gh did not answer within 1s (Fetching project...)");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");

  // Through the client the whole story stays in the message.
  Client client(quick, issuesConfig());
  // A timeout matches none of the known gh failures, so the client gives the generic "failed:"
  // form around the runner's whole message.
  EXPECT_EQ(client.CheckIssues(Context{}).message(),
            "`gh repo view acme/widgets --json nameWithOwner` failed: gh did not answer within 1s (Fetching "
            "project...)");

  // A caller's earlier deadline shortens the call.
  GhExec slow(Duration::Seconds(50));
  Context ctx;
  ctx.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  // The context's 800 ms deadline comes before the 50 s limit, so the remaining time is used and
  // printed in milliseconds; only the prefix and suffix are checked because the exact figure
  // varies.
  o = slow.Run(ctx, {"project", "view", "7"});
  EXPECT_TRUE(HasPrefix(o.error.message(), "gh did not answer within ")) << o.error.message();
  EXPECT_TRUE(HasSuffix(o.error.message(), "ms (Fetching project...)")) << o.error.message();
}

TEST(GhExec, DefaultsToSixtySecondsPerCall) {
  TempDir t;
  FakeGh fake(t.path());
  // Only the fake's folder is on PATH, so the argv below shows that gh is still looked up on PATH
  // when the process runner is replaced.
  ScopedPath path(fake.BinDir());
  EXPECT_EQ(kGhTimeout, Duration::Seconds(60));
  EXPECT_EQ(GhExec().timeout(), Duration::Seconds(60));

  // What the default runner asks of the process runner, and how it reports
  // a run that hit that limit.
  std::vector<RunSpec> seen;
  // The second argument stands in for the process runner; this one reports a run that started and
  // then timed out, with padded stderr.
  GhExec gh(kGhTimeout, [&](const RunSpec& spec) {
    seen.push_back(spec);
    RunResult r;
    r.started = true;
    r.timedOut = true;
    r.err = "  waiting  \n";
    return r;
  });
  GhOutput o = gh.Run(Context{}, {"repo", "view"});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].timeout, Duration::Seconds(60));
  // argv[0] is the full path found on PATH, not the bare name.
  EXPECT_EQ(seen[0].argv, (std::vector<std::string>{fake.BinDir() + "/gh", "repo", "view"}));
  // Sixty seconds prints as "1m0s", and the stderr is trimmed to "waiting".
  EXPECT_EQ(o.error.message(), "gh did not answer within 1m0s (waiting)");
}

TEST(GhExec, NoGhOnPathSaysHowToInstallIt) {
  TempDir t;
  ScopedPath path(t.path());
  GhOutput o = GhExec().Run(Context{}, {"repo", "view"});
  // With no gh on PATH, the error is ErrGHNotFound, and its message tells how to install gh and
  // log in.
  ASSERT_TRUE(Is(o.error, ErrGHNotFound()));
  EXPECT_TRUE(Contains(o.error.message(), "not on PATH")) << o.error.message();
  EXPECT_TRUE(Contains(o.error.message(), "https://cli.github.com")) << o.error.message();
  EXPECT_TRUE(Contains(o.error.message(), "gh auth login")) << o.error.message();

  // A gh that is not executable is no gh either.
  qiv::testing::WriteFile(t / "gh", "#!/bin/sh\necho hi\n", 0644);
  // A file named gh without execute permission is passed over, giving the same ErrGHNotFound.
  o = GhExec().Run(Context{}, {"repo", "view"});
  EXPECT_TRUE(Is(o.error, ErrGHNotFound()));

  // The client passes it on unchanged.
  GhExec gh;
  Client client(gh, issuesConfig());
  // CheckIssues returns the runner's ErrGHNotFound unchanged, so callers can still test for it
  // with Is.
  EXPECT_TRUE(Is(client.CheckIssues(Context{}), ErrGHNotFound()));
}

}  // namespace
}  // namespace qiv::tracker
