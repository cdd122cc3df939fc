"""What the skills tell an agent to run, held to what really happens.

Every shell block in every skill file parses, calls only programs that exist
here (or the separately installed tools the skills name), passes the guard
that qiv wires into the hosts, and names only files that ship. The blocks
that act on a repository run on fixture repositories, each as one fresh
shell started outside the repository, as a host's tool call is.
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
import textwrap
import unittest

from support import ASSETS, asset, read

ROOTS = ("skills", "demo-skills", "comms-skills")

# Programs the skills call that are not on a developer's machine by default;
# the skill that calls each says how it is installed or who runs it.
EXTERNAL = {
    "gh": "the GitHub CLI, signed in as the user",
    "agent-browser": "qiv-browser tells the user how to install it",
    "docker": "only on a self-hosted n8n instance",
    "n8n": "inside the n8n container",
}

BUILTINS = set("""
    . : [ alias break cd command continue echo eval exec exit export false for
    getopts hash local printf pwd read readonly return set shift test times
    trap true type ulimit umask unalias unset wait
""".split())
KEYWORDS = set("if then else elif fi for while until do done case esac in function select time ! { } [[ ]]".split())

OWNER_ONLY = "# The owner runs these, not the agent."

FENCE = re.compile(r"^( *)```(sh|bash|shell)\n(.*?)^\1```", re.M | re.S)
PLACEHOLDER = re.compile(r"<[A-Za-z][A-Za-z0-9 _./-]*>")
HEREDOC = re.compile(r"<<-?\s*(['\"]?)([A-Za-z_]+)\1")


def skill_docs():
    """(skill folder, path relative to it, text) of every Markdown file."""
    for root in ROOTS:
        for skill in sorted(os.listdir(asset(root))):
            folder = asset(root, skill)
            if not os.path.isdir(folder):
                continue
            for base, _, files in os.walk(folder):
                for f in sorted(files):
                    if f.endswith(".md"):
                        path = os.path.join(base, f)
                        yield folder, os.path.relpath(path, folder), read(path)


def shell_blocks(text):
    for m in FENCE.finditer(text):
        yield textwrap.dedent(m.group(3))


def all_blocks():
    for folder, rel, text in skill_docs():
        for block in shell_blocks(text):
            yield "%s/%s" % (os.path.basename(folder), rel), folder, block


def filled(block, skill_folder="/opt/skill"):
    """The block with every <placeholder> given a plain value."""
    block = block.replace("<skill>", skill_folder)
    return PLACEHOLDER.sub("PLACEHOLDER", block)


def without_heredocs(block):
    out, end = [], None
    for line in block.split("\n"):
        if end is not None:
            if line.strip() == end:
                end = None
            continue
        m = HEREDOC.search(line)
        if m:
            end = m.group(2)
        out.append(line)
    return "\n".join(out)


def command_words(block):
    """The words a shell would run as commands: the first word of each
    simple command, after assignments and keywords. Quoted words and
    expansions are left out; they are not program names."""
    text = without_heredocs(block)
    text = re.sub(r"'[^']*'", "''", text)  # quoted text runs nothing here
    text = re.sub(r'"(?:[^"\\]|\\.)*"', '""', text)
    text = re.sub(r"\$\(\([^)]*\)\)", "0", text)  # arithmetic
    words, functions = [], set(re.findall(r"^\s*([A-Za-z_][A-Za-z0-9_-]*)\s*\(\)", text, re.M))
    for line in text.split("\n"):
        line = re.sub(r"(^|\s)#.*$", "", line)
        for seg in re.split(r"\|\||&&|[;|&]|\$\(|\(|\)|`|\bthen\b|\bdo\b|\belse\b", line):
            toks = seg.split()
            if toks and toks[0] in ("for", "select", "case"):
                continue  # a loop variable or a word to match, not a command
            while toks and (toks[0] in KEYWORDS or re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", toks[0])):
                toks = toks[1:]
            if toks and re.match(r"^[A-Za-z_.][A-Za-z0-9_.+-]*$", toks[0]) and toks[0] not in functions:
                words.append(toks[0])
    return words


def guard(binary, unit, command, cwd):
    """The decision qiv's Claude hook gives on one Bash call: the reason, or
    None when the call may run."""
    payload = json.dumps({"tool_name": "Bash", "tool_input": {"command": command}, "cwd": cwd,
                          "hook_event_name": "PreToolUse"})
    r = subprocess.run([binary, "hook", "run", "claude", unit], input=payload, capture_output=True,
                       text=True, timeout=60)
    if r.returncode != 0:
        raise AssertionError("hook run %s failed: %s" % (unit, r.stderr))
    if not r.stdout.strip():
        return None
    out = json.loads(r.stdout)["hookSpecificOutput"]
    return out["permissionDecisionReason"] if out.get("permissionDecision") == "deny" else None


def qiv_binary():
    return os.environ.get("QIV_BINARY", "")


def qiv_or_skip(case):
    binary = qiv_binary()
    if not binary:
        case.skipTest("QIV_BINARY is not set to a built qiv; run this suite through ctest")
    return binary


class EveryBlockTest(unittest.TestCase):
    def test_the_skills_hold_shell_blocks(self):
        # A change of fence style would leave everything below checking nothing.
        self.assertGreater(len(list(all_blocks())), 25)

    def test_every_block_parses(self):
        for name, folder, block in all_blocks():
            with self.subTest(file=name, block=block.split("\n")[0]):
                r = subprocess.run(["bash", "-n"], input=filled(block, folder), capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)

    def test_every_program_a_block_calls_exists(self):
        qiv_dir = os.path.dirname(qiv_binary()) if qiv_binary() else ""
        path = os.pathsep.join(p for p in (qiv_dir, os.environ.get("PATH", "")) if p)
        for name, folder, block in all_blocks():
            for word in command_words(filled(block, folder)):
                with self.subTest(file=name, program=word):
                    if word in BUILTINS or word in EXTERNAL or word == "PLACEHOLDER":
                        continue
                    if word == "qiv" and not qiv_dir:
                        self.skipTest("QIV_BINARY is not set to a built qiv; run this suite through ctest")
                    self.assertIsNotNone(shutil.which(word, path=path),
                                         "%s tells the agent to run %s, which is not installed here and is "
                                         "not one of the separately installed tools %s" % (name, word, sorted(EXTERNAL)))

    def test_the_guard_lets_every_block_through_and_stops_the_owners_own(self):
        binary = qiv_binary()
        if not binary:
            self.skipTest("QIV_BINARY is not set to a built qiv; run this suite through ctest")
        with tempfile.TemporaryDirectory() as cwd:
            owner_blocks = 0
            for name, folder, block in all_blocks():
                command = filled(block, folder)
                with self.subTest(file=name, block=block.split("\n")[0]):
                    reasons = [r for r in (guard(binary, u, command, cwd) for u in ("secret", "danger")) if r]
                    if block.startswith(OWNER_ONLY):
                        owner_blocks += 1
                        # A block marked for the owner must be one the agent
                        # could not run anyway; otherwise the mark is a lie.
                        self.assertTrue(reasons, "marked for the owner, yet the guard would let an agent run it")
                    else:
                        self.assertEqual(reasons, [], "the guard refuses a step the skill teaches")
            self.assertGreater(owner_blocks, 0)

    def test_qiv_commands_the_skills_name_exist(self):
        binary = qiv_binary()
        if not binary:
            self.skipTest("QIV_BINARY is not set to a built qiv; run this suite through ctest")
        usage = subprocess.run([binary], capture_output=True, text=True).stdout + \
            subprocess.run([binary], capture_output=True, text=True).stderr
        known = set(re.findall(r"^  qiv ([a-z]+)", usage, re.M))
        self.assertIn("diagram", known)
        texts = [(f + "/" + rel, t) for f, rel, t in skill_docs()]
        texts.append(("prompt/base.md", read(asset("prompt", "base.md"))))
        for name, text in texts:
            for cmd in re.findall(r"`qiv ([a-z]+)", text):
                with self.subTest(file=name, command=cmd):
                    self.assertIn(cmd, known)


class NamedFilesTest(unittest.TestCase):
    # Files of the project a skill looks for (and handles being absent), or
    # that qiv init writes; everything else a skill names must ship with it.
    PROJECT_FILES = {"scripts/verify-quick.sh", "scripts/verify-full.sh", "scripts/check-new-deps.py",
                     "scripts/worktree-setup.sh", "scripts/worktree-teardown.sh", "scripts/bootstrap.sh",
                     "scripts/setup.sh", "scripts/check-generated.sh"}

    def test_every_file_a_skill_names_exists(self):
        scaffold = set()
        for base, _, files in os.walk(asset("scaffold")):
            for f in files:
                rel = os.path.relpath(os.path.join(base, f), asset("scaffold")).replace(os.sep, "/")
                scaffold.add(rel[:-len(".tmpl")])
        self.assertTrue({"scripts/verify-quick.sh", "scripts/verify-full.sh"} <= scaffold)
        for folder, rel, text in skill_docs():
            for named in re.findall(r"(?<![\w/.-])((?:references|assets|scripts)/[A-Za-z0-9_.-]+\.(?:md|py|sh))", text):
                with self.subTest(file="%s/%s" % (os.path.basename(folder), rel), names=named):
                    if os.path.exists(os.path.join(folder, named)):
                        continue
                    self.assertIn(named, self.PROJECT_FILES | scaffold,
                                  "names a file that neither ships with the skill nor is a project file")
            for named in re.findall(r"<skill>/([A-Za-z0-9_./-]+)", text):
                with self.subTest(file=rel, names=named):
                    self.assertTrue(os.path.exists(os.path.join(folder, named)), named)


# ---- fixture repositories ----------------------------------------------------

GIT_ENV = {"GIT_AUTHOR_NAME": "Test", "GIT_AUTHOR_EMAIL": "test@example.com", "GIT_COMMITTER_NAME": "Test",
           "GIT_COMMITTER_EMAIL": "test@example.com", "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null"}


def block_in(*path_and_first_line):
    """The one block of a skill file whose first line (or a later line) holds
    the given text."""
    *parts, needle = path_and_first_line
    found = [b for b in shell_blocks(read(asset(*parts))) if needle in b]
    if len(found) != 1:
        raise AssertionError("%d blocks in %s hold %r" % (len(found), "/".join(parts), needle))
    return found[0]


class Fixture(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = os.path.realpath(tmp.name)
        self.elsewhere = os.path.join(self.root, "elsewhere")  # where each call starts: not a repository
        os.mkdir(self.elsewhere)

    def git(self, repo, *args):
        r = subprocess.run(["git", "-C", repo, *args], capture_output=True, text=True,
                           env=dict(os.environ, **GIT_ENV))
        self.assertEqual(r.returncode, 0, (args, r.stderr))
        return r.stdout.strip()

    def commit(self, repo, path, text, msg):
        full = os.path.join(repo, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
        self.git(repo, "add", path)
        self.git(repo, "commit", "-q", "-m", msg)
        return self.git(repo, "rev-parse", "HEAD")

    def origin_and_clone(self, name="shop"):
        """A bare origin whose main has one commit, and a clone of it."""
        origin = os.path.join(self.root, "origin.git")
        self.git(self.root, "init", "-q", "--bare", "-b", "main", origin)
        repo = os.path.join(self.root, name)
        self.git(self.root, "clone", "-q", origin, repo)
        self.git(repo, "checkout", "-q", "-b", "main")
        self.commit(repo, "scripts/verify-quick.sh",
                    "#!/bin/sh\n! test -e broken || { echo broken; exit 1; }\necho verify-quick: ok\n", "Start")
        self.git(repo, "push", "-q", "-u", "origin", "main")
        self.git(repo, "remote", "set-head", "origin", "main")
        return origin, repo

    def run_block(self, block, subs):
        for old, new in subs.items():
            block = block.replace(old, new)
        self.assertNotRegex(block, r"/path/to/", "a placeholder path is left")
        return subprocess.run(["bash", "-c", block], cwd=self.elsewhere, capture_output=True, text=True,
                              env=dict(os.environ, **GIT_ENV), timeout=120)


class ReviewBlocksTest(Fixture):
    def branch_with_commits(self, repo, *broken_at):
        self.git(repo, "checkout", "-q", "-b", "feat/x")
        shas = []
        for i in range(3):
            text = "x" if i in broken_at else ""
            path = "broken" if i in broken_at else "f%d.txt" % i
            shas.append(self.commit(repo, path, text + "\n", "Step %d" % i))
            if i in broken_at:
                self.git(repo, "rm", "-q", "broken")
                self.git(repo, "commit", "-q", "-m", "Unbreak")
                shas.append(self.git(repo, "rev-parse", "HEAD"))
        return shas

    def test_pinning_the_change_names_its_base_and_commits_in_one_call(self):
        _, repo = self.origin_and_clone()
        self.branch_with_commits(repo)
        block = block_in("skills", "qiv-review", "SKILL.md", "merge-base HEAD origin/main")
        r = self.run_block(block, {"/path/to/repo": repo})
        self.assertEqual(r.returncode, 0, r.stderr)
        base = self.git(repo, "rev-parse", "origin/main")
        self.assertIn("base " + base, r.stdout)
        for i in range(3):
            self.assertIn("Step %d" % i, r.stdout)
        self.assertIn("3 files changed", r.stdout)

    def test_without_a_base_the_step_fails_instead_of_reporting_no_change(self):
        repo = os.path.join(self.root, "lonely")
        self.git(self.root, "init", "-q", "-b", "main", repo)
        self.commit(repo, "a.txt", "a\n", "Only")
        block = block_in("skills", "qiv-review", "SKILL.md", "merge-base HEAD origin/main")
        r = self.run_block(block, {"/path/to/repo": repo})
        self.assertNotEqual(r.returncode, 0)
        self.assertNotIn("base ", r.stdout)

    def test_a_pull_request_is_checked_out_beside_the_checkout(self):
        origin, repo = self.origin_and_clone()
        shas = self.branch_with_commits(repo)
        self.git(repo, "checkout", "-q", "main")
        # GitHub keeps each pull request's head at refs/pull/<n>/head.
        self.git(repo, "push", "-q", "origin", "feat/x:refs/pull/7/head")
        block = block_in("skills", "qiv-review", "SKILL.md", "pull/<n>/head")
        scratch = os.path.join(self.root, "review-pr-7")
        r = self.run_block(block, {"/path/to/review-pr-<n>": scratch, "/path/to/repo": repo, "<n>": "7"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Step 2", r.stdout)
        self.assertEqual(self.git(scratch, "rev-parse", "HEAD"), shas[-1])
        self.assertEqual(self.git(repo, "symbolic-ref", "--short", "HEAD"), "main")

    def test_listing_the_commits(self):
        _, repo = self.origin_and_clone()
        self.branch_with_commits(repo)
        block = block_in("skills", "qiv-review", "references", "per-commit.md", "--reverse --format")
        r = self.run_block(block, {"/path/to/repo": repo})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([l.split(" ", 1)[1] for l in r.stdout.splitlines()], ["Step 0", "Step 1", "Step 2"])

    def test_the_per_commit_loop_stops_at_the_first_failure_and_leaves_the_checkout_alone(self):
        _, repo = self.origin_and_clone()
        shas = self.branch_with_commits(repo, 1)  # Step 0, Step 1 (broken), Unbreak, Step 2
        head_before = self.git(repo, "rev-parse", "HEAD")
        block = block_in("skills", "qiv-review", "references", "per-commit.md", "for c in")
        r = self.run_block(block, {"/path/to/repo": repo})
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], "ok   " + shas[0])
        self.assertTrue(lines[1].startswith("FAIL " + shas[1]), lines)
        self.assertEqual(len(lines), 2, "the loop ran on past the failing commit")
        log = re.search(r"log: (\S+)\)", lines[1]).group(1)
        self.assertIn("broken", read(log))
        # The user's checkout: same branch, same commit, clean; no scratch
        # worktree left registered.
        self.assertEqual(self.git(repo, "symbolic-ref", "--short", "HEAD"), "feat/x")
        self.assertEqual(self.git(repo, "rev-parse", "HEAD"), head_before)
        self.assertEqual(self.git(repo, "status", "--porcelain"), "")
        self.assertEqual(len(self.git(repo, "worktree", "list", "--porcelain").split("\n\n")), 1)

    def test_the_per_commit_loop_passes_a_clean_history(self):
        _, repo = self.origin_and_clone()
        shas = self.branch_with_commits(repo)
        block = block_in("skills", "qiv-review", "references", "per-commit.md", "for c in")
        r = self.run_block(block, {"/path/to/repo": repo})
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.splitlines(), ["ok   " + s for s in shas])


class WorktreeBlocksTest(Fixture):
    def stale_main(self):
        """A clone whose local main is one commit behind origin/main."""
        origin, repo = self.origin_and_clone()
        other = os.path.join(self.root, "other")
        self.git(self.root, "clone", "-q", origin, other)
        tip = self.commit(other, "news.txt", "new\n", "Newer on the remote")
        self.git(other, "push", "-q", "origin", "main")
        return repo, tip

    def create(self, repo, wt):
        block = block_in("skills", "qiv-worktree", "SKILL.md", "worktree add --no-track")
        return self.run_block(block, {"/path/to/shop-csv-export": wt, "/path/to/shop": repo})

    def test_a_new_worktree_starts_from_the_remotes_tip_not_a_stale_local_main(self):
        repo, tip = self.stale_main()
        wt = os.path.join(self.root, "shop-csv-export")
        r = self.create(repo, wt)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.git(wt, "rev-parse", "HEAD"), tip)
        self.assertEqual(self.git(wt, "symbolic-ref", "--short", "HEAD"), "feat/csv-export")
        self.assertNotEqual(self.git(repo, "rev-parse", "main"), tip)  # the fixture really was stale

    def test_a_worktree_inside_the_repository_must_be_ignored(self):
        repo, _ = self.stale_main()
        wt = os.path.join(repo, ".worktrees", "csv")
        r = self.create(repo, wt)
        self.assertEqual(r.returncode, 1)
        self.assertIn("not ignored", r.stderr)
        self.assertFalse(os.path.exists(wt))
        with open(os.path.join(repo, ".git", "info", "exclude"), "a") as f:
            f.write("/.worktrees/\n")
        r = self.create(repo, wt)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.git(repo, "status", "--porcelain"), "")

    def test_removing_it_after_the_merge(self):
        repo, tip = self.stale_main()
        wt = os.path.join(self.root, "shop-csv-export")
        self.assertEqual(self.create(repo, wt).returncode, 0)
        self.commit(wt, "export.csv", "a,b\n", "Export")
        self.git(repo, "merge", "-q", "--no-ff", "-m", "Merge", "feat/csv-export")
        block = block_in("skills", "qiv-worktree", "SKILL.md", "worktree prune")
        r = self.run_block(block, {"/path/to/shop-csv-export": wt, "/path/to/shop": repo})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(wt))
        self.assertEqual(self.git(repo, "branch", "--list", "feat/csv-export"), "")

    def test_removing_refuses_a_dirty_worktree(self):
        repo, _ = self.stale_main()
        wt = os.path.join(self.root, "shop-csv-export")
        self.assertEqual(self.create(repo, wt).returncode, 0)
        with open(os.path.join(wt, "unsaved.txt"), "w") as f:
            f.write("work\n")
        block = block_in("skills", "qiv-worktree", "SKILL.md", "worktree prune")
        r = self.run_block(block, {"/path/to/shop-csv-export": wt, "/path/to/shop": repo})
        self.assertNotEqual(r.returncode, 0)
        self.assertTrue(os.path.exists(os.path.join(wt, "unsaved.txt")))

    def test_the_setup_script_template_brings_no_secret_in(self):
        _, repo = self.origin_and_clone()
        with open(os.path.join(self.root, "shop", ".env"), "w") as f:
            f.write("API_TOKEN=main-checkout-secret\n")
        wt = os.path.join(self.root, "wt")
        self.git(repo, "worktree", "add", "-q", "-b", "feat/a", wt)
        with open(os.path.join(wt, ".env.example"), "w") as f:
            f.write("API_TOKEN=\n")
        script = block_in("skills", "qiv-worktree", "references", "setup-scripts.md", "worktree-setup: ok")
        r = subprocess.run(["sh", "-c", script], cwd=wt, capture_output=True, text=True, env=dict(os.environ, **GIT_ENV))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("worktree-setup: ok", r.stdout)
        self.assertIn("by hand", r.stdout)
        self.assertFalse(os.path.lexists(os.path.join(wt, ".env")))


class OtherBlocksTest(Fixture):
    def test_the_diagram_steps_validate_and_deliver_an_example(self):
        binary = qiv_or_skip(self)
        example = os.path.join(self.root, "web-app.json")
        shutil.copy(asset("diagram", "examples", "web-app.architecture.json"), example)
        page = os.path.join(self.root, "web-app.html")
        subs = {"<type>": "architecture", "<file.json>": example, "<out.html>": page}
        env_path = os.path.dirname(binary) + os.pathsep + os.environ.get("PATH", "")
        for needle in ("--level showcase", "deliver"):
            block = block_in("skills", "qiv-diagram", "SKILL.md", needle)
            for old, new in subs.items():
                block = block.replace(old, new)
            r = subprocess.run(["bash", "-eo", "pipefail", "-c", block], cwd=self.elsewhere, capture_output=True,
                               text=True, env=dict(os.environ, PATH=env_path), timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertTrue(read(page).startswith("<!DOCTYPE html>") or "<svg" in read(page))


    def test_the_flaky_test_counter_counts_failures(self):
        block = block_in("skills", "qiv-debug", "SKILL.md", "failed")
        counter = os.path.join(self.root, "count")
        flaky = os.path.join(self.root, "flaky.sh")
        with open(flaky, "w") as f:
            # Fails on every fifth run: 10 of 50.
            f.write('n=$(cat "%s" 2>/dev/null || echo 0); n=$((n+1)); echo $n > "%s"; [ $((n %% 5)) -ne 0 ]\n'
                    % (counter, counter))
        r = self.run_block(block, {"<the test command>": "sh " + flaky})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.strip(), "10/50 failed")

    def test_notes_go_under_an_ignored_folder_only(self):
        # The base prompt's and grill's check before writing under .ai/.
        repo = os.path.join(self.root, "r")
        self.git(self.root, "init", "-q", "-b", "main", repo)
        self.assertIn("git check-ignore -q .ai/plans/x.md", read(asset("prompt", "base.md")))
        self.assertIn("git check-ignore -q .ai/plans/x.md", read(asset("skills", "qiv-grill", "SKILL.md")))
        check = lambda: subprocess.run(["git", "check-ignore", "-q", ".ai/plans/x.md"], cwd=repo).returncode
        self.assertEqual(check(), 1)
        binary = qiv_binary()
        if not binary:
            self.skipTest("QIV_BINARY is not set to a built qiv; run this suite through ctest")
        subprocess.run([binary, "init", "-C", repo], capture_output=True, check=True)
        self.assertEqual(check(), 0)

    def test_the_review_thread_query_keeps_the_resolved_state(self):
        block = block_in("skills", "qiv-review", "references", "pr-comments.md", "reviewThreads")
        jq = re.search(r"--jq '(.*?)'\s*$", block, re.S).group(1)
        answer = {"data": {"repository": {"pullRequest": {"reviewThreads": {"nodes": [
            {"isResolved": True, "isOutdated": False, "path": "a.py", "line": 3,
             "comments": {"nodes": [{"databaseId": 11, "author": {"login": "ana"}, "body": "nit"}]}},
            {"isResolved": False, "isOutdated": True, "path": "b.py", "line": None,
             "comments": {"nodes": [{"databaseId": 12, "author": {"login": "bo"}, "body": "why?"}]}}]}}}}}
        if not shutil.which("jq"):
            self.skipTest("jq is not installed (gh evaluates --jq itself; jq stands in for it here)")
        r = subprocess.run(["jq", "-c", jq], input=json.dumps(answer), capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = [json.loads(l) for l in r.stdout.splitlines()]
        self.assertEqual([(t["resolved"], t["outdated"], t["path"]) for t in got],
                         [(True, False, "a.py"), (False, True, "b.py")])
        self.assertEqual(got[1]["comments"], [{"id": 12, "author": "bo", "body": "why?"}])
        # The query asks for what the filter reads.
        for field in ("isResolved", "isOutdated", "databaseId"):
            self.assertIn(field, block)


if __name__ == "__main__":
    unittest.main()
