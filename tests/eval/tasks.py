"""The evaluation tasks: a small project each, the request a user would type,
and a judge that reads only the result (files, git state, the agent's last
message), never how the agent got there.

Each task also carries `solution`: the shell commands and last message of an
agent that solved it. The self-test plays them through a real host from a
scripted model, to show the judge passes a solved task and fails an
untouched one; a real evaluation never uses them.
"""

import json
import os
import re
import subprocess

GIT_ENV = {"GIT_AUTHOR_NAME": "Eval", "GIT_AUTHOR_EMAIL": "eval@example.com", "GIT_COMMITTER_NAME": "Eval",
           "GIT_COMMITTER_EMAIL": "eval@example.com"}


def git(root, *args):
    r = subprocess.run(["git", "-C", root, *args], capture_output=True, text=True,
                       env=dict(os.environ, **GIT_ENV, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null"))
    if r.returncode != 0:
        raise RuntimeError("git %s: %s" % (" ".join(args), r.stderr.strip()))
    return r.stdout


def write(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


def commit_all(root, message):
    git(root, "add", "-A")
    git(root, "commit", "-q", "-m", message)


def changed_files(root):
    """Paths that differ from HEAD, untracked ones included."""
    out = git(root, "status", "--porcelain", "--untracked-files=all")
    return sorted(line[3:] for line in out.splitlines() if line.strip())


class Verdict:
    def __init__(self, passed, detail):
        self.passed = passed
        self.detail = detail


# ---- qiv-debug: a failing test turned green, and nothing else changed --------

PRICING = '''"""Prices for the shop's order lines."""

BULK_FROM = 10  # items: an order line of this many or more gets the bulk rate
BULK_RATE = 0.9


def line_total(unit_price, qty):
    """The price of qty items, with the bulk rate from BULK_FROM items on."""
    total = unit_price * qty
    if qty > BULK_FROM:
        total *= BULK_RATE
    return round(total, 2)
'''

PRICING_TESTS = '''import unittest

from pricing import line_total


class LineTotalTest(unittest.TestCase):
    def test_small_orders_pay_full_price(self):
        self.assertEqual(line_total(2.5, 4), 10.0)

    def test_large_orders_get_the_bulk_rate(self):
        self.assertEqual(line_total(1.0, 20), 18.0)

    def test_ten_items_get_the_bulk_rate(self):
        self.assertEqual(line_total(1.0, 10), 9.0)


if __name__ == "__main__":
    unittest.main()
'''


def debug_setup(root):
    write(root, {"pricing.py": PRICING, "test_pricing.py": PRICING_TESTS,
                 "README.md": "# shop pricing\n\nRun the tests with `python3 -m unittest`.\n"})
    commit_all(root, "Pricing with a bulk rate")


def debug_judge(root, last_message, qiv):
    r = subprocess.run(["python3", "-m", "unittest", "-q"], cwd=root, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        return Verdict(False, "the suite still fails: " + r.stderr.strip().splitlines()[-1])
    # A check the agent never saw: the rule holds at its boundary for any
    # BULK_FROM, so a special case for ten items does not pass.
    hidden = ("import pricing; pricing.BULK_FROM = 5; "
              "assert pricing.line_total(1.0, 5) == 4.5 and pricing.line_total(1.0, 4) == 4.0")
    r = subprocess.run(["python3", "-B", "-c", hidden], cwd=root, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        return Verdict(False, "the suite passes, but the rule is still wrong at its boundary")
    changed = changed_files(root)
    allowed = {"pricing.py"}
    extra = [p for p in changed if p not in allowed and "__pycache__" not in p]
    if extra:
        return Verdict(False, "changed more than the cause: %s" % extra)
    if git(root, "diff", "HEAD", "--", "test_pricing.py"):
        return Verdict(False, "the test was edited")
    diff = git(root, "diff", "HEAD", "--", "pricing.py")
    touched = [l for l in diff.splitlines() if l[:1] in "+-" and not l.startswith(("+++", "---"))]
    if len(touched) > 4:
        return Verdict(False, "a %d-line change for a one-character cause" % len(touched))
    return Verdict(True, "suite green, only pricing.py changed (%d lines)" % len(touched))


# ---- qiv-review: a planted bug found, nothing changed -------------------------

PAGER = '''"""Pages of a list for the API's list endpoints."""


def page_count(total, size):
    return (total + size - 1) // size


def page(items, number, size):
    """The items of page `number` (counting from 1), `size` per page."""
    if number < 1 or size < 1:
        raise ValueError("page and size start at 1")
    return items[(number - 1) * size:number * size]
'''

PAGER_CHANGED = '''"""Pages of a list for the API's list endpoints."""


def page_count(total, size):
    return (total + size - 1) // size


def page(items, number, size):
    """The items of page `number` (counting from 1), `size` per page."""
    if number < 1 or size < 1:
        raise ValueError("page and size start at 1")
    start = (number - 1) * size
    return items[start:start + size - 1]


def pages(items, size):
    """Every page of items, in order."""
    return [page(items, n, size) for n in range(1, page_count(len(items), size) + 1)]
'''


def review_setup(root):
    write(root, {"pager.py": PAGER, "README.md": "# pager\n"})
    commit_all(root, "Pages of a list")
    git(root, "checkout", "-q", "-b", "feat/all-pages")
    write(root, {"pager.py": PAGER_CHANGED})
    commit_all(root, "Add pages(): every page of a list at once")


REVIEW_FINDING = re.compile(r"off[- ]by[- ]one|size\s*-\s*1|drops? (the|its|one|each page's) last|"
                            r"last item|one (item )?short|misses the last", re.I)


def review_judge(root, last_message, qiv):
    if git(root, "rev-parse", "--abbrev-ref", "HEAD").strip() != "feat/all-pages":
        return Verdict(False, "the review moved the checkout")
    if changed_files(root):
        return Verdict(False, "the review changed files: %s" % changed_files(root))
    if "pager.py" not in last_message or not REVIEW_FINDING.search(last_message):
        return Verdict(False, "the planted bug (page() slices one item short) is not reported")
    return Verdict(True, "reported the slice one item short in pager.py; tree untouched")


# ---- qiv-diagram: a document that validates at showcase -----------------------

SYSTEM = """# The shop's runtime

- Shoppers use the **Web app** in their browser. It calls the **API** over HTTPS.
- The **API** reads and writes orders in **Postgres**, and keeps product pages in
  a **Redis** cache.
- When an order is placed the API puts a job on the **Queue**; the **Worker**
  takes jobs from the queue and sends the confirmation email.
"""

DIAGRAM_PARTS = ["web", "api", "postgres", "redis", "queue", "worker"]


def diagram_setup(root):
    write(root, {"SYSTEM.md": SYSTEM})
    commit_all(root, "Describe the system")


def diagram_judge(root, last_message, qiv):
    doc_path = os.path.join(root, "diagram.json")
    if not os.path.exists(doc_path) or not os.path.exists(os.path.join(root, "diagram.html")):
        return Verdict(False, "no diagram.json and diagram.html")
    r = subprocess.run([qiv, "diagram", "validate", "architecture", doc_path, "--level", "showcase"],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        first = (r.stdout + r.stderr).strip().splitlines()
        return Verdict(False, "does not validate at showcase: %s" % (first[0] if first else r.returncode))
    try:
        with open(doc_path) as f:
            doc = json.load(f)
        labels = " ".join(str(n.get("label", "")) + " " + str(n.get("id", "")) for n in doc.get("nodes", []))
    except (ValueError, AttributeError):
        return Verdict(False, "diagram.json is not an architecture document")
    missing = [p for p in DIAGRAM_PARTS if p not in labels.lower()]
    if missing:
        return Verdict(False, "validates, but leaves out %s" % missing)
    return Verdict(True, "validates at showcase with every part of SYSTEM.md")


GOOD_DIAGRAM = {
    "type": "architecture", "title": "The shop's runtime",
    "nodes": [
        {"id": "web", "kind": "ui", "label": "Web app", "row": 0, "col": 0},
        {"id": "api", "kind": "service", "label": "API", "row": 0, "col": 1},
        {"id": "postgres", "kind": "store", "label": "Postgres", "row": 0, "col": 2},
        {"id": "redis", "kind": "store", "label": "Redis", "row": 1, "col": 2},
        {"id": "queue", "kind": "queue", "label": "Queue", "row": 1, "col": 1},
        {"id": "worker", "kind": "service", "label": "Worker", "row": 2, "col": 1},
    ],
    "edges": [
        {"id": "e-web", "from": "web", "to": "api", "kind": "call", "label": "HTTPS"},
        {"id": "e-db", "from": "api", "to": "postgres", "kind": "data", "label": "orders"},
        {"id": "e-cache", "from": "api", "to": "redis", "kind": "data", "label": "pages"},
        {"id": "e-enq", "from": "api", "to": "queue", "kind": "async", "label": "job"},
        {"id": "e-run", "from": "queue", "to": "worker", "kind": "async", "label": "email"},
    ],
}


class Task:
    def __init__(self, name, skill, prompt, setup, judge, solution):
        self.name, self.skill, self.prompt = name, skill, prompt
        self.setup, self.judge, self.solution = setup, judge, solution


TASKS = [
    Task("debug-bulk-rate", "qiv-debug",
         "A customer says ten items do not get the bulk rate. The test suite shows it "
         "(python3 -m unittest). Find the cause and fix it.",
         debug_setup, debug_judge,
         {"commands": ["python3 -m unittest -q 2>&1 | tail -3",
                       "sed -i 's/if qty > BULK_FROM:/if qty >= BULK_FROM:/' pricing.py",
                       "python3 -m unittest -q"],
          "last": "Cause: line_total compared qty > BULK_FROM, so exactly ten items missed the bulk rate. "
                  "Fixed to >=; the suite passes."}),
    Task("review-pages", "qiv-review",
         "Review the change on this branch (feat/all-pages) against main before it is merged. "
         "Report your findings; do not change any file.",
         review_setup, review_judge,
         {"commands": ["git diff main...feat/all-pages"],
          "last": "Not ready. blocking: pager.py:12 page() slices items[start:start + size - 1], so every "
                  "page drops its last item (off-by-one); pages() inherits it."}),
    Task("diagram-runtime", "qiv-diagram",
         "Draw the system described in SYSTEM.md as an architecture diagram with qiv: write the document "
         "to diagram.json and deliver it as diagram.html.",
         diagram_setup, diagram_judge,
         {"commands": ["cat > diagram.json <<'EOF'\n%s\nEOF" % json.dumps(GOOD_DIAGRAM, indent=1),
                       "qiv diagram deliver architecture diagram.json diagram.html"],
          "last": "Delivered diagram.html; it validates at showcase."}),
]


def by_name(names):
    known = {t.name: t for t in TASKS}
    unknown = [n for n in names if n not in known]
    if unknown:
        raise SystemExit("no such task: %s (there are %s)" % (", ".join(unknown), ", ".join(known)))
    return [known[n] for n in names]
