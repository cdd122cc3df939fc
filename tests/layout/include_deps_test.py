"""Each folder under src/ includes only itself and the subsystems its CMake
DEPS reach: the include graph stays the link graph, so a layer that starts to
lean on another one says so in CMakeLists.txt first."""

import os
import re
import tempfile
import unittest

SOURCE = os.environ.get("QIV_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SUBSYSTEM = re.compile(r"^qiv_subsystem\((\w+)(?:\s+DEPS\s+([^)]*))?\)", re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/', re.M)


def declared(cmake_text):
    """Folder -> the folders its DEPS list (qiv_ libraries only)."""
    out = {}
    for name, deps in SUBSYSTEM.findall(cmake_text):
        out[name] = {d[len("qiv_"):] for d in deps.split() if d.startswith("qiv_") and d != "qiv_stamp"}
    return out


def reach(deps):
    """Folder -> every folder its DEPS reach, itself included (explicit stack)."""
    out = {}
    for name in deps:
        seen, todo = {name}, [name]
        while todo:
            for d in deps.get(todo.pop(), ()):
                if d not in seen:
                    seen.add(d)
                    todo.append(d)
        out[name] = seen
    return out


def violations(src_dir, deps):
    """(file, included folder) for every include its folder's DEPS do not reach."""
    reached = reach(deps)
    bad = []
    for folder in sorted(os.listdir(src_dir)):
        path = os.path.join(src_dir, folder)
        if not os.path.isdir(path):
            continue
        if folder not in deps:
            bad.append((folder + "/", "(no qiv_subsystem line)"))
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(path, name), encoding="utf-8") as f:
                text = f.read()
            for inc in INCLUDE.findall(text):
                if os.path.isdir(os.path.join(src_dir, inc)) and inc not in reached[folder]:
                    bad.append((folder + "/" + name, inc))
    return bad


class IncludesFollowDeps(unittest.TestCase):
    def test_every_include_is_reached_by_deps(self):
        with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
            deps = declared(f.read())
        self.assertIn("base", deps, "no qiv_subsystem lines found in CMakeLists.txt")
        bad = violations(os.path.join(SOURCE, "src"), deps)
        self.assertEqual(bad, [], "these includes reach a folder the including folder's DEPS do not list")

    def test_the_check_sees_a_stray_include(self):
        with tempfile.TemporaryDirectory() as t:
            for folder, text in {"base": '#include "base/x.h"\n', "home": '#include "base/x.h"\n',
                                 "guard": '#include "home/layout.h"\n'}.items():
                os.makedirs(os.path.join(t, folder))
                with open(os.path.join(t, folder, "a.cpp"), "w", encoding="utf-8") as f:
                    f.write(text)
            deps = declared("qiv_subsystem(base DEPS qiv_stamp)\nqiv_subsystem(home DEPS qiv_base)\n"
                            "qiv_subsystem(guard DEPS qiv_base)\n")
            self.assertEqual(violations(t, deps), [("guard/a.cpp", "home")])


if __name__ == "__main__":
    unittest.main()
