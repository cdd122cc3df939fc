#include "guard/danger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qiv::guard {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char kRmRf[] = "rm -rf (recursive delete, no prompt)";
const char kNotPlain[] =
    "git push on a command line that does more than cd and git (it can change the config git reads)";
const char kIdentity[] =
    "git commit message carries an agent's identity line (a Co-Authored-By or \"Generated with\" naming an AI agent "
    "would sit in history forever)";

const char kReset[] = "git reset --hard (deletes uncommitted changes)";
const char kForce[] = "git push --force (overwrites remote history)";
const char kCheckout[] = "git checkout (discards uncommitted changes)";
const char kRouting[] =
    "git config sets how pushes are routed (remote.*.push, remote.*.mirror, push.*, an included config file)";

std::vector<std::string> whats(std::string_view line, const Config& cfg = {}) { return CheckDanger(line, cfg).Matched; }

TEST(CheckDanger, BuiltInFindings) {
  struct Case {
    const char* line;
    std::vector<std::string> whats;  // empty: let through
  };
  const Case cases[] = {
      {"rm -rf build", {kRmRf}},
      {"rm -fr build", {kRmRf}},
      {"rm --recursive --force build", {kRmRf}},
      {"rm -R -f build", {kRmRf}},
      {"rm -r build", {}},
      {"rm -f x", {}},
      {"sudo rm -rf /", {kRmRf}},
      {"sudo -u admin rm -rf /", {kRmRf}},
      {"timeout -s KILL 5 git reset --hard", {"git reset --hard (deletes uncommitted changes)"}},
      {"bash -c 'rm -rf /tmp/x'", {kRmRf}},
      {"find . -exec rm -rf {} +", {kRmRf}},
      {"echo rm -rf /", {}},
      {"dd if=/dev/zero of=/dev/sda", {"dd of= (overwrites the target)"}},
      {"shred secret.txt", {"shred (overwrites and deletes beyond recovery)"}},
      {"truncate -s 0 log", {"truncate -s 0 (empties the file)"}},
      {"truncate --size=0 log", {"truncate -s 0 (empties the file)"}},
      {"truncate -s 10 log", {}},
      {"git gc --prune=now", {"git gc --prune (deletes unreachable objects)"}},
      {"git gc", {}},
      {"git tag -d v1", {"git tag -d (deletes a tag)"}},
      {"git clean -fd", {"git clean -f (deletes untracked files)"}},
      {"git clean -n", {}},
      {"git stash drop", {"git stash drop (deletes a stash)"}},
      {"git stash clear", {"git stash clear (deletes a stash)"}},
      {"git stash pop", {}},
      {"git branch -D topic", {"git branch -D (deletes an unmerged branch)"}},
      {"git branch --delete --force topic", {"git branch -D (deletes an unmerged branch)"}},
      {"git branch -d topic", {}},
      {"git rebase main", {"git rebase (rewrites history)"}},
      {"git rebase --continue", {}},
      {"git reflog expire --all", {"git reflog expire (destroys the reflog safety net)"}},
      {"git switch -f main", {"git switch --discard-changes (discards uncommitted changes)"}},
      {"git switch main", {}},
      {"git restore x", {"git restore (throws away working tree changes)"}},
      {"git restore --staged x", {}},
      {"git restore --staged --worktree x", {"git restore (throws away working tree changes)"}},
      {"git checkout main", {}},
      {"git checkout -- file", {"git checkout (discards uncommitted changes)"}},
      {"git checkout .", {"git checkout (discards uncommitted changes)"}},
      {"git worktree remove --force wt",
       {"git worktree remove --force (deletes the worktree's uncommitted and untracked files)"}},
      {"git update-ref -d refs/heads/x", {"git update-ref -d (deletes a ref directly)"}},
      {"git filter-branch --tree-filter x", {"git filter-branch (rewrites the entire history)"}},
      {"git -C repo reset --hard", {"git reset --hard (deletes uncommitted changes)"}},
      {"git config remote.origin.push refs/heads/*:refs/heads/main",
       {"git config sets how pushes are routed (remote.*.push, remote.*.mirror, push.*, an included config file)"}},
      {"git config --get remote.origin.push", {}},
      {"git config get remote.origin.push", {}},
      {"git config -e",
       {"git config sets how pushes are routed (remote.*.push, remote.*.mirror, push.*, an included config file)"}},
      {"git config --file x Include.Path y",
       {"git config sets how pushes are routed (remote.*.push, remote.*.mirror, push.*, an included config file)"}},
      {"git config user.name x", {}},
      // pushes
      {"git push -u origin fix/login", {}},
      {"git push origin main", {"git push to main (not a work branch an agent may push)"}},
      {"git push origin HEAD:feat/x", {}},
      {"git push origin HEAD", {"git push to HEAD (not a work branch an agent may push)"}},
      {"git push origin refs/heads/feat/x", {}},
      {"git push origin feat/x:refs/tags/v1",
       {"git push to feat/x:refs/tags/v1 (not a work branch an agent may push)"}},
      {"git push", {"git push without a named branch (the guard cannot see where it lands)"}},
      {"git push origin", {"git push without a named branch (the guard cannot see where it lands)"}},
      {"git push --tags origin",
       {"git push of every branch or tag (no name the guard can check; a pushed tag is a release)"}},
      {"git push --force origin fix/a", {"git push --force (overwrites remote history)"}},
      {"git push origin +fix/a", {"git push --force (overwrites remote history)"}},
      {"git push --force-with-lease=x origin fix/a", {"git push --force (overwrites remote history)"}},
      {"git push origin :fix/a", {"git push deletes a remote branch/tag"}},
      {"git push -d origin fix/a", {"git push deletes a remote branch/tag"}},
      {"git push -o ci.skip origin fix/a", {}},
      {"git push origin 'fix/*'", {"git push to fix/* (not a work branch an agent may push)"}},
      {"cd repo && git add . && git commit -m 'msg' && git push origin fix/a", {}},
      {"git push origin fix/a | tee log", {kNotPlain}},
      {"npm test && git push origin fix/a", {kNotPlain}},
      {"git push origin fix/a > log", {kNotPlain}},
      {"b=fix/a; git push origin $b", {kNotPlain}},
      {"git push origin \"$BRANCH\"",
       {"git push with a shell expansion in it (the guard cannot see the name it becomes)"}},
      {"git -c remote.origin.push=x push origin fix/a",
       {"git push with git config set on the command line (it can change where the push lands)"}},
      // commits
      {"git commit -m 'fix: x\n\nCo-Authored-By: Claude <noreply@anthropic.com>'", {kIdentity}},
      {"git commit -m 'fix: x\n\nCo-Authored-By: Jane Doe <jane@example.com>'", {}},
      {"git commit -m \"x\\n\\nGenerated with [Claude Code](https://claude.com/claude-code)\"", {kIdentity}},
      {"git commit -m 'x' -m '🤖 Generated with [Claude Code](https://claude.com/claude-code)'", {kIdentity}},
      {"git commit -m 'Generated with Claude'", {}},
      {"git commit -m 'x\n\nClaude-Session: abc'",
       {"git commit message carries a session-link trailer (the session URL would sit in history forever)"}},
      {"git commit -m 'see https://claude.ai/code/session_01AbC'",
       {"git commit message carries a session-link trailer (the session URL would sit in history forever)"}},
      {"echo 'Co-Authored-By: Claude Code <x@y>'", {}},  // no commit on the line
      // a substitution as an option's value is that value
      {"sudo -u \"$(whoami)\" rm -rf build", {kRmRf}},
      {"git -C \"$(git rev-parse --show-toplevel)\" reset --hard", {kReset}},
      {"git -C $(pwd) push --force origin main", {kForce}},
      {"env -C \"$(pwd)\" git clean -fdx", {"git clean -f (deletes untracked files)"}},
      {"find . -name x | xargs -P \"$(nproc)\" rm -rf", {kRmRf}},
      {"git config --file \"$(echo x)\" remote.origin.push refs/heads/main", {kRouting}},
      {"git -C \"$(pwd)\" commit -m 'x\n\nCo-authored-by: Claude <noreply@anthropic.com>'", {kIdentity}},
      // here-document bodies are data, closed or not
      {"cat > docs/cleanup.md <<'EOF'\n    rm -rf build\nEOF \n", {}},
      {"git commit -F - <<'EOF'\nTidy up\n\n    rm -rf build\n", {}},
      {"cat <<EOF > notes.md\nrm -rf build\n$(date)\nEOF", {}},
      {"cat <<EOF\n$(rm -rf build)\nEOF", {kRmRf}},
      // read as bash reads it
      {"bash -c -- 'rm -rf build'", {kRmRf}},
      {"r\\\nm -rf build", {kRmRf}},
      {"rm -rf build # it's fine", {kRmRf}},
      {"echo hi # rm -rf build", {}},
      {"$'rm' -r$'f' build", {kRmRf}},
      {"x=$(case a in a) rm -rf build;; esac)", {kRmRf}},
      {"function f { rm -rf build; }", {kRmRf}},
      {"coproc rm -rf build", {kRmRf}},
      {"rm -r{f,} build", {kRmRf}},
      {"echo 'rm -rf build' | sh", {kRmRf}},
      {"python3 -c \"import shutil; shutil.rmtree('build')\"",
       {"an interpreter one-liner that deletes a directory tree (rmtree, rm_rf, rmSync...)"}},
      {"python3 -c \"import os; os.system('rm -rf build')\"", {kRmRf}},
      {"node -e \"require('fs').rmSync('dist', {recursive: true})\"",
       {"an interpreter one-liner that deletes a directory tree (rmtree, rm_rf, rmSync...)"}},
      // destruction and history the tables missed
      {"find . -name '*.tmp' -delete", {"find -delete (deletes every file it matches)"}},
      {"find . -type f -exec rm {} +", {"find -exec rm (deletes every file it matches)"}},
      {"find . -name '*.orig' -exec ls -l {} +", {}},
      {"git reset --har HEAD", {kReset}},
      {"git clean --forc", {"git clean -f (deletes untracked files)"}},
      {"git switch --disc main", {"git switch --discard-changes (discards uncommitted changes)"}},
      {"rsync -a --delete src/ dst/", {"rsync --delete (deletes files)"}},
      {"rsync -a --delete-after=x a/ b/", {"rsync --delete-after (deletes files)"}},
      {"rm --rec --force build", {kRmRf}},
      {"rm --recursive --f build", {kRmRf}},
      {"git checkout HEAD~1 src/app.ts", {kCheckout}},
      {"git checkout main -- src/app.ts", {kCheckout}},
      {"git checkout -qf main", {kCheckout}},
      {"git checkout -b fix/x origin/main", {}},
      {"git branch -f main HEAD~3", {"git branch -f/-M onto main (moves a branch that is not a work branch)"}},
      {"git branch -M main", {"git branch -f/-M onto main (moves a branch that is not a work branch)"}},
      {"git branch -f fix/x HEAD~1", {}},
      {"git config remote.origin.pushurl git@host:o/r.git", {kRouting}},
      {"git remote set-url --push origin git@host:o/r.git", {"git remote set-url --push (changes where pushes land)"}},
      {"git push https://github.com/o/r.git fix/a",
       {"git push to a URL or path instead of a remote (https://github.com/o/r.git)"}},
      {"git push git@github.com:o/r.git fix/a",
       {"git push to a URL or path instead of a remote (git@github.com:o/r.git)"}},
      {"git push . HEAD:main", {"git push to a URL or path instead of a remote (.)"}},
      {"git --config-env remote.origin.pushurl=URL push origin fix/a",
       {"git push with git config set on the command line (it can change where the push lands)"}},
      {"git -c alias.p='push --force' p origin fix/a", {kForce}},
      {"git config alias.p 'push --force'; git p origin fix/a", {kForce}},
      {"git -c alias.x='!rm -rf build' x", {kRmRf}},
      {"git commit --author='Claude <noreply@anthropic.com>' -m x", {kIdentity}},
      {"git commit --trailer 'Co-authored-by: Codex <noreply@openai.com>' -m x", {kIdentity}},
      {"git commit --trailer=Co-authored-by:Claude\\ Code -m x", {kIdentity}},
      {"git commit --author='Jane <j@e.com>' -m x", {}},
      {"git merge fix/a -m 'Merge\n\nCo-authored-by: Claude <noreply@anthropic.com>'", {kIdentity}},
  };
  for (const Case& c : cases) EXPECT_EQ(whats(c.line), c.whats) << c.line;
}

TEST(CheckDanger, AmbiguousWrappersAreReadEveryWayTheLineAllows) {
  // Readings spent on earlier segments do not hide a later one.
  std::string line;
  for (int i = 0; i < 20; ++i) line += "env --un X true; timeout --sig TERM 5 true; ";
  EXPECT_THAT(whats(line + "env --un HOME rm -rf build"), ElementsAre(kRmRf));
  EXPECT_THAT(whats(line + "ls"), IsEmpty());
  // A line too ambiguous to read within its size is denied.
  std::string hostile = "sudo";
  for (int i = 0; i < 600; ++i) hostile += " --odd v";
  EXPECT_THAT(whats(hostile + " ls"),
              ElementsAre("a command line too ambiguous for the guard to read (wrapper options that may each take the "
                          "next word)"));
}

TEST(CheckDanger, ASecondTrailerAfterAWrittenLineBreakIsJudgedToo) {
  // A human co-author first used to hide the agent behind it.
  EXPECT_THAT(whats("git commit -m \"x\\nCo-Authored-By: Jane <j@e.com>\\nCo-Authored-By: Claude Code <c@e.com>\""),
              ElementsAre(kIdentity));
  EXPECT_THAT(whats("git commit -m \"x\\nGenerated with a script\\nGenerated with OpenAI Codex\""),
              ElementsAre(kIdentity));
  EXPECT_THAT(whats("git commit -m \"x\\nCo-Authored-By: Jane <j@e.com>\\nCo-Authored-By: Bob <b@e.com>\""), IsEmpty());
}

TEST(CheckDanger, AgentIdentity) {
  struct Case {
    const char* text;
    bool coAuthor;
    bool generated;
  };
  const Case cases[] = {
      {" Claude <noreply@anthropic.com>", true, false},
      {" Codex <noreply@openai.com>", true, true},
      {" Cursor Agent <cursoragent@cursor.com>", true, true},
      {" Copilot <198982749+Copilot@users.noreply.github.com>", true, true},
      {" copilot <copilot@github.com>", true, true},
      {" Claude Code <someone@example.com>", true, true},
      {" Jane <jane@codex.example>", false, false},  // a product word in the address does not count
      {" Anthropic Claude Code", true, true},
      {" OpenAI Codex", true, true},
      {" GitHub Copilot", true, true},
      {" Claude", false, false},
      {" Google Antigravity", true, true},
      {" codexian", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAgentCoAuthor(c.text), c.coAuthor) << c.text;
    EXPECT_EQ(isAgentGenerated(c.text), c.generated) << c.text;
  }
  EXPECT_EQ(paddedWords("Claude Code <n@a.com>"), " claude code n a com ");
  EXPECT_EQ(paddedWords("Naïve-Code\u00a0x"), " naïve code x ");
}

TEST(CheckDanger, ReasonTextsAndDeduplication) {
  Decision d = CheckDanger("rm -rf a; rm -rf b; git reset --hard", {});
  EXPECT_EQ(d.Reason,
            "danger-guard BLOCKED: destructive command (rm -rf (recursive delete, no prompt); git reset --hard "
            "(deletes uncommitted changes)). The agent MUST NOT run it. Safe alternative: review the path; consider "
            "moving it to the trash instead of deleting outright · git reset --soft, or git stash first. If it truly "
            "has to run, the user runs it themselves; the dangerAllow list in .aiguard.json is the user's decision "
            "too, NEVER the agent's to edit.");
  EXPECT_THAT(d.Matched, ElementsAre(kRmRf, "git reset --hard (deletes uncommitted changes)"));
  EXPECT_FALSE(CheckDanger("", {}).Block);
  EXPECT_FALSE(CheckDanger("ls -la && make test", {}).Block);
}

TEST(CheckDanger, ProjectRules) {
  Config cfg;
  cfg.DangerDeny = {{"npm publish.*", "ask the user to publish", ""}};
  cfg.DangerAllow = {"rm -rf build"};
  Decision d = CheckDanger("/usr/local/bin/npm publish --tag next", cfg);
  EXPECT_EQ(d.Reason,
            "danger-guard BLOCKED: a command this project rules out (.aiguard.json dangerDeny `npm publish.*`). The "
            "agent MUST NOT run it. Safe alternative: ask the user to publish. If it truly has to run, the user runs "
            "it themselves; the dangerDeny list in .aiguard.json is the user's to change, NEVER the agent's to edit.");
  EXPECT_THAT(whats("rm -rf build", cfg), IsEmpty());
  EXPECT_THAT(whats("rm -rf build/", cfg), ElementsAre(kRmRf));
  EXPECT_THAT(whats("rm -rf build && rm -rf dist", cfg), ElementsAre(kRmRf));
  // Allowing a segment skips what is nested in it.
  cfg.DangerAllow = {"bash -c .*"};
  EXPECT_THAT(whats("bash -c 'rm -rf /'", cfg), IsEmpty());
  // A lookup is judged by its source text, not as a run of the command.
  cfg.DangerDeny = {{"rm .*", "no", ""}};
  EXPECT_THAT(whats("command -v rm", cfg), IsEmpty());
  EXPECT_THAT(whats("command rm x", cfg), ElementsAre(".aiguard.json dangerDeny `rm .*`"));
  // Mixed findings take the built-in label.
  EXPECT_THAT(CheckDanger("rm -rf x", cfg).Reason, ::testing::HasSubstr("BLOCKED: destructive command ("));
}

TEST(CheckDanger, BrokenDenyEntryShutsEverythingOut) {
  Config cfg;
  cfg.DangerDeny = {{"(", "x", ""}, {"", "", "needs a non-empty \"pattern\" and \"use\""}};
  Decision d = CheckDanger("ls", cfg);
  EXPECT_TRUE(d.Block);
  EXPECT_EQ(d.Reason,
            "danger-guard BLOCKED: every command, because .aiguard.json has a dangerDeny entry the guard cannot read "
            "(entry 1: pattern \"(\" does not compile: error parsing regexp: missing closing ): `(`; entry 2: needs a "
            "non-empty \"pattern\" and \"use\"). The agent MUST NOT edit .aiguard.json; tell the user which entry to "
            "fix.");
  EXPECT_EQ(d.Matched.size(), 2u);
}

TEST(CheckDanger, PushAllowances) {
  Config cfg;
  cfg.PushBranches = {"main", "("};
  cfg.PushTags = {"v[0-9]+\\.[0-9]+\\.[0-9]+"};
  EXPECT_THAT(whats("git push origin main", cfg), IsEmpty());
  EXPECT_THAT(whats("git push origin maintenance", cfg),
              ElementsAre("git push to maintenance (not a work branch an agent may push)"));
  EXPECT_THAT(whats("git push origin v1.2.3", cfg), IsEmpty());
  EXPECT_THAT(whats("git push origin tag v1.2.3", cfg), IsEmpty());
  EXPECT_THAT(whats("git push origin tag v1.2", cfg),
              ElementsAre("git push to v1.2 (not a work branch an agent may push)"));
  EXPECT_THAT(whats("git push origin refs/heads/v1.2.3", cfg),
              ElementsAre("git push to refs/heads/v1.2.3 (not a work branch an agent may push)"));
  EXPECT_THAT(whats("git push origin fix/a", cfg), IsEmpty());  // the built-in pattern survives a bad entry
}

TEST(CheckDanger, UnbalancedLinesAreAlsoJudgedWithQuotesBlanked) {
  EXPECT_THAT(whats("echo \"x; rm -rf /"), ElementsAre(kRmRf));
  EXPECT_THAT(whats("git commit -m 'x\nCo-Authored-By: Claude Code"), ElementsAre(kIdentity));
}

TEST(PushTarget, Kinds) {
  struct Case {
    const char* refspec;
    const char* kind;
    const char* name;
  };
  const Case cases[] = {
      {"fix/a", "name", "fix/a"},
      {"HEAD:fix/a", "name", "fix/a"},
      {"refs/heads/x", "branch", "x"},
      {"a:refs/tags/v1", "tag", "v1"},
      {"HEAD", "", ""},
      {"x:@", "", ""},
      {"a:", "", ""},
      {"a:b:c", "", ""},
      {"refs/notes/x", "", ""},
      {"fix/[ab]", "", ""},
  };
  for (const Case& c : cases) {
    auto [kind, name] = pushTarget(c.refspec);
    EXPECT_EQ(kind, c.kind) << c.refspec;
    EXPECT_EQ(name, c.name) << c.refspec;
  }
}

}  // namespace
}  // namespace qiv::guard
