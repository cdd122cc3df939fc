"""The worked examples of the qiv-diagram references validate."""

import copy
import json
import os
import subprocess
import tempfile
import unittest

import diagram_rules
from support import asset, json_blocks, read

REFS = {"architecture.md": "architecture", "flow.md": "flow", "sequence.md": "sequence",
        "state.md": "state", "data.md": "data"}


def examples():
    """(reference file, type, parsed document) for every json block."""
    out = []
    for ref, doc_type in sorted(REFS.items()):
        for block in json_blocks(read(asset("skills", "qiv-diagram", "references", ref))):
            out.append((ref, doc_type, json.loads(block)))
    return out


class ReferenceExamplesTest(unittest.TestCase):
    def test_every_type_has_a_worked_example_of_its_own_type(self):
        seen = {}
        for ref, doc_type, doc in examples():
            self.assertEqual(doc.get("type"), doc_type, "%s holds a %r document" % (ref, doc.get("type")))
            seen[ref] = seen.get(ref, 0) + 1
        self.assertEqual(sorted(seen), sorted(REFS))
        self.assertEqual(json_blocks(read(asset("skills", "qiv-diagram", "references", "repair-order.md"))), [])

    def test_examples_follow_the_document_rules(self):
        for ref, doc_type, doc in examples():
            with self.subTest(ref=ref, title=doc.get("title")):
                self.assertEqual(diagram_rules.validate(doc_type, doc), [])

    def test_examples_pass_qiv_diagram_validate(self):
        binary = os.environ.get("QIV_BINARY", "")
        if not binary or not os.access(binary, os.X_OK):
            self.skipTest("QIV_BINARY is not set to a built qiv; run this suite through ctest")
        with tempfile.TemporaryDirectory() as tmp:
            probe = subprocess.run([binary, "diagram", "validate", "flow", os.path.join(tmp, "none.json")],
                                   capture_output=True, text=True, timeout=60)
            if "not built into this version" in probe.stderr:
                self.skipTest("qiv diagram is not built into this qiv yet; the examples are held to the "
                              "document rules by test_examples_follow_the_document_rules until it is")
            for n, (ref, doc_type, doc) in enumerate(examples()):
                path = os.path.join(tmp, "example-%d.%s.json" % (n, doc_type))
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(doc, f)
                r = subprocess.run([binary, "diagram", "validate", doc_type, path],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, "%s (%s): %s%s" % (ref, doc.get("title"), r.stdout, r.stderr))


class RulesReaderTest(unittest.TestCase):
    """The second reading must itself catch faults, or the test above proves nothing."""

    def test_faults_are_found(self):
        by_type = {}
        for _, t, d in examples():
            by_type.setdefault(t, d)  # the first example of each type

        def broken(doc_type, fn):
            doc = copy.deepcopy(by_type[doc_type])
            fn(doc)
            return doc

        cases = [
            ("architecture", lambda d: d["edges"][0].update(fromSide="left"), "schema/unknown-field"),
            ("architecture", lambda d: d["edges"][0].update(id=d["nodes"][0]["id"]), "id/duplicate"),
            ("architecture", lambda d: d["nodes"][1].update(row=0, col=0), "layout/overlap"),
            ("architecture", lambda d: d["nodes"][0].update(kind="database"), "schema/bad-enum"),
            ("architecture", lambda d: d["nodes"][0].update(row=1.5), "schema/bad-value"),
            ("architecture", lambda d: d.pop("edges"), "schema/missing"),
            ("flow", lambda d: d["nodes"][0].update(col=8), "layout/out-of-range"),
            ("flow", lambda d: d["edges"][0].update(to="nowhere"), "ref/unknown"),
            ("flow", lambda d: d["boundaries"][0]["wraps"].append("approve"), "boundary/crosses-lane"),
            ("flow", lambda d: d["phases"][1].update(from_col=2), "layout/overlap"),
            ("sequence", lambda d: d["activations"][0].update(**{"from": "m-reply", "to": "m-get"}), "seq/order"),
            ("sequence", lambda d: d["views"][0]["nodes"].append("m-get"), "ref/unknown"),
            ("state", lambda d: d["states"][1].update(kind="start"), "state/many-starts"),
            ("state", lambda d: d["transitions"][1].update(from_side="left"), "schema/bad-value"),
            ("data", lambda d: d["relations"][0].update(to_card="many"), "schema/bad-enum"),
            ("data", lambda d: d["entities"][0]["fields"].extend([{"name": "f%d" % i} for i in range(6)]),
             "data/fields-over-budget"),
        ]
        for doc_type, fn, code in cases:
            with self.subTest(code=code, doc_type=doc_type):
                codes = [f[0] for f in diagram_rules.validate(doc_type, broken(doc_type, fn))]
                self.assertIn(code, codes)

    def test_boundary_ring_and_contained_endpoint(self):
        doc = {"type": "architecture", "title": "t", "edges": [{"id": "e", "from": "p", "to": "n"}],
               "nodes": [{"id": "n", "kind": "service", "label": "N", "row": 0, "col": 0}],
               "boundaries": [{"id": "p", "label": "P", "wraps": ["q"]}, {"id": "q", "label": "Q", "wraps": ["n"]}]}
        self.assertEqual([f[0] for f in diagram_rules.validate("architecture", doc)], ["boundary/contains-endpoint"])
        doc["boundaries"][1]["wraps"].append("p")
        self.assertIn("boundary/cycle", [f[0] for f in diagram_rules.validate("architecture", doc)])


if __name__ == "__main__":
    unittest.main()
