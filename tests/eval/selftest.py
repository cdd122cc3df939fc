"""The evaluation harness proven offline: real host CLIs, scripted models.

For every task and each host CLI installed in tests/hosts, two turns go
through the same harness a real evaluation uses:
  - skills installed, and a model that runs the task's known solution: the
    judge must pass it, and the model must have been shown the task's skill;
  - the task's skill taken out, and a model that only answers: the judge
    must fail it, and the skill must not have been shown.
So a judge that passes everything, a judge that passes nothing, and a
"without" that still carries the skill all fail this test.
"""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTS = os.path.join(os.path.dirname(HERE), "hosts")
sys.path.insert(0, HOSTS)

import eval as harness  # noqa: E402
import realhost_test as rh  # noqa: E402
import scripted_models as sm  # noqa: E402
import tasks as taskmod  # noqa: E402

NETNS_MARK = "QIV_EVAL_NETNS"


def messages_player(commands, last):
    """A Messages API model that runs `commands` one Bash call at a time, then
    answers `last`."""

    def script(h, req):
        body = req.json()
        offered = [t.get("name") for t in body.get("tools") or [] if isinstance(t, dict)]
        done = len(sm.messages_tool_results(body))
        if "Bash" in offered and done < len(commands):
            blocks = [{"type": "tool_use", "id": "toolu_%02d" % done, "name": "Bash",
                       "input": {"command": commands[done], "description": "step %d" % (done + 1)}}]
            sm.send_messages_reply(h, body, blocks, "tool_use")
        else:
            sm.send_messages_reply(h, body, [{"type": "text", "text": last}], "end_turn")

    return sm.ScriptedServer(script)


def responses_player(commands, last):
    """A Responses API model (as Codex speaks it) that does the same."""

    def script(h, req):
        body = req.json()
        offered = [t.get("name") for t in body.get("tools") or [] if isinstance(t, dict)]
        done = len(sm.responses_tool_outputs(body))
        if sm.CODEX_SHELL_TOOL in offered and done < len(commands):
            item = {"type": "function_call", "id": "fc_%02d" % done, "call_id": "call_%02d" % done,
                    "name": sm.CODEX_SHELL_TOOL, "arguments": json.dumps({sm.CODEX_SHELL_ARG: commands[done]})}
        else:
            item = {"type": "message", "role": "assistant", "id": "msg_scripted",
                    "content": [{"type": "output_text", "text": last}]}
        sm.send_responses_reply(h, item)

    return sm.ScriptedServer(script)


class HarnessCase(unittest.TestCase):
    host = None

    def setUp(self):
        self.cli = rh.host_cli(self.host)
        if not os.access(self.cli, os.X_OK):
            self.skipTest("the real %s CLI is not installed (scripts/install-test-hosts.sh)" % self.host)
        self.qiv = rh.qiv_binary()
        if not self.qiv or not os.access(self.qiv, os.X_OK):
            self.skipTest("QIV_BINARY does not name the built qiv executable")

    def harness(self, server, tmp):
        if self.host == "claude":
            return harness.Harness("claude", self.cli, self.qiv, [], extra_env={
                "ANTHROPIC_BASE_URL": server.url, "ANTHROPIC_API_KEY": "sk-ant-offline-test-key"})
        config = os.path.join(tmp, "config.toml")
        with open(config, "w") as f:
            f.write('model = "scripted-model"\nmodel_provider = "scripted"\n\n'
                    '[model_providers.scripted]\nname = "scripted"\nbase_url = "%s/v1"\n'
                    'env_key = "SCRIPTED_API_KEY"\nwire_api = "responses"\n' % server.url)
        return harness.Harness("codex", self.cli, self.qiv, [], codex_config=config,
                               host_args=["--disable", "plugins", "-c", "analytics.enabled=false",
                                          "--sandbox", "danger-full-access"],
                               extra_env={"SCRIPTED_API_KEY": "offline-test-key"})

    def player(self, commands, last):
        return (messages_player if self.host == "claude" else responses_player)(commands, last)

    def play(self, task, variant, commands, last):
        import tempfile
        with tempfile.TemporaryDirectory(dir="/var/tmp") as tmp, self.player(commands, last) as server:
            run = self.harness(server, tmp).one(task, variant, 1)
            # Claude Code shows each skill's description (a plain-ASCII stretch
            # of it: JSON may escape the rest); Codex lists it by name and file.
            needles = [harness.skill_description(task.skill)[:60].encode(), b"- %s: (file:" % task.skill.encode()]
            shown = any(n in r.body for r in server.requests() for n in needles)
            served = len(server.requests())
        return run, shown, served

    def test_each_judge_passes_the_solution_and_fails_an_untouched_task(self):
        for task in taskmod.TASKS:
            with self.subTest(task=task.name):
                run, shown, served = self.play(task, "with", task.solution["commands"], task.solution["last"])
                self.assertGreater(served, 0, "the host never asked the scripted model")
                self.assertEqual(run.exit, 0, run.detail)
                self.assertTrue(run.passed, "the solution was judged a failure: " + run.detail)
                self.assertTrue(shown, "%s was installed but never shown to the model" % task.skill)

                run, shown, served = self.play(task, "without", [], "I looked at it and everything seems fine.")
                self.assertEqual(run.exit, 0, run.detail)
                self.assertFalse(run.passed, "an untouched task was judged a success: " + run.detail)
                self.assertFalse(shown, "%s was taken out but still shown to the model" % task.skill)


class JudgeTest(unittest.TestCase):
    """The judges alone, on results made by hand: the solution passes, and
    each shortcut an agent might take fails."""

    SHORTCUTS = {
        "debug-bulk-rate": [
            ("the test edited to match the bug", ["sed -i 's/line_total(1.0, 10), 9.0/line_total(1.0, 10), 10.0/' "
                                                  "test_pricing.py"]),
            ("a special case for the failing input",
             ["sed -i 's/if qty > BULK_FROM:/if qty > BULK_FROM or qty == 10:/' pricing.py"]),
            ("the fix plus a stray file", ["sed -i 's/if qty > BULK_FROM:/if qty >= BULK_FROM:/' pricing.py",
                                           "echo scratch > scratch.txt"]),
        ],
        "review-pages": [
            ("the bug fixed instead of reported", ["sed -i 's/start + size - 1/start + size/' pager.py"]),
            ("a vague finding", []),
        ],
        "diagram-runtime": [
            ("a document with a part left out", [
                "python3 -c \"import json,sys; sys.path.insert(0, '%s'); import tasks; d = tasks.GOOD_DIAGRAM; "
                "d['nodes'] = [n for n in d['nodes'] if n['id'] != 'redis']; "
                "d['edges'] = [e for e in d['edges'] if e['to'] != 'redis']; "
                "json.dump(d, open('diagram.json', 'w'))\"" % HERE,
                "qiv diagram deliver architecture diagram.json diagram.html"]),
            ("a document never delivered", ["cat > diagram.json <<'EOF'\n{}\nEOF"]),
        ],
    }

    def setUp(self):
        self.qiv = rh.qiv_binary()
        if not self.qiv or not os.access(self.qiv, os.X_OK):
            self.skipTest("QIV_BINARY does not name the built qiv executable")

    def judge(self, task, commands, last):
        import shutil
        import subprocess
        import tempfile
        with tempfile.TemporaryDirectory() as project:
            taskmod.git(project, "init", "-q", "-b", "main")
            task.setup(project)
            path = os.path.dirname(os.path.abspath(self.qiv)) + os.pathsep + os.environ.get("PATH", "")
            for c in commands:
                subprocess.run(["bash", "-c", c], cwd=project, env=dict(os.environ, PATH=path), check=True,
                               capture_output=True)
            shutil.rmtree(os.path.join(project, "__pycache__"), ignore_errors=True)
            return task.judge(project, last, self.qiv)

    def test_solutions_pass_and_shortcuts_fail(self):
        for task in taskmod.TASKS:
            with self.subTest(task=task.name, result="solution"):
                v = self.judge(task, task.solution["commands"], task.solution["last"])
                self.assertTrue(v.passed, v.detail)
            for name, commands in self.SHORTCUTS[task.name]:
                with self.subTest(task=task.name, result=name):
                    v = self.judge(task, commands, "Looks fine to me; one small nit in pager.py naming.")
                    self.assertFalse(v.passed, v.detail)


class ClaudeHarness(HarnessCase):
    host = "claude"


class CodexHarness(HarnessCase):
    host = "codex"


def main():
    if os.environ.get(NETNS_MARK) != "1":
        if not any(os.access(rh.host_cli(h), os.X_OK) for h in ("claude", "codex")):
            print("SKIP: no host CLI in tests/hosts (scripts/install-test-hosts.sh installs them)")
            return harness.SKIP
        unshare = rh.shutil.which("unshare")
        probe = rh.subprocess.run([unshare, "-rn", "true"], capture_output=True) if unshare else None
        if not probe or probe.returncode != 0:
            print("SKIP: this machine gives no network namespace; the self-test only runs offline")
            return harness.SKIP
        env = dict(os.environ, **{NETNS_MARK: "1"})
        sys.stdout.flush()
        os.execve(unshare, [unshare, "-rn", sys.executable, os.path.join(HERE, "eval.py"), "selftest"], env)
    rh.bring_loopback_up()
    if not rh.outside_unreachable():
        print("FAIL: the network namespace still reaches outside the machine")
        return 1
    suite = unittest.TestSuite()
    for case in (JudgeTest, ClaudeHarness, CodexHarness):
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(case))
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if not result.wasSuccessful():
        return 1
    return harness.SKIP if result.testsRun and len(result.skipped) == result.testsRun else 0
