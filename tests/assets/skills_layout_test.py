"""The embedded skill tree: exact files, front matter, hand-offs, bundles."""

import os
import re
import unittest

import yaml

from support import ASSETS, SOURCE_DIR, asset, declared_uses, front_matter, read

# Bundle -> root folder, and skill -> (bundle, files besides SKILL.md, uses).
BUNDLES = {"core": "skills", "demo": "demo-skills", "comms": "comms-skills"}
SKILLS = {
    "qiv-browser": ("core", ["references/commands.md", "references/recipes.md"], []),
    "qiv-debug": ("core", [], ["qiv-ui-check", "qiv-trace"]),
    "qiv-design": ("core", ["assets/DESIGN.md", "assets/design-session.md", "references/ai-tells.md",
                            "references/steps.md", "references/styles.md"], ["qiv-browser"]),
    "qiv-diagram": ("core", ["references/architecture.md", "references/data.md", "references/flow.md",
                             "references/repair-order.md", "references/sequence.md", "references/state.md"], []),
    "qiv-grill": ("core", [], ["qiv-browser"]),
    "qiv-handoff": ("core", [], []),
    "qiv-review": ("core", ["assets/pr.md", "references/per-commit.md", "references/pr-comments.md",
                            "references/stacked-pr.md"], ["qiv-ui-check"]),
    "qiv-trace": ("core", [], []),
    "qiv-ui-check": ("core", [], ["qiv-browser"]),
    "qiv-worktree": ("core", ["references/setup-scripts.md"], ["qiv-handoff", "qiv-review"]),
    "qiv-n8n-build": ("demo", ["references/mcp-sdk.md", "references/workflow-json.md",
                               "scripts/check_workflow.py"], ["qiv-n8n-research"]),
    "qiv-n8n-research": ("demo", ["references/access.md", "scripts/check_node_versions.py"], []),
    "qiv-translate": ("comms", [], []),
}


def files_under(folder):
    out = []
    for base, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        out += [os.path.relpath(os.path.join(base, f), folder).replace(os.sep, "/") for f in files]
    return sorted(out)


class SkillTreeTest(unittest.TestCase):
    def test_bundle_roots_hold_exactly_their_skills(self):
        for bundle, root in BUNDLES.items():
            want = sorted(s for s, (b, _, _) in SKILLS.items() if b == bundle)
            entries = sorted(os.listdir(asset(root)))
            dirs = [e for e in entries if os.path.isdir(asset(root, e))]
            loose = [e for e in entries if not os.path.isdir(asset(root, e))]
            self.assertEqual(dirs, want, root)
            self.assertEqual(loose, ["README.md"] if bundle == "core" else [], root)

    def test_bundle_table_in_the_binary_names_these_roots(self):
        # The install code extracts bundles by root folder; a rename on either
        # side would ship an empty bundle.
        src = read(os.path.join(SOURCE_DIR, "src", "skillsrc", "bundle_table.cpp"))
        table = dict(re.findall(r'\{\s*"([a-z]+)"\s*,\s*"([a-z-]+)"\s*\}', src))
        self.assertEqual(table, BUNDLES)

    def test_each_skill_folder_holds_exactly_its_files(self):
        for skill, (bundle, extra, _) in SKILLS.items():
            got = files_under(asset(BUNDLES[bundle], skill))
            self.assertEqual(got, sorted(["SKILL.md"] + extra), skill)

    def test_front_matter(self):
        for skill, (bundle, _, uses) in SKILLS.items():
            with self.subTest(skill=skill):
                text = read(asset(BUNDLES[bundle], skill, "SKILL.md"))
                fm = front_matter(text)
                self.assertIsNotNone(fm, "SKILL.md must open with --- front matter ---")
                meta = yaml.safe_load("\n".join(fm))
                self.assertEqual(meta.get("name"), skill)
                desc = meta.get("description")
                self.assertIsInstance(desc, str)
                sentences = [s for s in re.split(r"(?<=[.!?])\s+", desc.strip()) if s]
                self.assertTrue(1 <= len(sentences) <= 2, "description: one or two sentences, got %r" % desc)
                self.assertEqual(set(meta) - {"name", "description", "metadata"}, set())
                # What qiv reads (the first uses: line) and what a YAML reader
                # sees must both be the table's list.
                self.assertEqual(declared_uses(fm), uses or None)
                self.assertEqual((meta.get("metadata") or {}).get("uses"), uses or None)
                body = text.split("---", 2)[2]
                self.assertGreater(len(body.strip()), 800, "the body must carry real instructions")

    def test_skill_bodies_name_the_files_they_ship(self):
        for skill, (bundle, extra, uses) in SKILLS.items():
            body = read(asset(BUNDLES[bundle], skill, "SKILL.md"))
            for rel in extra:
                self.assertIn(os.path.basename(rel), body, "%s never points the agent at %s" % (skill, rel))
            for target in uses:
                self.assertIn(target, body, "%s declares %s but never says when to use it" % (skill, target))

    def test_uses_targets_ship_and_core_stays_closed(self):
        for skill, (bundle, _, uses) in SKILLS.items():
            for target in uses:
                self.assertIn(target, SKILLS, "%s uses %s, which does not ship" % (skill, target))
                tb = SKILLS[target][0]
                if bundle == "core":
                    self.assertEqual(tb, "core", "core skill %s uses %s of bundle %s" % (skill, target, tb))
                else:
                    self.assertIn(tb, ("core", bundle), "%s uses %s of bundle %s" % (skill, target, tb))

    def test_maintainers_readme_lists_the_set(self):
        text = read(asset("skills", "README.md"))
        for skill, (bundle, _, _) in SKILLS.items():
            self.assertIn("`%s`" % skill, text)
        for bundle, root in BUNDLES.items():
            self.assertIn("`%s`" % bundle, text)
        for rule in ("SKILL.md", "uses", "folder"):
            self.assertIn(rule, text)

    def test_no_stray_files_in_the_payload(self):
        for root in BUNDLES.values():
            for rel in files_under(asset(root)):
                self.assertFalse(rel.endswith((".pyc", ".orig", ".rej", "~", ".swp")) or "/." in "/" + rel, rel)


class BasePromptTest(unittest.TestCase):
    def setUp(self):
        self.text = read(os.path.join(ASSETS, "prompt", "base.md"))

    def test_shape(self):
        self.assertTrue(self.text.startswith("# General guidelines for AI coding\n"))
        self.assertTrue(self.text.endswith("\n"))
        self.assertTrue(10_000 <= len(self.text.encode()) <= 14_000, len(self.text.encode()))

    def test_covers_every_subject(self):
        headings = "\n".join(l.lower() for l in self.text.splitlines() if l.startswith("## "))
        for subject in ("newcomer", "ask-the-user", "before coding", "start simple", "comments",
                        "surgical", "goal", "working documents", "sub-agents"):
            self.assertIn(subject, headings)
        for part in ("**Context**", "**Problem**", "**Question**"):
            self.assertIn(part, self.text)

    def test_no_line_reads_as_a_block_marker(self):
        # The prompt sits between marker lines in the hosts' instruction files;
        # a body line shaped like a marker would make the block unreadable.
        for line in self.text.splitlines():
            t = line.rstrip("\r\n")
            self.assertFalse(t.startswith("<!-- qiv:prompt ") and t.endswith(" -->"), line)
            self.assertNotEqual(t, "<!-- /qiv:prompt -->")
            self.assertFalse(t.strip().startswith(("# >>> qiv", "# <<< qiv")), line)


if __name__ == "__main__":
    unittest.main()
