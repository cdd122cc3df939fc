"""The scripts shipped inside skills: they compile, and they catch what they claim to."""

import copy
import glob
import json
import os
import py_compile
import subprocess
import tempfile
import unittest

from support import ASSETS, asset, call_script, json_blocks, read, run_script

CHECK_WORKFLOW = asset("demo-skills", "qiv-n8n-build", "scripts", "check_workflow.py")
CHECK_VERSIONS = asset("demo-skills", "qiv-n8n-research", "scripts", "check_node_versions.py")
TESTED = {CHECK_WORKFLOW, CHECK_VERSIONS}


def node(name, ntype, version, x, params=None):
    return {"name": name, "type": ntype, "typeVersion": version, "position": [x, 0], "parameters": params or {}}


def link(*targets, ctype="main"):
    return {ctype: [[{"node": t, "type": ctype, "index": 0}] for t in targets]}


GOOD = {
    "name": "Orders",
    "nodes": [
        node("Hook", "n8n-nodes-base.webhook", 2, 0, {"path": "orders", "httpMethod": "POST"}),
        node("Shape", "n8n-nodes-base.set", 3.4, 220, {"mode": "manual", "value": "={{ $('Hook').item.json.body.id }}"}),
        node("Fetch", "n8n-nodes-base.httpRequest", 4.2, 440, {"method": "GET", "url": "=https://x/{{ $json.id }}"}),
    ],
    "connections": {"Hook": link("Shape"), "Shape": link("Fetch")},
    "settings": {"executionOrder": "v1"},
}


class Workdir(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def write(self, name, value):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(value if isinstance(value, str) else json.dumps(value))
        return path


class EveryScriptTest(unittest.TestCase):
    def test_scripts_compile_and_each_has_tests_here(self):
        scripts = sorted(glob.glob(os.path.join(ASSETS, "*", "*", "scripts", "*")))
        self.assertTrue(scripts)
        for path in scripts:
            self.assertTrue(path.endswith(".py"), "scripts are Python: %s" % path)
            py_compile.compile(path, cfile=os.path.join(tempfile.gettempdir(), "qiv-skill-script.pyc"), doraise=True)
            self.assertIn(path, TESTED, "no tests for %s" % path)

    def test_wrong_calls_print_usage_and_exit_2(self):
        for script, args in ((CHECK_WORKFLOW, []), (CHECK_WORKFLOW, ["--bogus", "x.json"]),
                             (CHECK_VERSIONS, []), (CHECK_VERSIONS, ["cat.json", "nosuch"])):
            r = run_script(script, *args)
            self.assertEqual(r.returncode, 2, (script, args, r.stdout, r.stderr))
            self.assertIn("Usage:", r.stderr)

    def test_a_reader_that_stops_early_gets_no_traceback(self):
        # `... list | head` is how an agent reads a catalogue of hundreds of
        # nodes; the script must end quietly when head closes the pipe.
        with tempfile.TemporaryDirectory() as tmp:
            cat = os.path.join(tmp, "nodes.json")
            with open(cat, "w") as f:
                json.dump([{"name": "n8n-nodes-base.n%04d" % i, "displayName": "Node %d" % i, "version": 1,
                            "properties": []} for i in range(5000)], f)
            wf = os.path.join(tmp, "wf.json")
            with open(wf, "w") as f:
                json.dump([copy.deepcopy(GOOD) for _ in range(3000)], f)
            for cmd in ([CHECK_VERSIONS, cat, "list"], [CHECK_WORKFLOW, wf]):
                with self.subTest(script=os.path.basename(cmd[0])):
                    r = subprocess.run("python3 %s | head -1" % " ".join(cmd), shell=True, capture_output=True,
                                       text=True, timeout=120)
                    self.assertEqual(len(r.stdout.splitlines()), 1, r.stdout[:200])
                    self.assertNotIn("Traceback", r.stderr)
                    self.assertNotIn("BrokenPipeError", r.stderr)


class CheckWorkflowTest(Workdir):
    def check(self, wf, *flags):
        r = call_script(CHECK_WORKFLOW, *flags, self.write("wf.json", wf))
        return r.returncode, r.stdout + r.stderr

    def test_a_sound_workflow_passes(self):
        rc, out = self.check(GOOD, "--for-api")
        self.assertEqual(rc, 0, out)
        self.assertIn("ok (3 node(s), 2 connection(s))", out)
        self.assertNotIn("warning", out)

    def test_the_reference_example_passes_for_the_api(self):
        blocks = [json.loads(b) for b in json_blocks(read(asset("demo-skills", "qiv-n8n-build", "references",
                                                                "workflow-json.md")))]
        flows = [b for b in blocks if "nodes" in b]
        self.assertTrue(flows)
        for wf in flows:
            rc, out = self.check(wf, "--for-api")
            self.assertEqual(rc, 0, out)

    def test_broken_workflows_fail_with_a_message_naming_the_fault(self):
        def mutate(fn):
            wf = copy.deepcopy(GOOD)
            fn(wf)
            return wf

        cases = [
            ("duplicate name", mutate(lambda w: w["nodes"][2].update(name="Shape")), "name is already used by nodes[1]"),
            ("missing nodes", mutate(lambda w: w.pop("nodes")), "nodes must be a list"),
            ("connections list", mutate(lambda w: w.update(connections=[])), "connections must be an object"),
            ("no name", mutate(lambda w: w.update(name=" ")), "name must be a non-empty text"),
            ("type without package", mutate(lambda w: w["nodes"][1].update(type="set")), "type must name the package"),
            ("zero version", mutate(lambda w: w["nodes"][1].update(typeVersion=0)), "typeVersion must be a positive"),
            ("text version", mutate(lambda w: w["nodes"][1].update(typeVersion="3")), "typeVersion must be a positive"),
            ("bad position", mutate(lambda w: w["nodes"][1].update(position=[1])), "position must be [x, y]"),
            ("params list", mutate(lambda w: w["nodes"][1].update(parameters=[])), "parameters must be an object"),
            ("dangling target", mutate(lambda w: w["connections"].update(Shape=link("Fetch data"))),
             'goes to node "Fetch data", which is not in nodes'),
            ("unknown source", mutate(lambda w: w["connections"].update(Ghost=link("Fetch"))),
             'connections["Ghost"]: leaves a node that is not in nodes'),
            ("negative input", mutate(lambda w: w["connections"]["Hook"]["main"][0][0].update(index=-1)),
             "index must be a whole number >= 0"),
            ("renamed node in expression", mutate(lambda w: w["nodes"][0].update(name="Webhook")),
             "expression names node 'Hook', which is not in this workflow"),
            ("unbalanced expression", mutate(lambda w: w["nodes"][2]["parameters"].update(url="={{ $json.id }")),
             "unbalanced {{ }}"),
            ("duplicate id", mutate(lambda w: [n.update(id="same") for n in w["nodes"]]), "id 'same' is used by another"),
        ]
        for label, wf, needle in cases:
            with self.subTest(label):
                rc, out = self.check(wf)
                self.assertEqual(rc, 1, out)
                self.assertIn(needle, out)
                self.assertIn("FAILED", out)

    def test_api_mode_refuses_exported_keys_and_wants_settings(self):
        wf = dict(GOOD, id="abc", active=True, tags=[])
        del wf["settings"]
        rc, out = self.check(wf, "--for-api")
        self.assertEqual(rc, 1, out)
        self.assertIn("refuses these keys on create: active, id, tags", out)
        self.assertIn("settings must be an object for the public API", out)
        rc, out = self.check(wf)  # the same file is fine for the editor or the CLI
        self.assertEqual(rc, 0, out)

    def test_warnings_do_not_fail(self):
        wf = copy.deepcopy(GOOD)
        wf["nodes"][0]["type"] = "n8n-nodes-base.noOp"
        wf["nodes"].append(node("Loose", "n8n-nodes-base.noOp", 1, 660))
        rc, out = self.check(wf)
        self.assertEqual(rc, 0, out)
        self.assertIn("warning: no trigger node", out)
        self.assertIn('warning: node "Loose" is not connected', out)

    def test_not_json_and_unreadable(self):
        rc, out = self.check('{"name": "x", "nodes": [}')
        self.assertEqual(rc, 1)
        self.assertIn("not valid JSON", out)
        r = call_script(CHECK_WORKFLOW, os.path.join(self.tmp.name, "missing.json"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("cannot read", r.stderr)

    def test_an_export_of_many_names_the_broken_one(self):
        broken = copy.deepcopy(GOOD)
        broken["connections"]["Shape"] = link("Nowhere")
        rc, out = self.check([GOOD, broken])
        self.assertEqual(rc, 1, out)
        self.assertIn("workflows[0]: ok", out)
        self.assertIn("workflows[1]: FAILED with 1 error(s)", out)

    def test_stdin(self):
        r = call_script(CHECK_WORKFLOW, "-", stdin=json.dumps(GOOD))
        self.assertEqual(r.returncode, 0, r.stdout)


CATALOGUE = [
    {"name": "n8n-nodes-base.httpRequest", "displayName": "HTTP Request", "version": [1, 2],
     "properties": [{"name": "requestMethod", "type": "options",
                     "options": [{"name": "GET", "value": "GET"}, {"name": "POST", "value": "POST"}]},
                    {"name": "url", "type": "string", "default": ""}]},
    {"name": "n8n-nodes-base.httpRequest", "displayName": "HTTP Request", "version": [4, 4.1, 4.2],
     "defaultVersion": 4.2,
     "properties": [{"name": "method", "type": "options", "default": "GET",
                     "options": [{"name": "GET", "value": "GET"}, {"name": "POST", "value": "POST"}]},
                    {"name": "url", "type": "string", "default": ""},
                    {"name": "sendBody", "type": "boolean", "default": False,
                     "displayOptions": {"show": {"method": ["POST"]}}}]},
    {"name": "n8n-nodes-base.set", "displayName": "Edit Fields (Set)", "version": 3.4,
     "properties": [{"name": "mode", "type": "options",
                     "options": [{"name": "Manual", "value": "manual"}, {"name": "JSON", "value": "raw"}]},
                    {"name": "value", "type": "string"}]},
    {"name": "n8n-nodes-base.webhook", "displayName": "Webhook", "version": [1, 1.1, 2],
     "properties": [{"name": "path", "type": "string"}, {"name": "httpMethod", "type": "options",
                                                          "options": [{"name": "GET", "value": "GET"},
                                                                      {"name": "POST", "value": "POST"}]}]},
]


class CheckNodeVersionsTest(Workdir):
    def setUp(self):
        super().setUp()
        self.cat = self.write("nodes.json", CATALOGUE)

    def run_cmd(self, *args, cat=None):
        r = call_script(CHECK_VERSIONS, cat or self.cat, *args)
        return r.returncode, r.stdout + r.stderr

    def test_list_merges_version_groups_and_filters(self):
        rc, out = self.run_cmd("list", "HTTP")
        self.assertEqual(rc, 0, out)
        self.assertIn("n8n-nodes-base.httpRequest  (HTTP Request)  versions 1, 2, 4, 4.1, 4.2  default 4.2", out)
        self.assertNotIn("webhook", out)
        rc, out = self.run_cmd("list")
        self.assertIn("n8n-nodes-base.webhook  (Webhook)  versions 1, 1.1, 2  default 2", out)
        self.assertEqual(self.run_cmd("list", "nosuchnode")[0], 1)

    def test_show_reads_the_right_version_group(self):
        rc, out = self.run_cmd("show", "n8n-nodes-base.httpRequest")
        self.assertEqual(rc, 0, out)
        self.assertIn("version 4.2", out)
        self.assertIn('method  [options]  default "GET"  one of "GET", "POST"', out)
        self.assertIn('sendBody  [boolean]  default false  shown when method in ["POST"]', out)
        rc, out = self.run_cmd("show", "n8n-nodes-base.httpRequest", "1")
        self.assertIn("requestMethod", out)
        self.assertNotIn("sendBody", out)
        rc, out = self.run_cmd("show", "n8n-nodes-base.httpRequest", "3")
        self.assertEqual(rc, 1)
        self.assertIn("has no version 3; it has 1, 2, 4, 4.1, 4.2", out)
        self.assertEqual(self.run_cmd("show", "n8n-nodes-base.slack")[0], 1)
        self.assertEqual(self.run_cmd("show", "n8n-nodes-base.set", "x")[0], 2)

    def test_check_passes_a_workflow_that_matches(self):
        rc, out = self.run_cmd("check", self.write("wf.json", GOOD))
        self.assertEqual(rc, 0, out)
        self.assertIn("ok: 3 node(s) match", out)

    def test_check_reports_each_mismatch(self):
        wf = copy.deepcopy(GOOD)
        wf["nodes"][2]["typeVersion"] = 3                           # no such version
        wf["nodes"][1]["parameters"]["mode"] = "json"               # not an offered value
        wf["nodes"][1]["parameters"]["keepOnlySet"] = True          # not a parameter of 3.4
        wf["nodes"].append(node("Post", "n8n-nodes-base.slack", 2, 660))
        rc, out = self.run_cmd("check", self.write("wf.json", wf))
        self.assertEqual(rc, 1, out)
        self.assertIn("has no typeVersion 3; the instance has 1, 2, 4, 4.1, 4.2 (default 4.2)", out)
        self.assertIn("parameter 'mode' is \"json\", which n8n-nodes-base.set version 3.4 does not offer", out)
        self.assertIn("parameter 'keepOnlySet' is not a parameter of n8n-nodes-base.set version 3.4", out)
        self.assertIn('type "n8n-nodes-base.slack" is not installed', out)
        self.assertIn("4 problem(s) in 4 node(s) checked", out)

    def test_expressions_are_not_held_to_fixed_choices(self):
        wf = copy.deepcopy(GOOD)
        wf["nodes"][2]["parameters"]["method"] = "={{ $json.verb }}"
        self.assertEqual(self.run_cmd("check", self.write("wf.json", wf))[0], 0)

    def test_wrapped_catalogue_and_bad_inputs(self):
        wrapped = self.write("wrapped.json", {"data": CATALOGUE})
        self.assertEqual(self.run_cmd("list", "set", cat=wrapped)[0], 0)
        rc, out = self.run_cmd("list", cat=self.write("bad.json", "<html>login</html>"))
        self.assertEqual(rc, 2)
        self.assertIn("not valid JSON", out)
        rc, out = self.run_cmd("list", cat=self.write("obj.json", {"nodes": []}))
        self.assertEqual(rc, 2)
        self.assertIn("must be a JSON list", out)
        self.assertEqual(self.run_cmd("check", os.path.join(self.tmp.name, "none.json"))[0], 2)


if __name__ == "__main__":
    unittest.main()
