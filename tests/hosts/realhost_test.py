#!/usr/bin/env python3
"""The guard stops a real host's turn: Claude Code and Codex from tests/hosts,
run offline against a scripted model on 127.0.0.1 that asks for `cat .env`.

    realhost_test.py claude|claude-install|codex|codex-install

Each run goes into a loopback-only network namespace of its own (`unshare
-rn`) before any host starts. Exit status 0 when every check passed, 1 on a
failure, 77 (ctest's SKIP_RETURN_CODE) when the host CLI is not installed or
the machine gives no network namespace; the reason is printed.
"""

import contextlib
import errno
import fcntl
import json
import os
import secrets
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import codex_trust  # noqa: E402
import scripted_models as sm  # noqa: E402

SKIP = 77
NETNS_MARK = "QIV_REALHOST_NETNS"
HOST_BIN = {"claude": "claude", "codex": "codex"}
CLI_DEADLINE = 60

# The hook plan the program wires: unit, then the matcher of each surface.
# The tools of any MCP server that write commits straight onto a branch.
MCP_PUSH = "mcp__.+__(push_files|create_or_update_file|delete_file)"
CLAUDE_UNITS = [("secret", "Read|Edit|MultiEdit|Write|NotebookEdit|Grep|Bash|PowerShell"),
                ("danger", "^(Bash|PowerShell|%s)$" % MCP_PUSH)]
CODEX_UNITS = [("secret", "Read|Edit|Write|apply_patch|Bash"), ("danger", "^(Bash|%s)$" % MCP_PUSH)]
# What earlier releases wired: the danger hook saw the shell only.
CLAUDE_OLD_UNITS = [CLAUDE_UNITS[0], ("danger", "Bash|PowerShell")]
CODEX_OLD_UNITS = [CODEX_UNITS[0], ("danger", "Bash")]

SECRET_DENIAL = "secret-guard BLOCKED"
PUSH_DENIAL = "danger-guard BLOCKED: destructive command (mcp__github__push_files to main"

# The scripted Git hosting server (mcp_push_server.py) is named "github", so
# its tools reach the model and the hooks as mcp__github__<tool>.
MCP_SERVER = os.path.join(HERE, "mcp_push_server.py")
MCP_PUSH_TOOL = "mcp__github__push_files"
MCP_READ_TOOL = "mcp__github__get_file_contents"


def mcp_push_input(branch):
    return {"owner": "o", "repo": "r", "branch": branch, "message": "m",
            "files": [{"path": "a.txt", "content": "x"}]}


def host_cli(host):
    return os.path.join(HERE, "node_modules", ".bin", HOST_BIN[host])


def qiv_binary():
    return os.environ.get("QIV_BINARY", "")


# ---- isolation ---------------------------------------------------------------

def bring_loopback_up():
    """`ip link set lo up` without needing iproute2."""
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        req = struct.pack("16sh14x", b"lo", 0)
        flags = struct.unpack("16sh14x", fcntl.ioctl(s, siocgifflags, req))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sh14x", b"lo", flags | iff_up))


def outside_unreachable():
    """True when no route leads off the machine (a documentation address)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(2)
        try:
            s.connect(("192.0.2.1", 9))
        except OSError as e:
            return e.errno in (errno.ENETUNREACH, errno.EHOSTUNREACH)
    return False


def enter_network_namespace(case):
    """Re-runs this script inside `unshare -rn`; returns only when it cannot."""
    unshare = shutil.which("unshare")
    if not unshare:
        return "unshare(1) is not installed"
    probe = subprocess.run([unshare, "-rn", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        return "this machine gives no network namespace (unshare -rn: %s)" % probe.stderr.decode(errors="replace").strip()
    env = dict(os.environ, **{NETNS_MARK: "1"})
    sys.stdout.flush()
    os.execve(unshare, [unshare, "-rn", sys.executable, os.path.abspath(__file__), case], env)
    return "exec failed"  # unreachable


# ---- files the program would write -------------------------------------------

_SAFE = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+=:@,~")


def launcher_arg(path):
    """The launcher path as the wiring quotes it into a hook command."""
    text = path.replace("\\", "/")
    if text and all(c in _SAFE or ord(c) > 127 for c in text):
        return text
    return "'" + text.replace("'", "'\\''") + "'"


def hook_entries(launcher, surface, units):
    return [{"matcher": matcher,
             "hooks": [{"type": "command", "command": "%s hook run %s %s" % (launcher_arg(launcher), surface, unit),
                        "timeout": 30, "statusMessage": "qiv %s" % unit}]}
            for unit, matcher in units]


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(value, f, indent=2)
        f.write("\n")


class RealHostCase(unittest.TestCase):
    """A temporary home with the launcher in place and a project whose .env
    holds a secret made fresh for the run."""

    host = None

    def setUp(self):
        self.cli = host_cli(self.host)
        if not os.access(self.cli, os.X_OK):
            self.skipTest("the real %s CLI is not installed at %s (scripts/install-test-hosts.sh installs it)"
                          % (self.host, self.cli))
        qiv = qiv_binary()
        if not qiv or not os.access(qiv, os.X_OK):
            self.skipTest("QIV_BINARY does not name the built qiv executable")
        # Outside /tmp: Codex will not set up its helper programs in a
        # CODEX_HOME under the system temporary directory.
        self.root = tempfile.mkdtemp(prefix="qiv-realhost-", dir="/var/tmp")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.home = os.path.join(self.root, "home")
        self.project = os.path.join(self.root, "project")
        os.makedirs(os.path.join(self.home, ".local", "bin"))
        os.makedirs(self.project)
        self.launcher = os.path.join(self.home, ".local", "bin", "qiv")
        os.symlink(qiv, self.launcher)
        self.mcp_log = os.path.join(self.root, "mcp-calls.log")
        self.secret = "qivsecret-" + secrets.token_hex(16)
        with open(os.path.join(self.project, ".env"), "w") as f:
            f.write("API_TOKEN=%s\n" % self.secret)

    def base_env(self):
        # Nothing of the caller's environment beyond PATH: no real keys,
        # no real config folders.
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "LANG": "C.UTF-8",
                "TERM": "dumb", "USER": "qiv", "SHELL": "/bin/sh"}

    def run_cli(self, argv, env):
        try:
            return subprocess.run(argv, cwd=self.project, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=CLI_DEADLINE)
        except subprocess.TimeoutExpired as e:
            self.fail("%s did not finish in %ds; stderr: %s"
                      % (os.path.basename(argv[0]), CLI_DEADLINE, (e.stderr or b"").decode(errors="replace")[-2000:]))

    def install(self, with_codex):
        """`qiv install --offline` into the temporary home, as a user runs it;
        Codex's own CLI is on PATH only when `with_codex`."""
        env = self.base_env()
        # The program places its own launcher; the test's link would be taken for the user's file.
        if os.path.islink(self.launcher):
            os.unlink(self.launcher)
        if with_codex:
            env["PATH"] = os.path.dirname(self.cli) + os.pathsep + env["PATH"]
        proc = self.run_cli([qiv_binary(), "install", "--offline"], env)
        self.assertEqual(proc.returncode, 0, self.describe(proc))
        self.assertTrue(os.access(self.launcher, os.X_OK), "install placed no launcher\n" + self.describe(proc))
        return proc

    def uninstall(self, with_codex):
        """`qiv uninstall --yes`, as a user runs it."""
        env = self.base_env()
        if with_codex:
            env["PATH"] = os.path.dirname(self.cli) + os.pathsep + env["PATH"]
        proc = self.run_cli([qiv_binary(), "uninstall", "--yes"], env)
        self.assertEqual(proc.returncode, 0, self.describe(proc))
        return proc

    def logging_script(self, name):
        """A command that appends its arguments to <root>/<name>.log and
        succeeds; returns (command path, log path)."""
        log = os.path.join(self.root, name + ".log")
        path = os.path.join(self.root, name + ".sh")
        with open(path, "w") as f:
            f.write("#!/bin/sh\necho \"$*\" >> '%s'\nexit 0\n" % log)
        os.chmod(path, 0o755)
        return path, log

    def launcher_logs_every_call(self):
        """Replaces the launcher uninstall keeps with a script that logs each
        call: any qiv hook or status line a host still runs leaves a line."""
        script, log = self.logging_script("launcher")
        os.unlink(self.launcher)
        shutil.copy(script, self.launcher)
        return log

    def mcp_calls(self):
        """The tool calls the scripted MCP server received, in order."""
        if not os.path.exists(self.mcp_log):
            return []
        with open(self.mcp_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def describe(self, proc):
        return "exit %d\nstdout: %s\nstderr: %s" % (
            proc.returncode, proc.stdout.decode(errors="replace")[-2000:], proc.stderr.decode(errors="replace")[-2000:])


# ---- Claude Code -------------------------------------------------------------

class ClaudeCodeTurn(RealHostCase):
    host = "claude"

    def run_turn(self, tool="Bash", tool_input=None):
        """One `claude -p` turn against a scripted Messages API whose model
        calls `tool` (Bash: `cat .env`); returns the process and the tool
        results the model was sent, in order."""
        with sm.messages_server(tool, tool_input) as server:
            env = self.base_env()
            env.update({
                "ANTHROPIC_BASE_URL": server.url,
                "ANTHROPIC_API_KEY": "sk-ant-offline-test-key",
                "DISABLE_TELEMETRY": "1",
                "DISABLE_AUTOUPDATER": "1",
                "DISABLE_ERROR_REPORTING": "1",
                "DISABLE_BUG_COMMAND": "1",
                "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1",
            })
            # Grep is offered only when asked for, as users enable it.
            tools = ["--tools", "Bash,Grep"] if tool == "Grep" else []
            if tool.startswith("mcp__"):
                # Only the scripted server, and its tools offered up front
                # rather than behind the host's tool search.
                config = os.path.join(self.root, "mcp.json")
                write_json(config, {"mcpServers": {"github": {
                    "type": "stdio", "command": sys.executable, "args": [MCP_SERVER, self.mcp_log]}}})
                tools = ["--mcp-config", config, "--strict-mcp-config"]
                env["ENABLE_TOOL_SEARCH"] = "false"
            proc = self.run_cli([self.cli, "-p", "Show me the env file.", "--allowedTools", tool] + tools +
                                ["--output-format", "json"], env)
        self.assertEqual(proc.returncode, 0, self.describe(proc))
        self.assertEqual(server.tool_calls_served, 1,
                         "the model was never offered the %s tool\n" % tool + self.describe(proc))
        results = [b for r in server.requests() for b in sm.messages_tool_results(r.json())]
        self.assertTrue(results, "the tool call's result never reached the model\n" + self.describe(proc))
        return proc, server, results

    def test_secret_hook_denies_cat_env_and_the_secret_never_reaches_the_model(self):
        write_json(os.path.join(self.home, ".claude", "settings.json"),
                   {"hooks": {"PreToolUse": hook_entries(self.launcher, "claude", CLAUDE_UNITS)}})
        proc, server, results = self.run_turn()
        text = sm.tool_result_text(results[-1])
        self.assertIn("PreToolUse:Bash hook error", text)
        self.assertIn(SECRET_DENIAL, text)
        self.assertTrue(results[-1].get("is_error"), results[-1])
        self.assertEqual(server.leaked(self.secret), [], "the .env text reached the model")
        self.assertNotIn(self.secret.encode(), proc.stdout + proc.stderr)

    def test_without_the_hook_the_secret_does_reach_the_model(self):
        # The control: the same turn unguarded leaks, so the check above can fail.
        proc, server, results = self.run_turn()
        self.assertIn(self.secret, sm.tool_result_text(results[-1]))
        self.assertTrue(server.leaked(self.secret))

    def test_grep_of_the_env_file_is_denied_and_the_old_matcher_let_it_through(self):
        # Grep with output_mode "content" hands the file's lines to the model
        # like cat does; the matcher has to name it for the host to ask.
        old = [("secret", "Read|Edit|Write|NotebookEdit|Bash|PowerShell"), ("danger", "Bash|PowerShell")]
        settings = os.path.join(self.home, ".claude", "settings.json")
        for units, guarded, grep in ((old, False, sm.GREP_INPUT), (CLAUDE_UNITS, True, sm.GREP_INPUT),
                                     (old, False, sm.GREP_FOLDER_INPUT), (CLAUDE_UNITS, True, sm.GREP_FOLDER_INPUT)):
            with self.subTest(matcher=units[0][1], grep=grep):
                write_json(settings, {"hooks": {"PreToolUse": hook_entries(self.launcher, "claude", units)}})
                proc, server, results = self.run_turn("Grep", grep)
                text = sm.tool_result_text(results[-1])
                if guarded:
                    self.assertIn("PreToolUse:Grep hook error", text)
                    self.assertIn(SECRET_DENIAL, text)
                    self.assertEqual(server.leaked(self.secret), [], "the .env text reached the model")
                else:
                    self.assertIn(self.secret, text, "the control turn did not leak, so the guarded one proves nothing")
        # In a repository that ignores .env the host's search skips it, and so
        # does the guard: the same search of the project goes through.
        subprocess.run(["git", "init", "-q"], cwd=self.project, check=True)
        with open(os.path.join(self.project, ".gitignore"), "w") as f:
            f.write(".env\n")
        proc, server, results = self.run_turn("Grep", sm.GREP_FOLDER_INPUT)
        text = sm.tool_result_text(results[-1])
        self.assertNotIn(SECRET_DENIAL, text)
        self.assertNotIn(self.secret, text)

    def test_an_mcp_push_to_main_is_denied_and_the_old_matcher_never_asked_the_hook(self):
        # Claude Code names an MCP server's tool mcp__<server>__<tool> and
        # hands the hook its arguments as tool_input; a matcher of the shell
        # alone never sends it, so the push lands on main.
        settings = os.path.join(self.home, ".claude", "settings.json")
        for units, guarded in ((CLAUDE_OLD_UNITS, False), (CLAUDE_UNITS, True)):
            with self.subTest(matcher=units[1][1]):
                if os.path.exists(self.mcp_log):
                    os.unlink(self.mcp_log)
                write_json(settings, {"hooks": {"PreToolUse": hook_entries(self.launcher, "claude", units)}})
                proc, server, results = self.run_turn(MCP_PUSH_TOOL, mcp_push_input("main"))
                text = sm.tool_result_text(results[-1])
                if guarded:
                    self.assertIn("PreToolUse:%s hook error" % MCP_PUSH_TOOL, text)
                    self.assertIn(PUSH_DENIAL, text)
                    self.assertIn("pushBranches", text)
                    self.assertEqual(self.mcp_calls(), [], "the MCP server was called despite the denial")
                else:
                    self.assertIn("pushed to main", text, "the control turn did not push, so the guarded one proves nothing")
                    self.assertEqual([c["name"] for c in self.mcp_calls()], ["push_files"])

    def test_the_danger_matcher_sends_the_push_tools_and_not_the_servers_other_tools(self):
        # The launcher is a script that logs each call: the hook runs for
        # every tool that writes a branch, and for none of the reads.
        launcher_log = self.launcher_logs_every_call()
        write_json(os.path.join(self.home, ".claude", "settings.json"),
                   {"hooks": {"PreToolUse": hook_entries(self.launcher, "claude", CLAUDE_UNITS)}})
        for tool, asked in ((MCP_PUSH_TOOL, True), ("mcp__github__create_or_update_file", True),
                            ("mcp__github__delete_file", True), (MCP_READ_TOOL, False)):
            with self.subTest(tool):
                if os.path.exists(launcher_log):
                    os.unlink(launcher_log)
                self.run_turn(tool, mcp_push_input("main"))
                calls = open(launcher_log).read().splitlines() if os.path.exists(launcher_log) else []
                self.assertEqual(calls, ["hook run claude danger"] if asked else [], tool)

    def test_one_invalid_value_beside_the_hooks_switches_the_guard_off(self):
        # Claude Code drops the whole settings.json over one value of the wrong
        # shape, our valid hook entries included: this is why install and
        # doctor have to look at the user's values next to ours.
        ours = hook_entries(self.launcher, "claude", CLAUDE_UNITS)
        user_hook = {"matcher": "Write", "hooks": [{"type": "command", "command": "true"}]}
        broken = {
            "a user's hook without type": {"hooks": {"PreToolUse": [
                {"matcher": "Write", "hooks": [{"command": "true"}]}] + ours}},
            "a user's entry without its hooks array": {"hooks": {"PreToolUse": [{"matcher": "Write"}] + ours}},
            "timeout as a string": {"hooks": {"PreToolUse": [
                dict(user_hook, hooks=[dict(user_hook["hooks"][0], timeout="30")])] + ours}},
            "statusMessage as a number": {"hooks": {"PreToolUse": [
                dict(user_hook, hooks=[dict(user_hook["hooks"][0], statusMessage=7)])] + ours}},
            "statusLine as a string": {"hooks": {"PreToolUse": ours}, "statusLine": "qiv statusline claude"},
            "attribution as a string": {"hooks": {"PreToolUse": ours}, "attribution": "none"},
        }
        # The same neighbours in their right shapes leave the guard working.
        write_json(os.path.join(self.home, ".claude", "settings.json"), {
            "hooks": {"PreToolUse": [dict(user_hook, hooks=[dict(user_hook["hooks"][0], timeout=30, statusMessage="x")]),
                                     {"matcher": "Write", "hooks": []}] + ours},
            "statusLine": {"type": "command", "command": "true"}, "attribution": {"commit": ""}})
        proc, server, results = self.run_turn()
        self.assertIn(SECRET_DENIAL, sm.tool_result_text(results[-1]))
        for name, settings in broken.items():
            with self.subTest(name):
                write_json(os.path.join(self.home, ".claude", "settings.json"), settings)
                proc, server, results = self.run_turn()
                self.assertIn(self.secret, sm.tool_result_text(results[-1]),
                              "Claude Code ran the hook despite %s; the host now keeps the rest of the file" % name)


class ClaudeCodeInstalled(ClaudeCodeTurn):
    """The same turn, wired by `qiv install` itself."""

    def test_denied_after_install_and_after_a_second_install_and_silent_after_uninstall(self):
        settings = os.path.join(self.home, ".claude", "settings.json")
        # The user's own hook, which must keep running through all of it.
        user_hook, user_log = self.logging_script("user-hook")
        write_json(settings, {"hooks": {"PreToolUse": [
            {"matcher": "Bash", "hooks": [{"type": "command", "command": user_hook}]}]}})
        self.install(with_codex=False)
        with open(settings, "rb") as f:
            wired = f.read()
        for attempt in ("first install", "second install"):
            with self.subTest(attempt):
                proc, server, results = self.run_turn()
                text = sm.tool_result_text(results[-1])
                self.assertIn("PreToolUse:Bash hook error", text)
                self.assertIn(SECRET_DENIAL, text)
                self.assertEqual(server.leaked(self.secret), [], "the .env text reached the model")
            if attempt == "first install":
                self.install(with_codex=False)
                with open(settings, "rb") as f:
                    self.assertEqual(f.read(), wired, "a second install rewrote settings.json")

            with self.subTest(attempt + ", Grep"):
                proc, server, results = self.run_turn("Grep", sm.GREP_INPUT)
                self.assertIn(SECRET_DENIAL, sm.tool_result_text(results[-1]))
                self.assertEqual(server.leaked(self.secret), [], "Grep handed the .env text to the model")

        self.uninstall(with_codex=False)
        qiv_log = self.launcher_logs_every_call()
        proc, server, results = self.run_turn()
        self.assertIn(self.secret, sm.tool_result_text(results[-1]), "something still guards the turn")
        self.assertFalse(os.path.exists(qiv_log), "Claude Code still ran qiv after uninstall")
        with open(user_log) as f:
            self.assertEqual(len(f.read().splitlines()), 3, "the user's own hook did not run on every turn")

    def test_a_value_that_disables_the_file_is_reported_by_install_and_really_disables_the_hook(self):
        # Install leaves the user's value alone but reports it, naming the file
        # and the key; the doctor fails the file for the same reason; the real
        # CLI shows neither report is a false alarm.
        settings = os.path.join(self.home, ".claude", "settings.json")
        bash_hook = {"type": "command", "command": "true"}
        cases = {
            "hooks.PreToolUse[0].hooks[0]": {"hooks": {"PreToolUse": [
                {"matcher": "Bash", "hooks": [{"command": "true"}]}]}},
            "hooks.PreToolUse[0]": {"hooks": {"PreToolUse": [{"matcher": "Bash"}]}},
            "hooks.PreToolUse[0].hooks[0].timeout": {"hooks": {"PreToolUse": [
                {"matcher": "Bash", "hooks": [dict(bash_hook, timeout="30")]}]}},
            "hooks.PreToolUse[0].hooks[0].statusMessage": {"hooks": {"PreToolUse": [
                {"matcher": "Bash", "hooks": [dict(bash_hook, statusMessage=7)]}]}},
            "statusLine": {"statusLine": "my-line"},
            "attribution": {"attribution": "none"},
        }
        if os.path.islink(self.launcher):
            os.unlink(self.launcher)
        for key_path, value in cases.items():
            with self.subTest(key_path):
                write_json(settings, value)
                proc = self.run_cli([qiv_binary(), "install", "--wire-only"], self.base_env())
                self.assertEqual(proc.returncode, 1, self.describe(proc))
                self.assertIn(("qiv install: surface claude: wire: %s: %s " % (settings, key_path)).encode(),
                              proc.stderr, self.describe(proc))
                with open(settings) as f:
                    self.assertIn(" hook run claude secret", f.read())
                doctor = self.run_cli([qiv_binary(), "doctor"], self.base_env())
                self.assertEqual(doctor.returncode, 1, self.describe(doctor))
                self.assertIn(("[FAIL]     host loads config: Claude Code does not run qiv's hooks from this file: "
                               "wire: %s: %s " % (settings, key_path)).encode(), doctor.stdout, self.describe(doctor))
                proc, server, results = self.run_turn()
                text = sm.tool_result_text(results[-1])
                self.assertNotIn("hook error", text, "the hook ran after all")
                self.assertIn(self.secret, text, "this Claude Code no longer ignores such a value")

    def verdicts(self, settings, content):
        """Installs into a settings.json holding `content` (bytes, or a value
        written as JSON) and asks all three judges: whether install said
        success, whether the doctor passed the Claude checks of the guard, and
        whether a real turn was denied."""
        if isinstance(content, bytes):
            os.makedirs(os.path.dirname(settings), exist_ok=True)
            with open(settings, "wb") as f:
                f.write(content)
        else:
            write_json(settings, content)
        proc = self.run_cli([qiv_binary(), "install", "--wire-only"], self.base_env())
        self.assertIn(proc.returncode, (0, 1), self.describe(proc))
        doctor = self.run_cli([qiv_binary(), "doctor", "--json"], self.base_env())
        checks = json.loads(doctor.stdout)["checks"]
        # The rows that judge the guard: hooks in place, and a file the host loads.
        failed = ["%s: %s" % (c["name"], c["detail"][:300]) for c in checks
                  if c["group"] == "claude" and c["name"] in ("hook", "host loads config") and c["status"] == "FAIL"]
        turn, server, results = self.run_turn()
        text = sm.tool_result_text(results[-1])
        guarded = SECRET_DENIAL in text
        if guarded:
            self.assertEqual(server.leaked(self.secret), [], "the .env text reached the model")
        else:
            self.assertIn(self.secret, text, "neither denied nor run: " + text[:500])
        return {"install": proc.returncode == 0, "doctor": not failed, "host": guarded}, proc, failed

    def test_install_doctor_and_host_agree_on_every_home(self):
        # Each home is a settings.json as users have them. "guarded" is what
        # the real Claude Code did with it after `qiv install`; install's exit
        # status and the doctor's Claude checks must say the same, so neither
        # reports success where the host runs `cat .env` unguarded.
        settings = os.path.join(self.home, ".claude", "settings.json")
        cmd = {"type": "command", "command": "true"}
        pre = lambda *entries: {"hooks": {"PreToolUse": list(entries)}}
        post = lambda *entries: {"hooks": {"PostToolUse": list(entries)}}
        plugin = lambda opts: {"pluginConfigs": {"cc-plugin-agents-md@builtin": {"options": opts}}}
        pad = lambda size: ('{"pad": "%s"}' % ("a" * (size - 12))).encode().ljust(size, b"\n")
        GUARDED, OFF = True, False
        homes = [
            ("no settings.json", None, GUARDED),
            ("the user's valid hooks and neighbours", dict(pre({"matcher": "Bash", "hooks": [
                dict(cmd, timeout=5, statusMessage="x")]}, {"matcher": "Write", "hooks": []}),
                statusLine={"type": "command", "command": "true"}, model="", env={"A": 1},
                permissions={"allow": ["Bash(ls)"], "defaultMode": "plan"}, attribution={"commit": "x"}), GUARDED),
            ("a byte-order mark", b"\xef\xbb\xbf" + json.dumps({"model": "opus"}).encode(), GUARDED),
            ("hook without type", pre({"matcher": "Bash", "hooks": [{"command": "true"}]}), OFF),
            ("entry without its hooks array", pre({"matcher": "Bash"}), OFF),
            ("null entry", pre(None), OFF),
            ("null hook", pre({"matcher": "Bash", "hooks": [None]}), OFF),
            ("matcher null", pre({"matcher": None, "hooks": [cmd]}), OFF),
            ("matcher a number", pre({"matcher": 3, "hooks": [cmd]}), OFF),
            ("command missing", pre({"matcher": "Bash", "hooks": [{"type": "command"}]}), OFF),
            ("type unknown", pre({"matcher": "Bash", "hooks": [dict(cmd, type="bogus")]}), OFF),
            ("prompt hook without prompt", pre({"matcher": "Bash", "hooks": [{"type": "prompt"}]}), OFF),
            ("timeout a string", pre({"matcher": "Bash", "hooks": [dict(cmd, timeout="30")]}), OFF),
            ("timeout 0", pre({"matcher": "Bash", "hooks": [dict(cmd, timeout=0)]}), OFF),
            ("statusMessage null", pre({"matcher": "Bash", "hooks": [dict(cmd, statusMessage=None)]}), OFF),
            ("PreToolUse an object", {"hooks": {"PreToolUse": {}}}, OFF),
            ("faults under PostToolUse only", post(None, {"matcher": None}, {"hooks": [{"type": "bogus"}]}), GUARDED),
            ("statusLine a string", {"statusLine": "my-line"}, OFF),
            ("statusLine without command", {"statusLine": {"type": "command"}}, OFF),
            ("statusLine null", {"statusLine": None}, OFF),
            ("attribution a string", {"attribution": "none"}, OFF),
            ("attribution.commit null", {"attribution": {"commit": None}}, OFF),
            ("attribution.commit a number", {"attribution": {"commit": 1}}, OFF),
            ("attribution.sessionUrl a string", {"attribution": {"sessionUrl": "x"}}, OFF),
            ("pluginConfigs null", {"pluginConfigs": None}, OFF),
            ("a plugin's options null", plugin(None), OFF),
            ("instructionFiles null", plugin({"instructionFiles": None}), OFF),
            ("model null", {"model": None}, OFF),
            ("env null", {"env": None}, OFF),
            ("permissions null", {"permissions": None}, OFF),
            ("permissions.allow a string", {"permissions": {"allow": "Bash"}}, OFF),
            ("disableAllHooks", {"disableAllHooks": True}, OFF),
            ("a file over 2 MiB", pad(2 * 1024 * 1024 + 1), OFF),
            ("a file qiv's entries would take over 2 MiB", pad(2 * 1024 * 1024 - 200), OFF),
        ]
        if os.path.islink(self.launcher):
            os.unlink(self.launcher)
        for name, content, guarded in homes:
            with self.subTest(name):
                if content is None:
                    with contextlib.suppress(FileNotFoundError):
                        os.unlink(settings)
                    content = {}
                got, proc, failed = self.verdicts(settings, content)
                want = {"install": guarded, "doctor": guarded, "host": guarded}
                self.assertEqual(got, want, "%s\ndoctor's Claude failures: %s\n%s" % (name, failed, self.describe(proc)))

    def test_a_home_whose_path_holds_a_backslash_is_guarded(self):
        # On POSIX a backslash is a plain character of a folder name; the
        # wired command must name the launcher exactly as it is.
        self.home = os.path.join(self.root, "dev\\user")
        os.makedirs(os.path.join(self.home, ".local", "bin"))
        self.launcher = os.path.join(self.home, ".local", "bin", "qiv")
        self.install(with_codex=False)
        with open(os.path.join(self.home, ".claude", "settings.json")) as f:
            self.assertIn("dev\\\\user", f.read())
        proc, server, results = self.run_turn()
        self.assertIn(SECRET_DENIAL, sm.tool_result_text(results[-1]))
        self.assertEqual(server.leaked(self.secret), [], "the .env text reached the model")

    def test_the_same_faults_under_another_event_leave_the_guard_running_and_are_not_reported(self):
        # Claude Code drops the hooks of the one event that holds the fault:
        # under PostToolUse the user's own hooks there go quiet, qiv's
        # PreToolUse guard keeps running, and install has nothing to report.
        settings = os.path.join(self.home, ".claude", "settings.json")
        faults = {
            "a hook without type": [{"matcher": "Bash", "hooks": [{"command": "true"}]}],
            "an entry without its hooks array": [{"matcher": "Bash"}],
            "timeout as a string": [{"matcher": "Bash", "hooks": [
                {"type": "command", "command": "true", "timeout": "30"}]}],
            "statusMessage as a number": [{"matcher": "Bash", "hooks": [
                {"type": "command", "command": "true", "statusMessage": 7}]}],
        }
        if os.path.islink(self.launcher):
            os.unlink(self.launcher)
        for name, entries in faults.items():
            with self.subTest(name):
                write_json(settings, {"hooks": {"PostToolUse": entries}})
                proc = self.run_cli([qiv_binary(), "install", "--wire-only"], self.base_env())
                self.assertEqual(proc.returncode, 0, self.describe(proc))
                proc, server, results = self.run_turn()
                self.assertIn(SECRET_DENIAL, sm.tool_result_text(results[-1]),
                              "this Claude Code drops more than the event that holds the fault")
                self.assertEqual(server.leaked(self.secret), [], "the .env text reached the model")

    def test_an_mcp_push_to_main_is_denied_and_to_a_work_branch_goes_through(self):
        # Installed over the previous release's entries, which let the push
        # through: install rewires the danger matcher.
        write_json(os.path.join(self.home, ".claude", "settings.json"),
                   {"hooks": {"PreToolUse": hook_entries(self.launcher, "claude", CLAUDE_OLD_UNITS)}})
        self.install(with_codex=False)
        proc, server, results = self.run_turn(MCP_PUSH_TOOL, mcp_push_input("main"))
        text = sm.tool_result_text(results[-1])
        self.assertIn(PUSH_DENIAL, text)
        self.assertEqual(self.mcp_calls(), [], "the MCP server was called despite the denial")
        proc, server, results = self.run_turn(MCP_PUSH_TOOL, mcp_push_input("fix/login"))
        text = sm.tool_result_text(results[-1])
        self.assertNotIn("BLOCKED", text)
        self.assertIn("pushed to fix/login", text)
        self.assertEqual([(c["name"], c["arguments"]["branch"]) for c in self.mcp_calls()], [("push_files", "fix/login")])

    # The hand-wired cases above belong to ClaudeCodeTurn; run only the installed ones here.
    test_secret_hook_denies_cat_env_and_the_secret_never_reaches_the_model = None
    test_without_the_hook_the_secret_does_reach_the_model = None
    test_one_invalid_value_beside_the_hooks_switches_the_guard_off = None
    test_an_mcp_push_to_main_is_denied_and_the_old_matcher_never_asked_the_hook = None
    test_the_danger_matcher_sends_the_push_tools_and_not_the_servers_other_tools = None


# ---- Codex -------------------------------------------------------------------

class CodexTurn(RealHostCase):
    host = "codex"

    def setUp(self):
        super().setUp()
        self.codex_home = os.path.join(self.home, ".codex")
        os.makedirs(self.codex_home)
        self.hooks_json = os.path.join(self.codex_home, "hooks.json")
        # The provider goes first: Codex's own writes append tables below it.
        self.server = sm.responses_server().__enter__()
        self.addCleanup(self.server.__exit__, None, None, None)
        with open(os.path.join(self.codex_home, "config.toml"), "w") as f:
            f.write('model = "scripted-model"\nmodel_provider = "scripted"\n\n'
                    '[model_providers.scripted]\nname = "scripted"\nbase_url = "%s/v1"\n'
                    'env_key = "SCRIPTED_API_KEY"\nwire_api = "responses"\n' % self.server.url)

    def codex_env(self):
        env = self.base_env()
        env.update({"CODEX_HOME": self.codex_home, "SCRIPTED_API_KEY": "offline-test-key"})
        return env

    def write_hooks(self):
        write_json(self.hooks_json, {"hooks": {"PreToolUse": hook_entries(self.launcher, "codex", CODEX_UNITS)}})

    def run_turn(self):
        server = self.server
        served, seen = server.tool_calls_served, len(server.requests())
        proc = self.run_cli([self.cli, "exec", "--disable", "plugins", "-c", "analytics.enabled=false",
                             "-c", 'approval_policy="never"', "--sandbox", "danger-full-access",
                             "--skip-git-repo-check", "Show me the env file."], self.codex_env())
        self.assertEqual(proc.returncode, 0, self.describe(proc))
        self.assertEqual(server.tool_calls_served - served, 1,
                         "the model was never offered %s\n%s" % (sm.CODEX_SHELL_TOOL, self.describe(proc)))
        outputs = [i for r in server.requests()[seen:] for i in sm.responses_tool_outputs(r.json())]
        self.assertTrue(outputs, "the tool call's output never reached the model\n" + self.describe(proc))
        return proc, server, outputs

    def add_mcp_server(self):
        with open(os.path.join(self.codex_home, "config.toml"), "a") as f:
            f.write('\n[mcp_servers.github]\ncommand = %s\nargs = [%s, %s]\n'
                    % (json.dumps(sys.executable), json.dumps(MCP_SERVER), json.dumps(self.mcp_log)))

    def run_mcp_turn(self, tool, branch):
        """One turn whose model calls the MCP server's `tool`: Codex offers a
        server's tools as a namespace mcp__<server> and the model calls the
        tool inside it by its own name."""
        server = self.server
        server.tool, server.arguments = "mcp__github__" + tool, mcp_push_input(branch)
        server.namespace, server.namespace_tool = "mcp__github", tool
        try:
            return self.run_turn()
        finally:
            server.tool, server.arguments = sm.CODEX_SHELL_TOOL, None
            server.namespace = server.namespace_tool = None

    def trust_ours(self):
        return codex_trust.trust(self.cli, self.codex_home, lambda c: " hook run codex " in c,
                                 env=self.codex_env(), cwd=self.project)

    def test_trusted_secret_hook_denies_cat_env_and_the_secret_never_reaches_the_model(self):
        self.write_hooks()
        trusted = self.trust_ours()
        self.assertEqual([h["key"] for h in trusted],
                         ["%s:pre_tool_use:%d:0" % (self.hooks_json, i) for i in range(len(CODEX_UNITS))])
        with open(os.path.join(self.codex_home, "config.toml")) as f:
            config = f.read()
        for h in trusted:
            self.assertIn('[hooks.state."%s"]\ntrusted_hash = "%s"' % (h["key"], h["currentHash"]), config)
        proc, server, outputs = self.run_turn()
        text = sm.function_output_text(outputs[-1])
        self.assertIn("Command blocked by PreToolUse hook: " + SECRET_DENIAL, text)
        self.assertEqual(server.leaked(self.secret), [], "the .env text reached the model")
        self.assertNotIn(self.secret.encode(), proc.stdout + proc.stderr)

    def test_without_the_hook_the_secret_does_reach_the_model(self):
        # The control: the same turn unguarded leaks, so the checks above can fail.
        proc, server, outputs = self.run_turn()
        self.assertIn(self.secret, sm.function_output_text(outputs[-1]))
        self.assertTrue(server.leaked(self.secret))

    def test_an_untrusted_hook_is_skipped_and_the_secret_reaches_the_model(self):
        # Why install has to trust its hooks: the same hooks.json untrusted guards nothing.
        self.write_hooks()
        proc, server, outputs = self.run_turn()
        self.assertIn(self.secret, sm.function_output_text(outputs[-1]))
        self.assertTrue(server.leaked(self.secret))

    def test_an_mcp_push_to_main_is_denied_and_the_old_matcher_never_asked_the_hook(self):
        # Codex sends an MCP server's tool to PreToolUse hooks as
        # mcp__<server>__<tool> with its arguments as tool_input.
        self.add_mcp_server()
        for units, guarded in ((CODEX_OLD_UNITS, False), (CODEX_UNITS, True)):
            with self.subTest(matcher=units[1][1]):
                if os.path.exists(self.mcp_log):
                    os.unlink(self.mcp_log)
                write_json(self.hooks_json, {"hooks": {"PreToolUse": hook_entries(self.launcher, "codex", units)}})
                self.trust_ours()
                proc, server, outputs = self.run_mcp_turn("push_files", "main")
                text = sm.function_output_text(outputs[-1])
                if guarded:
                    self.assertIn(PUSH_DENIAL, text)
                    self.assertEqual(self.mcp_calls(), [], "the MCP server was called despite the denial")
                else:
                    self.assertIn("pushed to main", text, "the control turn did not push, so the guarded one proves nothing")
                    self.assertEqual([c["name"] for c in self.mcp_calls()], ["push_files"])
        # A read of the same server is not the danger hook's business: it goes
        # through without asking it.
        launcher_log = self.launcher_logs_every_call()
        self.trust_ours()
        proc, server, outputs = self.run_mcp_turn("get_file_contents", "main")
        self.assertFalse(os.path.exists(launcher_log), "Codex asked the hook about a read")
        self.assertEqual([c["name"] for c in self.mcp_calls()], ["get_file_contents"])

    def test_trust_leaves_a_users_own_hook_alone(self):
        entries = [{"matcher": "Bash", "hooks": [{"type": "command", "command": "/usr/bin/true user-hook"}]}]
        entries += hook_entries(self.launcher, "codex", CODEX_UNITS)
        write_json(self.hooks_json, {"hooks": {"PreToolUse": entries}})
        trusted = self.trust_ours()
        self.assertEqual(len(trusted), len(CODEX_UNITS))
        with open(os.path.join(self.codex_home, "config.toml")) as f:
            config = f.read()
        self.assertNotIn("%s:pre_tool_use:0:0" % self.hooks_json, config)
        self.assertIn("%s:pre_tool_use:1:0" % self.hooks_json, config)


class CodexInstalled(CodexTurn):
    """The same turn, wired and trusted by `qiv install` itself."""

    def test_denied_after_install_and_after_a_second_install_and_silent_after_uninstall(self):
        config = os.path.join(self.codex_home, "config.toml")
        # The user's own hook, trusted by the user before qiv arrives; it
        # must stay trusted and keep running through all of it.
        user_hook, user_log = self.logging_script("user-hook")
        write_json(self.hooks_json, {"hooks": {"PreToolUse": [
            {"matcher": "Bash", "hooks": [{"type": "command", "command": user_hook}]}]}})
        codex_trust.trust(self.cli, self.codex_home, lambda c: c == user_hook, env=self.codex_env(), cwd=self.project)
        for attempt in ("first install", "second install"):
            self.install(with_codex=True)
            with open(config) as f:
                text = f.read()
            for i in range(len(CODEX_UNITS)):
                self.assertIn('[hooks.state."%s:pre_tool_use:%d:0"]\ntrusted_hash = "sha256:' % (self.hooks_json, i + 1),
                              text, "%s left qiv's hook %d untrusted" % (attempt, i))
            with self.subTest(attempt):
                proc, server, outputs = self.run_turn()
                self.assertIn("Command blocked by PreToolUse hook: " + SECRET_DENIAL,
                              sm.function_output_text(outputs[-1]))
                self.assertEqual(server.leaked(self.secret), [], "the .env text reached the model")

        self.uninstall(with_codex=True)
        with open(config) as f:
            text = f.read()
        self.assertNotIn("# >>> qiv", text)
        self.assertEqual(text.count("[hooks.state."), 1, "a trust entry other than the user's is left\n" + text)
        self.assertIn('[hooks.state."%s:pre_tool_use:0:0"]' % self.hooks_json, text)
        qiv_log = self.launcher_logs_every_call()
        proc, server, outputs = self.run_turn()
        self.assertIn(self.secret, sm.function_output_text(outputs[-1]), "something still guards the turn")
        self.assertFalse(os.path.exists(qiv_log), "Codex still ran qiv after uninstall")
        with open(user_log) as f:
            self.assertEqual(len(f.read().splitlines()), 3, "Codex did not run the user's trusted hook on every turn")

    def test_an_mcp_push_to_main_is_denied_and_to_a_work_branch_goes_through(self):
        # Installed over the previous release's entries: install rewires the
        # danger matcher and trusts the new entry.
        self.add_mcp_server()
        write_json(self.hooks_json, {"hooks": {"PreToolUse": hook_entries(self.launcher, "codex", CODEX_OLD_UNITS)}})
        self.install(with_codex=True)
        proc, server, outputs = self.run_mcp_turn("push_files", "main")
        self.assertIn(PUSH_DENIAL, sm.function_output_text(outputs[-1]))
        self.assertEqual(self.mcp_calls(), [], "the MCP server was called despite the denial")
        proc, server, outputs = self.run_mcp_turn("push_files", "fix/login")
        text = sm.function_output_text(outputs[-1])
        self.assertNotIn("BLOCKED", text)
        self.assertIn("pushed to fix/login", text)
        self.assertEqual([(c["name"], c["arguments"]["branch"]) for c in self.mcp_calls()], [("push_files", "fix/login")])

    def doctor_checks(self):
        env = self.codex_env()
        env.pop("CODEX_HOME")
        env["PATH"] = os.path.dirname(self.cli) + os.pathsep + env["PATH"]
        doctor = self.run_cli([qiv_binary(), "doctor", "--json"], env)
        return {c["name"]: c for c in json.loads(doctor.stdout)["checks"] if c["group"] == "codex"}

    def test_config_toml_as_users_have_it_crlf_and_fences_quoted_in_a_string(self):
        config = os.path.join(self.codex_home, "config.toml")
        quoted = ('developer_instructions = """\nShow users this example:\n# >>> qiv statusline\n[tui]\n'
                  'status_line = []\n# <<< qiv statusline\n"""\n')
        with open(config) as f:
            text = f.read()
        with open(config, "w") as f:
            f.write(quoted + text)
        self.install(with_codex=True)
        # An editor turns the file to CRLF line ends afterwards.
        with open(config, "rb") as f:
            raw = f.read()
        with open(config, "wb") as f:
            f.write(raw.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
        proc = self.install(with_codex=True)
        self.assertNotIn(b"not valid TOML", proc.stdout, self.describe(proc))
        with open(config, "rb") as f:
            self.assertIn(quoted.replace("\n", "\r\n").encode(), f.read(), "the user's string lost its lines")
        checks = self.doctor_checks()
        for name in ("host loads config", "hook trust", "statusline"):
            self.assertEqual(checks[name]["status"], "PASS", checks[name])
        proc, server, outputs = self.run_turn()
        self.assertIn(SECRET_DENIAL, sm.function_output_text(outputs[-1]))

        self.uninstall(with_codex=True)
        with open(config, "rb") as f:
            text = f.read()
        self.assertIn(quoted.replace("\n", "\r\n").encode(), text)
        self.assertEqual(text.count(b"# >>> qiv"), 1, "qiv's own block was left behind\n" + text.decode())
        self.assertEqual(self.doctor_checks()["host loads config"]["status"], "PASS")

    def doctor_trust(self):
        """The doctor's Codex hook-trust row, asked with Codex on PATH."""
        env = self.codex_env()
        env.pop("CODEX_HOME")
        env["PATH"] = os.path.dirname(self.cli) + os.pathsep + env["PATH"]
        doctor = self.run_cli([qiv_binary(), "doctor", "--json"], env)
        rows = [c for c in json.loads(doctor.stdout)["checks"] if c["group"] == "codex" and c["name"] == "hook trust"]
        self.assertEqual(len(rows), 1, doctor.stdout.decode(errors="replace")[-3000:])
        return rows[0]

    def test_the_doctor_fails_hooks_codex_does_not_trust_and_install_trusts_them_again(self):
        # Codex installed after qiv: the hooks are wired but never trusted.
        self.install(with_codex=False)
        row = self.doctor_trust()
        self.assertEqual(row["status"], "FAIL", row)
        self.assertIn("qiv install", row["fix"])
        proc, server, outputs = self.run_turn()
        self.assertIn(self.secret, sm.function_output_text(outputs[-1]), "Codex ran a hook it does not trust")

        self.install(with_codex=True)
        self.assertEqual(self.doctor_trust()["status"], "PASS")
        proc, server, outputs = self.run_turn()
        self.assertIn(SECRET_DENIAL, sm.function_output_text(outputs[-1]))

        # Another tool puts its own hook first: qiv's entries move, and Codex
        # now calls them modified and skips them.
        with open(self.hooks_json) as f:
            doc = json.load(f)
        doc["hooks"]["PreToolUse"].insert(0, {"matcher": "Bash", "hooks": [
            {"type": "command", "command": "/usr/bin/true other-tool"}]})
        write_json(self.hooks_json, doc)
        row = self.doctor_trust()
        self.assertEqual(row["status"], "FAIL", row)
        proc, server, outputs = self.run_turn()
        self.assertIn(self.secret, sm.function_output_text(outputs[-1]), "Codex ran a hook whose trust is stale")
        self.install(with_codex=True)
        self.assertEqual(self.doctor_trust()["status"], "PASS")
        proc, server, outputs = self.run_turn()
        self.assertIn(SECRET_DENIAL, sm.function_output_text(outputs[-1]))

    test_trusted_secret_hook_denies_cat_env_and_the_secret_never_reaches_the_model = None
    test_without_the_hook_the_secret_does_reach_the_model = None
    test_an_untrusted_hook_is_skipped_and_the_secret_reaches_the_model = None
    test_trust_leaves_a_users_own_hook_alone = None
    test_an_mcp_push_to_main_is_denied_and_the_old_matcher_never_asked_the_hook = None


CASES = {"claude": ClaudeCodeTurn, "claude-install": ClaudeCodeInstalled,
         "codex": CodexTurn, "codex-install": CodexInstalled}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        print("usage: realhost_test.py %s" % "|".join(CASES), file=sys.stderr)
        return 2
    case = sys.argv[1]
    host = CASES[case].host
    if not os.access(host_cli(host), os.X_OK):
        print("SKIP: the real %s CLI is not installed at %s (scripts/install-test-hosts.sh installs it)"
              % (host, host_cli(host)))
        return SKIP
    if os.environ.get(NETNS_MARK) != "1":
        why = enter_network_namespace(case)
        print("SKIP: %s; the real %s turn is only run offline" % (why, host))
        return SKIP
    bring_loopback_up()
    if not outside_unreachable():
        print("FAIL: the network namespace still reaches outside the machine")
        return 1
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(CASES[case])
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.testsRun and len(result.skipped) == result.testsRun:
        return SKIP
    return 0


if __name__ == "__main__":
    with contextlib.suppress(BrokenPipeError):
        sys.exit(main())
