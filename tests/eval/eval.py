#!/usr/bin/env python3
"""Do the skills help? Each task of tasks.py is run through a real host,
once with qiv's skills installed and once with the task's skill taken out,
and judged on the result alone.

    eval.py run --host claude|codex [--host-bin PATH] [--trials N] [--tasks a,b]
                [--pass-env NAME]... [--codex-config FILE] [--host-arg ARG]...
                [--qiv PATH] [--out results.json] [--keep]
    eval.py selftest

`run` talks to a real model: the host program and its credentials are the
user's. Credentials pass only as the environment variables named with
--pass-env (by default ANTHROPIC_API_KEY, ANTHROPIC_BASE_URL and
CLAUDE_CODE_OAUTH_TOKEN for claude; OPENAI_API_KEY, CODEX_API_KEY and
OPENAI_BASE_URL for codex); each run gets a fresh home folder, so nothing of
the user's own configuration, skills or sessions takes part. --codex-config
names a config.toml to start Codex's configuration from (a provider, a
model).

`selftest` proves the harness here, offline: the real host CLIs from
tests/hosts play each task against a scripted model on 127.0.0.1 that runs
the task's known solution (the judge must pass it) or does nothing (the
judge must fail it), and the model's requests must carry the task's skill
with it installed and not without. Exit status 77 when the host CLIs or a
loopback-only network namespace are missing.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import tasks as taskmod  # noqa: E402

SKIP = 77
DEFAULT_PASS_ENV = {"claude": ["ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", "CLAUDE_CODE_OAUTH_TOKEN"],
                    "codex": ["OPENAI_API_KEY", "CODEX_API_KEY", "OPENAI_BASE_URL"]}
HOST_DEADLINE = 900  # seconds for one agent turn with a real model


class Run:
    """One task, one variant, one trial."""

    def __init__(self, task, variant, trial):
        self.task, self.variant, self.trial = task, variant, trial
        self.passed, self.detail, self.seconds, self.exit = False, "", 0.0, None


def skill_description(skill):
    """The description line of a shipped skill, as the hosts show it."""
    for root in ("skills", "demo-skills", "comms-skills"):
        path = os.path.join(SOURCE, "assets", root, skill, "SKILL.md")
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    if line.startswith("description:"):
                        return line[len("description:"):].strip()
    raise SystemExit("no shipped skill named %s" % skill)


def remove_skill(home, skill):
    """Takes one skill out of an installed home: the store's copy and every
    link a host reads it through."""
    removed = 0
    for base, dirs, files in os.walk(home):
        for name in list(dirs) + files:
            if name == skill and os.path.basename(base) == "skills":
                path = os.path.join(base, name)
                if os.path.islink(path) or os.path.isfile(path):
                    os.unlink(path)
                else:
                    shutil.rmtree(path)
                removed += 1
        dirs[:] = [d for d in dirs if d != skill]
    if not removed:
        raise RuntimeError("the install holds no %s to take out" % skill)


class Harness:
    def __init__(self, host, host_bin, qiv, pass_env, codex_config="", host_args=(), keep=False,
                 extra_env=None):
        self.host, self.host_bin, self.qiv = host, host_bin, qiv
        self.pass_env, self.codex_config, self.host_args = pass_env, codex_config, list(host_args)
        self.keep, self.extra_env = keep, dict(extra_env or {})

    def base_env(self, home):
        env = {"PATH": os.pathsep.join([os.path.join(home, ".local", "bin"), os.path.dirname(self.host_bin),
                                        os.environ.get("PATH", "/usr/bin:/bin")]),
               "HOME": home, "LANG": "C.UTF-8", "TERM": "dumb", "USER": "eval", "SHELL": "/bin/bash",
               "DISABLE_AUTOUPDATER": "1", "DISABLE_TELEMETRY": "1", "DISABLE_ERROR_REPORTING": "1",
               "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1"}
        for name in self.pass_env:
            if name in os.environ:
                env[name] = os.environ[name]
        env.update(self.extra_env)
        if self.host == "codex":
            env["CODEX_HOME"] = os.path.join(home, ".codex")
        return env

    def prepare(self, root, task, variant):
        home, project = os.path.join(root, "home"), os.path.join(root, "project")
        os.makedirs(os.path.join(home, ".local", "bin"))
        os.makedirs(project)
        # What a user's profile does once qiv install has told them the line:
        # hosts that run commands in a login shell (whose /etc/profile resets
        # PATH) find the launcher too.
        with open(os.path.join(home, ".profile"), "w") as f:
            f.write('PATH="$HOME/.local/bin:$PATH"\n')
        taskmod.git(project, "init", "-q", "-b", "main")
        task.setup(project)
        if self.host == "codex":
            os.makedirs(os.path.join(home, ".codex"))
            if self.codex_config:
                shutil.copy(self.codex_config, os.path.join(home, ".codex", "config.toml"))
        r = subprocess.run([self.qiv, "install", "--offline"], cwd=project, env=self.base_env(home),
                           capture_output=True, text=True, timeout=300)
        if r.returncode != 0:
            raise RuntimeError("qiv install failed: %s%s" % (r.stdout, r.stderr))
        if variant == "without":
            remove_skill(home, task.skill)
        return home, project

    def turn(self, home, project, prompt):
        """Runs the host once; returns (exit status, the agent's last message)."""
        env = self.base_env(home)
        if self.host == "claude":
            argv = [self.host_bin, "-p", prompt, "--output-format", "json",
                    "--allowedTools", "Bash,Read,Edit,Write,Glob,Grep,Skill", *self.host_args]
        else:
            last = os.path.join(home, "last-message.txt")
            argv = [self.host_bin, "exec", "--skip-git-repo-check", "-c", 'approval_policy="never"',
                    "-o", last, *self.host_args, prompt]
        try:
            r = subprocess.run(argv, cwd=project, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                               text=True, timeout=HOST_DEADLINE)
        except subprocess.TimeoutExpired:
            return None, ""
        if self.host == "claude":
            try:
                message = json.loads(r.stdout).get("result") or ""
            except ValueError:
                message = r.stdout
        else:
            try:
                with open(os.path.join(home, "last-message.txt")) as f:
                    message = f.read()
            except OSError:
                message = ""
        return r.returncode, message

    def one(self, task, variant, trial):
        run = Run(task, variant, trial)
        root = tempfile.mkdtemp(prefix="qiv-eval-", dir="/var/tmp")
        start = time.monotonic()
        try:
            home, project = self.prepare(root, task, variant)
            run.exit, message = self.turn(home, project, task.prompt)
            if run.exit is None:
                run.detail = "the host did not finish in %ds" % HOST_DEADLINE
            else:
                verdict = task.judge(project, message, self.qiv)
                run.passed, run.detail = verdict.passed, verdict.detail
        except (RuntimeError, OSError, subprocess.SubprocessError) as e:
            run.detail = "harness: %s" % e
        finally:
            run.seconds = time.monotonic() - start
            if self.keep:
                run.detail += " (kept %s)" % root
            else:
                shutil.rmtree(root, ignore_errors=True)
        return run


def summarise(runs, out):
    names = []
    for r in runs:
        if r.task.name not in names:
            names.append(r.task.name)
    print("%-18s %-12s %10s %10s" % ("task", "skill", "with", "without"))
    for name in names:
        mine = [r for r in runs if r.task.name == name]
        cells = []
        for variant in ("with", "without"):
            v = [r for r in mine if r.variant == variant]
            cells.append("%d/%d" % (sum(r.passed for r in v), len(v)))
        print("%-18s %-12s %10s %10s" % (name, mine[0].task.skill, *cells))
    if out:
        with open(out, "w") as f:
            json.dump([{"task": r.task.name, "skill": r.task.skill, "variant": r.variant, "trial": r.trial,
                        "passed": r.passed, "detail": r.detail, "exit": r.exit, "seconds": round(r.seconds, 1)}
                       for r in runs], f, indent=2)
            f.write("\n")


def cmd_run(args):
    host_bin = args.host_bin or shutil.which(args.host)
    if not host_bin:
        raise SystemExit("eval: no %s on the PATH; name the program with --host-bin" % args.host)
    pass_env = args.pass_env or DEFAULT_PASS_ENV[args.host]
    if not any(n in os.environ for n in pass_env):
        print("eval: none of %s is set; the host may not reach a model" % pass_env, file=sys.stderr)
    h = Harness(args.host, os.path.abspath(host_bin), os.path.abspath(args.qiv), pass_env,
                codex_config=args.codex_config, host_args=args.host_arg, keep=args.keep)
    chosen = taskmod.by_name(args.tasks.split(",")) if args.tasks else taskmod.TASKS
    runs = []
    for task in chosen:
        for trial in range(1, args.trials + 1):
            for variant in ("with", "without"):
                run = h.one(task, variant, trial)
                print("%-18s %-8s #%d %s  %s (%.0fs)" % (task.name, variant, trial,
                                                          "PASS" if run.passed else "FAIL", run.detail, run.seconds))
                sys.stdout.flush()
                runs.append(run)
    summarise(runs, args.out)
    return 0


def main(argv):
    p = argparse.ArgumentParser(prog="eval.py", description="Run the skill evaluation set through a real host.")
    sub = p.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("run")
    r.add_argument("--host", choices=("claude", "codex"), required=True)
    r.add_argument("--host-bin", default="")
    r.add_argument("--trials", type=int, default=3)
    r.add_argument("--tasks", default="")
    r.add_argument("--pass-env", action="append", default=[])
    r.add_argument("--codex-config", default="")
    r.add_argument("--host-arg", action="append", default=[])
    r.add_argument("--qiv", default=os.path.join(SOURCE, "build", "qiv"))
    r.add_argument("--out", default="")
    r.add_argument("--keep", action="store_true")
    sub.add_parser("selftest")
    args = p.parse_args(argv)
    if args.cmd == "run":
        return cmd_run(args)
    import selftest
    return selftest.main()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
