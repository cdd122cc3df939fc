"""Paths and small readers shared by the asset test suites."""

import contextlib
import importlib.util
import io
import os
import re
import subprocess
import sys
import types

# Importing a shipped script must not leave a __pycache__ folder in assets/,
# which the build would embed into the executable.
sys.dont_write_bytecode = True

SOURCE_DIR = os.environ.get("QIV_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
ASSETS = os.path.join(SOURCE_DIR, "assets")


def asset(*parts):
    return os.path.join(ASSETS, *parts)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def front_matter(text):
    """The lines between the opening '---' and the closing '---', or None."""
    lines = text.split("\n")
    i = 0
    while i < len(lines) and not lines[i].strip():
        i += 1
    if i == len(lines) or lines[i].strip() != "---":
        return None
    for j in range(i + 1, len(lines)):
        if lines[j].strip() == "---":
            return lines[i + 1:j]
    return None


def inline_list(value):
    """The inline-list reading qiv itself applies to a `uses:` value."""
    value = value.strip()
    if not (value.startswith("[") and value.endswith("]")):
        raise ValueError("must be an inline list like [qiv-a, qiv-b], got %r" % value)
    inner = value[1:-1].strip()
    if not inner:
        return []
    out = []
    for entry in inner.split(","):
        entry = entry.strip().strip("\"'")
        if not entry:
            raise ValueError("empty entry in list %r" % value)
        out.append(entry)
    return out


def declared_uses(fm_lines):
    """The first `uses:` line of the front matter, read as qiv reads it."""
    for line in fm_lines:
        t = line.strip()
        if t.startswith("uses:"):
            return inline_list(t[len("uses:"):])
    return None


def json_blocks(markdown):
    return re.findall(r"```json\n(.*?)```", markdown, re.S)


def run_script(script, *args, stdin=None):
    """Runs a script as `python3 <script> args...` would, as a child process."""
    return subprocess.run([sys.executable, script, *args], input=stdin, capture_output=True,
                          text=True, timeout=60)


_loaded = {}


def call_script(script, *args, stdin=""):
    """Runs a script's main() in this process (a child per call is slow on a
    busy machine); returns the same fields as run_script."""
    if script not in _loaded:
        spec = importlib.util.spec_from_file_location("skill_script_%d" % len(_loaded), script)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        _loaded[script] = module
    out, err = io.StringIO(), io.StringIO()
    old_stdin = sys.stdin
    sys.stdin = io.StringIO(stdin)
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = _loaded[script].main([script, *args])
    finally:
        sys.stdin = old_stdin
    return types.SimpleNamespace(returncode=code, stdout=out.getvalue(), stderr=err.getvalue())
