#!/usr/bin/env python3
"""Read an n8n instance's node catalogue, and hold a workflow's nodes to it.

The catalogue is the JSON list of node type descriptions the instance serves
(see references/access.md for how to fetch it); a {"data": [...]} wrapper is
accepted too. Each description has a name, a version (a number or a list of
numbers), optionally a defaultVersion, and properties (the parameters).

Usage:
  python3 check_node_versions.py <catalogue.json> list [<filter>]
      every node type with its versions and default version; <filter> keeps the
      types whose name or display name contains it (any letter case)
  python3 check_node_versions.py <catalogue.json> show <type> [<version>]
      the parameters of one node type at one version (default: its default or
      highest version): name, kind, default, allowed values
  python3 check_node_versions.py <catalogue.json> check <workflow.json>
      every node of the workflow: its type exists on the instance, its
      typeVersion is one the instance has, each top-level parameter is one that
      version knows, and a fixed value of a choice parameter is allowed

Exit status: 0 when everything checked out, 1 when a check failed or a type
was not found, 2 when the command was called wrong or a file could not be read.
"""

import json
import os
import sys

PROG = "check_node_versions"


class UsageError(Exception):
    pass


def load_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except OSError as err:
        raise UsageError("%s: cannot read: %s" % (path, err))
    except (json.JSONDecodeError, UnicodeDecodeError) as err:
        raise UsageError("%s: not valid JSON: %s" % (path, err))


def versions_of(desc):
    v = desc.get("version", 1)
    vs = v if isinstance(v, list) else [v]
    return [x for x in vs if isinstance(x, (int, float)) and not isinstance(x, bool)]


def fmt_version(v):
    return ("%g" % v) if isinstance(v, float) else str(v)


class Catalogue:
    """Node type name -> list of (versions, description). A versioned node may
    appear once per group of versions, each with its own properties."""

    def __init__(self, data):
        if isinstance(data, dict) and isinstance(data.get("data"), list):
            data = data["data"]
        if not isinstance(data, list):
            raise UsageError("the catalogue must be a JSON list of node type descriptions")
        self.types = {}
        for desc in data:
            if isinstance(desc, dict) and isinstance(desc.get("name"), str):
                self.types.setdefault(desc["name"], []).append((versions_of(desc), desc))
        if not self.types:
            raise UsageError("the catalogue holds no node type description")

    def all_versions(self, name):
        return sorted({v for vs, _ in self.types.get(name, []) for v in vs})

    def default_version(self, name):
        for _, desc in self.types.get(name, []):
            dv = desc.get("defaultVersion")
            if isinstance(dv, (int, float)) and not isinstance(dv, bool):
                return dv
        vs = self.all_versions(name)
        return vs[-1] if vs else None

    def description(self, name, version):
        for vs, desc in self.types.get(name, []):
            if version in vs:
                return desc
        return None


def prop_choices(prop):
    opts = prop.get("options")
    if prop.get("type") not in ("options", "multiOptions") or not isinstance(opts, list):
        return None
    values = [o.get("value") for o in opts if isinstance(o, dict) and "value" in o]
    return values if len(values) == len(opts) else None


def cmd_list(cat, args):
    if len(args) > 1:
        raise UsageError("list takes at most one filter")
    needle = args[0].lower() if args else ""
    shown = 0
    for name in sorted(cat.types):
        display = next((d.get("displayName", "") for _, d in cat.types[name]), "")
        if needle and needle not in name.lower() and needle not in str(display).lower():
            continue
        vs = ", ".join(fmt_version(v) for v in cat.all_versions(name))
        print("%s  (%s)  versions %s  default %s" % (name, display, vs, fmt_version(cat.default_version(name))))
        shown += 1
    if not shown:
        print("%s: no node type matches %r" % (PROG, needle))
        return 1
    return 0


def cmd_show(cat, args):
    if not args or len(args) > 2:
        raise UsageError("show takes a node type and optionally a version")
    name = args[0]
    if name not in cat.types:
        print("%s: no node type %r on this instance; try: list %s" % (PROG, name, name.rsplit(".", 1)[-1]))
        return 1
    if len(args) == 2:
        try:
            version = float(args[1])
        except ValueError:
            raise UsageError("version %r is not a number" % args[1])
        version = int(version) if version.is_integer() else version
    else:
        version = cat.default_version(name)
    desc = cat.description(name, version)
    if desc is None:
        print("%s: %s has no version %s; it has %s" % (PROG, name, fmt_version(version),
              ", ".join(fmt_version(v) for v in cat.all_versions(name))))
        return 1
    print("%s version %s: %s" % (name, fmt_version(version), desc.get("displayName", "")))
    seen = set()
    for prop in desc.get("properties") or []:
        if not isinstance(prop, dict) or "name" not in prop:
            continue
        line = "  %s  [%s]" % (prop["name"], prop.get("type", "?"))
        if "default" in prop:
            line += "  default %s" % json.dumps(prop["default"])
        choices = prop_choices(prop)
        if choices:
            line += "  one of %s" % ", ".join(json.dumps(c) for c in choices)
        shown = (prop.get("displayOptions") or {}).get("show")
        if isinstance(shown, dict) and shown:
            line += "  shown when %s" % "; ".join("%s in %s" % (k, json.dumps(v)) for k, v in sorted(shown.items()))
        if prop["name"] in seen:
            line += "  (another variant of this parameter)"
        seen.add(prop["name"])
        print(line)
    return 0


def cmd_check(cat, args):
    if len(args) != 1:
        raise UsageError("check takes one workflow file")
    wf = load_json(args[0])
    flows = wf if isinstance(wf, list) else [wf]
    problems = 0
    checked = 0
    for f, flow in enumerate(flows):
        nodes = flow.get("nodes") if isinstance(flow, dict) else None
        if not isinstance(nodes, list):
            raise UsageError("%s: no nodes list in the workflow" % args[0])
        for i, node in enumerate(nodes):
            if not isinstance(node, dict):
                continue
            label = "%snodes[%d] (%s)" % ("workflows[%d]." % f if isinstance(wf, list) else "", i,
                                          json.dumps(node.get("name")))
            ntype, tv = node.get("type"), node.get("typeVersion")
            if ntype == "n8n-nodes-base.stickyNote" and ntype not in cat.types:
                continue
            checked += 1
            if ntype not in cat.types:
                print("%s: %s: type %s is not installed on this instance" % (PROG, label, json.dumps(ntype)))
                problems += 1
                continue
            desc = cat.description(ntype, tv)
            if desc is None:
                print("%s: %s: %s has no typeVersion %s; the instance has %s (default %s)" % (
                    PROG, label, ntype, json.dumps(tv),
                    ", ".join(fmt_version(v) for v in cat.all_versions(ntype)),
                    fmt_version(cat.default_version(ntype))))
                problems += 1
                continue
            props = [p for p in desc.get("properties") or [] if isinstance(p, dict) and "name" in p]
            known = {p["name"] for p in props}
            params = node.get("parameters") if isinstance(node.get("parameters"), dict) else {}
            for key, value in params.items():
                if key not in known:
                    print("%s: %s: parameter %r is not a parameter of %s version %s (n8n drops it silently); "
                          "run: show %s %s" % (PROG, label, key, ntype, fmt_version(tv), ntype, fmt_version(tv)))
                    problems += 1
                    continue
                if not isinstance(value, str) or value.startswith("="):
                    continue
                allowed = set()
                fixed = True
                for p in props:
                    if p["name"] == key:
                        choices = prop_choices(p)
                        if choices is None:
                            fixed = False
                        else:
                            allowed.update(c for c in choices if isinstance(c, str))
                if fixed and allowed and value not in allowed:
                    print("%s: %s: parameter %r is %s, which %s version %s does not offer (one of %s)" % (
                        PROG, label, key, json.dumps(value), ntype, fmt_version(tv),
                        ", ".join(json.dumps(a) for a in sorted(allowed))))
                    problems += 1
    if problems:
        print("%s: %d problem(s) in %d node(s) checked" % (PROG, problems, checked))
        return 1
    print("%s: ok: %d node(s) match the instance's catalogue" % (PROG, checked))
    return 0


COMMANDS = {"list": cmd_list, "show": cmd_show, "check": cmd_check}


def main(argv):
    if len(argv) < 3 or argv[2] not in COMMANDS:
        sys.stderr.write(__doc__)
        return 2
    try:
        cat = Catalogue(load_json(argv[1]))
        return COMMANDS[argv[2]](cat, argv[3:])
    except UsageError as err:
        print("%s: %s" % (PROG, err), file=sys.stderr)
        return 2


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
