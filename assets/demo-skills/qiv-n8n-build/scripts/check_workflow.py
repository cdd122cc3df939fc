#!/usr/bin/env python3
"""Check that an n8n workflow JSON file is importable before you import it.

Usage:
  python3 check_workflow.py [--for-api] <workflow.json> [<more.json> ...]

Checks the structure n8n needs to import and run a workflow:
  - the file is JSON: one workflow object, or a list of them (an export of many);
  - name is a non-empty text; nodes is a list; connections is an object;
  - every node has a unique non-empty name, a type with a package prefix
    ("n8n-nodes-base.set"), a positive typeVersion, a position [x, y] and a
    parameters object; ids, when given, are unique;
  - every connection leaves a node that exists, toward a node that exists, with
    a type and a non-negative input index;
  - expressions: a parameter text starting with "=" has balanced {{ }}, and
    every node it names with $('Name') or $node["Name"] exists;
  - with --for-api: only the keys the public REST API accepts on create
    (name, nodes, connections, settings, staticData), and settings present.

Warnings (printed, not failing): no trigger node, nodes nothing connects to or
from, two nodes at the same position.

Exit status: 0 when every file passed, 1 when any file has an error, 2 when the
command was called wrong or a file could not be read.
"""

import json
import os
import re
import sys

PROG = "check_workflow"
API_KEYS = {"name", "nodes", "connections", "settings", "staticData"}
NODE_REF = re.compile(r"""\$\(\s*(['"])(.+?)\1\s*\)|\$node\[\s*(['"])(.+?)\3\s*\]""")


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def is_trigger(node_type):
    short = node_type.rsplit(".", 1)[-1].lower()
    return short.endswith("trigger") or short in ("webhook", "start", "formtrigger", "chattrigger")


def walk_strings(value, path):
    """Yields (path, text) for every string inside a parameters value."""
    if isinstance(value, str):
        yield path, value
    elif isinstance(value, dict):
        for k, v in value.items():
            yield from walk_strings(v, path + "." + str(k))
    elif isinstance(value, list):
        for i, v in enumerate(value):
            yield from walk_strings(v, "%s[%d]" % (path, i))


def check_expressions(label, params, names, errors):
    for path, text in walk_strings(params, "parameters"):
        if not text.startswith("="):
            continue
        if text.count("{{") != text.count("}}"):
            errors.append("%s %s: expression has unbalanced {{ }}: %s" % (label, path, text[:80]))
        for m in NODE_REF.finditer(text):
            ref = m.group(2) or m.group(4)
            if ref not in names:
                errors.append("%s %s: expression names node %r, which is not in this workflow" % (label, path, ref))


def check_workflow(wf, for_api, where=""):
    """Returns (errors, warnings, summary) for one workflow object."""
    errors, warnings = [], []
    pre = where
    if not isinstance(wf, dict):
        return [pre + "a workflow must be a JSON object, got %s" % type(wf).__name__], [], ""
    name = wf.get("name")
    if not isinstance(name, str) or not name.strip():
        errors.append(pre + "name must be a non-empty text")
    nodes = wf.get("nodes")
    conns = wf.get("connections")
    if not isinstance(nodes, list):
        errors.append(pre + "nodes must be a list")
        nodes = []
    if not isinstance(conns, dict):
        errors.append(pre + "connections must be an object (use {} when nothing is connected)")
        conns = {}
    if for_api:
        extra = sorted(set(wf) - API_KEYS)
        if extra:
            errors.append(pre + "the public API refuses these keys on create: %s (remove them; activate separately)"
                          % ", ".join(extra))
        if not isinstance(wf.get("settings"), dict):
            errors.append(pre + "settings must be an object for the public API (use {\"executionOrder\": \"v1\"})")
    elif "settings" in wf and not isinstance(wf["settings"], dict):
        errors.append(pre + "settings must be an object")

    names, ids, positions = {}, set(), {}
    for i, node in enumerate(nodes):
        label = pre + "nodes[%d]" % i
        if not isinstance(node, dict):
            errors.append(label + ": a node must be an object")
            continue
        nname = node.get("name")
        if isinstance(nname, str) and nname.strip():
            label += " (%s)" % json.dumps(nname)
            if nname in names:
                errors.append(label + ": name is already used by nodes[%d]; connections address nodes by name"
                              % names[nname])
            else:
                names[nname] = i
        else:
            errors.append(label + ": name must be a non-empty text")
        ntype = node.get("type")
        if not isinstance(ntype, str) or "." not in ntype.strip(". "):
            errors.append(label + ": type must name the package and the node, like \"n8n-nodes-base.set\"")
        tv = node.get("typeVersion")
        if not is_number(tv) or tv <= 0:
            errors.append(label + ": typeVersion must be a positive number (read it from the instance, never guess)")
        pos = node.get("position")
        if not (isinstance(pos, list) and len(pos) == 2 and all(is_number(p) for p in pos)):
            errors.append(label + ": position must be [x, y] numbers")
        else:
            key = tuple(pos)
            if key in positions:
                warnings.append(label + ": sits at the same position as %s" % positions[key])
            positions[key] = label
        params = node.get("parameters")
        if not isinstance(params, dict):
            errors.append(label + ": parameters must be an object (use {} for none)")
        if "id" in node:
            if not isinstance(node["id"], str) or not node["id"]:
                errors.append(label + ": id, when given, must be a non-empty text")
            elif node["id"] in ids:
                errors.append(label + ": id %r is used by another node" % node["id"])
            else:
                ids.add(node["id"])
        if "credentials" in node and not isinstance(node["credentials"], dict):
            errors.append(label + ": credentials must be an object of credential type -> {id, name}")

    for i, node in enumerate(nodes):
        if isinstance(node, dict) and isinstance(node.get("parameters"), dict):
            label = pre + "nodes[%d] (%s)" % (i, json.dumps(node.get("name")))
            check_expressions(label, node["parameters"], names, errors)

    linked = set()
    count = 0
    for src, by_type in conns.items():
        label = pre + "connections[%s]" % json.dumps(src)
        if src not in names:
            errors.append(label + ": leaves a node that is not in nodes (connections are keyed by node name)")
        if not isinstance(by_type, dict):
            errors.append(label + ": must be an object of connection type -> outputs")
            continue
        for ctype, outputs in by_type.items():
            if not isinstance(outputs, list):
                errors.append(label + "[%s]: must be a list with one entry per output" % json.dumps(ctype))
                continue
            for o, targets in enumerate(outputs):
                if targets is None:
                    continue
                if not isinstance(targets, list):
                    errors.append(label + "[%s][%d]: must be a list of targets" % (json.dumps(ctype), o))
                    continue
                for t, target in enumerate(targets):
                    tl = label + "[%s][%d][%d]" % (json.dumps(ctype), o, t)
                    if not isinstance(target, dict):
                        errors.append(tl + ": a target must be an object {node, type, index}")
                        continue
                    dest = target.get("node")
                    if dest not in names:
                        errors.append(tl + ": goes to node %s, which is not in nodes" % json.dumps(dest))
                    if not isinstance(target.get("type"), str) or not target.get("type"):
                        errors.append(tl + ": type must be a text such as \"main\"")
                    idx = target.get("index")
                    if not (isinstance(idx, int) and not isinstance(idx, bool) and idx >= 0):
                        errors.append(tl + ": index must be a whole number >= 0 (the target's input)")
                    count += 1
                    linked.add(src)
                    linked.add(dest)

    typed = [n for n in nodes if isinstance(n, dict) and isinstance(n.get("type"), str)]
    if typed and not any(is_trigger(n["type"]) for n in typed):
        warnings.append(pre + "no trigger node: the workflow can only be started by hand or by another workflow")
    if len(names) > 1:
        for n in typed:
            if n.get("name") in names and n["name"] not in linked and not n["type"].endswith("stickyNote"):
                warnings.append(pre + "node %s is not connected to anything" % json.dumps(n["name"]))
    summary = "%d node(s), %d connection(s)" % (len(nodes), count)
    return errors, warnings, summary


def main(argv):
    args = argv[1:]
    for_api = False
    if "--for-api" in args:
        for_api = True
        args = [a for a in args if a != "--for-api"]
    if not args or any(a.startswith("-") and a != "-" for a in args):
        sys.stderr.write(__doc__)
        return 2
    status = 0
    for path in args:
        try:
            if path == "-":
                text = sys.stdin.read()
            else:
                with open(path, encoding="utf-8") as f:
                    text = f.read()
        except (OSError, UnicodeDecodeError) as err:
            print("%s: %s: cannot read: %s" % (PROG, path, err), file=sys.stderr)
            status = 2
            continue
        try:
            data = json.loads(text)
        except json.JSONDecodeError as err:
            print("%s: %s: not valid JSON: %s (line %d, column %d)" % (PROG, path, err.msg, err.lineno, err.colno))
            status = max(status, 1)
            continue
        flows = data if isinstance(data, list) else [data]
        if not flows:
            print("%s: %s: the list holds no workflow" % (PROG, path))
            status = max(status, 1)
            continue
        for i, wf in enumerate(flows):
            where = "workflows[%d]: " % i if isinstance(data, list) else ""
            errors, warnings, summary = check_workflow(wf, for_api, where)
            for w in warnings:
                print("%s: %s: warning: %s" % (PROG, path, w))
            for e in errors:
                print("%s: %s: error: %s" % (PROG, path, e))
            if errors:
                status = max(status, 1)
                print("%s: %s: %sFAILED with %d error(s)" % (PROG, path, where, len(errors)))
            else:
                print("%s: %s: %sok (%s)" % (PROG, path, where, summary))
    return status


def run(argv):
    """main() with a reader that may stop early: piped into head or a pager,
    the output it took is all it wanted, and a traceback would bury it."""
    try:
        status = main(argv)
        sys.stdout.flush()
        return status
    except BrokenPipeError:
        # Point stdout at nothing so the interpreter's last flush cannot fail
        # again, and end as a program stopped by SIGPIPE does.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 141


if __name__ == "__main__":
    sys.exit(run(sys.argv))
