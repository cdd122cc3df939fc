"""A second reading of the diagram document rules, for the skill's examples.

The examples in the qiv-diagram references are what an agent copies, so they
must decode strictly and validate cleanly. The compiler's own `qiv diagram
validate` is the authority when it is built; this module reads the same rules
(strict keys, value lists, one id namespace, references, placement, boundary
nesting) so the examples are held to them in every build. It reports findings
as (code, subject, message) tuples and never tries to lay anything out.
"""

import math
import re

TEXT, INT, NUM, PAIR, BOOL = "text", "int", "num", "pair", "bool"


def lst(elem):
    return ("list", elem)


def obj(schema):
    return ("obj", schema)


VIEW = {"id": TEXT, "label": TEXT, "nodes": lst(TEXT), "note": TEXT}
GRID = {"cols": INT, "rows": INT, "cell": PAIR, "gap": PAIR}
GROUP = {"id": TEXT, "label": TEXT, "wraps": lst(TEXT)}
GEOMETRY = {"from_side": TEXT, "to_side": TEXT, "via": lst(PAIR), "label_at": NUM}

SCHEMAS = {
    "architecture": {
        "type": TEXT, "title": TEXT, "subtitle": TEXT, "grid": obj(GRID), "viewbox": PAIR,
        "nodes": lst(obj({"id": TEXT, "kind": TEXT, "label": TEXT, "sub": TEXT, "row": INT, "col": INT, "note": TEXT})),
        "boundaries": lst(obj({"id": TEXT, "kind": TEXT, "label": TEXT, "wraps": lst(TEXT)})),
        "edges": lst(obj(dict({"id": TEXT, "from": TEXT, "to": TEXT, "label": TEXT, "kind": TEXT}, **GEOMETRY))),
        "views": lst(obj(VIEW)),
    },
    "flow": {
        "type": TEXT, "title": TEXT, "subtitle": TEXT, "viewbox": PAIR,
        "lanes": lst(obj({"id": TEXT, "label": TEXT, "variant": TEXT})),
        "nodes": lst(obj({"id": TEXT, "lane": TEXT, "col": INT, "kind": TEXT, "label": TEXT, "sub": TEXT, "note": TEXT})),
        "edges": lst(obj(dict({"id": TEXT, "from": TEXT, "to": TEXT, "label": TEXT, "route": TEXT}, **GEOMETRY))),
        "phases": lst(obj({"id": TEXT, "label": TEXT, "from_col": INT, "to_col": INT})),
        "boundaries": lst(obj(GROUP)),
        "views": lst(obj(VIEW)),
    },
    "sequence": {
        "type": TEXT, "title": TEXT, "subtitle": TEXT, "viewbox": PAIR, "layout": TEXT,
        "participants": lst(obj({"id": TEXT, "kind": TEXT, "label": TEXT, "sub": TEXT, "note": TEXT})),
        "messages": lst(obj({"id": TEXT, "from": TEXT, "to": TEXT, "label": TEXT, "kind": TEXT, "note": TEXT})),
        "activations": lst(obj({"id": TEXT, "on": TEXT, "from": TEXT, "to": TEXT})),
        "views": lst(obj(VIEW)),
    },
    "state": {
        "type": TEXT, "title": TEXT, "subtitle": TEXT, "grid": obj(GRID), "viewbox": PAIR,
        "states": lst(obj({"id": TEXT, "kind": TEXT, "label": TEXT, "sub": TEXT, "row": INT, "col": INT,
                           "variant": TEXT, "note": TEXT})),
        "transitions": lst(obj(dict({"id": TEXT, "from": TEXT, "to": TEXT, "label": TEXT, "guard": TEXT,
                                     "loop_side": TEXT}, **GEOMETRY))),
        "boundaries": lst(obj(GROUP)),
        "views": lst(obj(VIEW)),
    },
    "data": {
        "type": TEXT, "title": TEXT, "subtitle": TEXT, "grid": obj(GRID), "viewbox": PAIR,
        "entities": lst(obj({"id": TEXT, "label": TEXT, "sub": TEXT, "row": INT, "col": INT, "note": TEXT,
                             "fields": lst(obj({"name": TEXT, "type": TEXT, "key": TEXT, "required": BOOL}))})),
        "relations": lst(obj(dict({"id": TEXT, "from": TEXT, "to": TEXT, "from_card": TEXT, "to_card": TEXT,
                                   "label": TEXT}, **GEOMETRY))),
        "views": lst(obj(VIEW)),
    },
}

NODE_KINDS = ["ui", "service", "store", "queue", "module", "person", "system", "external", "security"]
BOUNDARY_KINDS = ["region", "secure", "host", "container"]
EDGE_KINDS = ["call", "data", "async", "trust", "depends"]
FIELD_KEYS = ["pk", "fk", "none"]
FLOW_KINDS = ["step", "decision", "wait", "end-ok", "end-fail"]
LANE_VARIANTS = ["normal", "exception"]
MESSAGE_KINDS = ["sync", "async", "return", "stream"]
PARTICIPANT_KINDS = ["actor", "system", "participant"]
ROUTE_PRESETS = ["straight", "drop", "return"]
SEQ_LAYOUTS = ["even", "spread"]
SIDES = ["left", "right", "top", "bottom"]
STATE_KINDS = ["start", "state", "end"]
STATE_VARIANTS = ["normal", "exception"]
CARDINALITIES = ["1", "0..1", "*", "1..*"]
ID_PATTERN = re.compile(r"^[A-Za-z][A-Za-z0-9_-]*$")
MAX_COL = 7


class DecodeError(Exception):
    def __init__(self, code, subject, message):
        super().__init__(message)
        self.finding = (code, subject, message)


def _json_kind(v):
    if isinstance(v, bool):
        return "bool"
    if isinstance(v, (int, float)):
        return "number"
    if isinstance(v, str):
        return "string"
    if isinstance(v, list):
        return "array"
    return "object"


def _decode(value, form, path):
    if value is None:
        return None
    if form == TEXT:
        if not isinstance(value, str):
            raise DecodeError("schema/bad-value", path, "expected string, got " + _json_kind(value))
        return value
    if form == BOOL:
        if not isinstance(value, bool):
            raise DecodeError("schema/bad-value", path, "expected bool, got " + _json_kind(value))
        return value
    if form in (INT, NUM):
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise DecodeError("schema/bad-value", path, "expected number, got " + _json_kind(value))
        if form == INT:
            if isinstance(value, float) and not value.is_integer():
                raise DecodeError("schema/bad-value", path, "expected integer, got number %s" % value)
            return int(value)
        return float(value)
    if form == PAIR:
        if not isinstance(value, list):
            raise DecodeError("schema/bad-value", path, "expected pair, got " + _json_kind(value))
        nums = [_decode(v, NUM, path) or 0.0 for v in value[:2]]
        return (nums + [0.0, 0.0])[:2]
    kind, inner = form
    if kind == "list":
        if not isinstance(value, list):
            raise DecodeError("schema/bad-value", path, "expected list, got " + _json_kind(value))
        return [_decode(v, inner, path) for v in value]
    if not isinstance(value, dict):
        raise DecodeError("schema/bad-value", path, "expected object, got " + _json_kind(value))
    out = {}
    for key, v in value.items():
        name = key if key in inner else next((k for k in inner if k.lower() == key.lower()), None)
        if name is None:
            raise DecodeError("schema/unknown-field", key, "field is not part of this diagram type")
        out[name] = _decode(v, inner[name], (path + "." if path else "") + name)
    return out


def decode(doc_type, value):
    """The strict decode: unknown keys and wrong JSON types are findings."""
    if doc_type not in SCHEMAS:
        raise DecodeError("schema/bad-enum", "type", "unknown diagram type %r" % doc_type)
    return _decode(value, obj(SCHEMAS[doc_type]), "") or {}


class _Run:
    def __init__(self):
        self.findings = []
        self.seen = {}

    def add(self, code, subject, message):
        self.findings.append((code, subject, message))

    def declare(self, lst_name, ident):
        if not ident:
            self.add("schema/missing", lst_name, "id is required")
            return False
        if not ID_PATTERN.match(ident):
            self.add("schema/bad-value", ident, "id must start with a letter")
            return False
        if ident in self.seen:
            self.add("id/duplicate", ident, "id already used in " + self.seen[ident])
            return False
        self.seen[ident] = lst_name
        return True

    def ref(self, subject, ident, wanted):
        where = self.seen.get(ident)
        if where in wanted:
            return True
        if where is None:
            self.add("ref/unknown", subject, "refers to %r, which is not declared" % ident)
        else:
            self.add("ref/unknown", subject, "refers to %r, which is a %s" % (ident, where))
        return False

    def require(self, subject, field, value):
        if not value:
            self.add("schema/missing", subject, field + " is required")

    def enum(self, subject, field, value, allowed, required=False):
        if (value or required) and value not in allowed:
            self.add("schema/bad-enum", subject, "%s %r is not one of %s" % (field, value or "", allowed))


def _subject(entry, lst_name, i):
    return entry.get("id") or "%s[%d]" % (lst_name, i)


class _Nest:
    def __init__(self, groups):
        self.ids = [g.get("id", "") for g in groups]
        self.wraps = [g.get("wraps") or [] for g in groups]
        self.idx = {b: i for i, b in enumerate(self.ids)}
        self.sets = {}

    def leaves(self, i):
        if i not in self.sets:
            out = set()
            for w in self.wraps[i]:
                if w in self.idx:
                    out |= self.leaves(self.idx[w])
                else:
                    out.add(w)
            self.sets[i] = out
        return self.sets[i]

    def wraps_within(self, i, j, depth=0):
        if depth > len(self.ids):
            return False
        for w in self.wraps[i]:
            if w in self.idx and (self.idx[w] == j or self.wraps_within(self.idx[w], j, depth + 1)):
                return True
        return False

    def drawn_inside(self, i, j):
        if i == j:
            return False
        if self.wraps_within(i, j):
            return True
        li, lj = self.leaves(i), self.leaves(j)
        return lj < li

    def inside(self, outer, ident):
        if outer not in self.idx:
            return False
        i = self.idx[outer]
        if ident in self.idx:
            return self.drawn_inside(i, self.idx[ident])
        return ident in self.leaves(i)

    def parent(self, ident):
        holders = [b for b in self.ids if self.inside(b, ident)]
        for b in holders:
            if not any(o != b and self.drawn_inside(self.idx[b], self.idx[o]) for o in holders):
                return b
        return ""

    def cycles(self, run):
        state = {}
        path = []

        def walk(i):
            state[i] = 1
            path.append(self.ids[i])
            for w in self.wraps[i]:
                if w not in self.idx:
                    continue
                j = self.idx[w]
                if state.get(j) == 1:
                    run.add("boundary/cycle", self.ids[i], "boundaries wrap each other in a ring")
                elif not state.get(j):
                    walk(j)
            path.pop()
            state[i] = 2

        before = len(run.findings)
        for i in range(len(self.ids)):
            if not state.get(i):
                walk(i)
        return len(run.findings) > before

    def contains(self, run, subject, a, b):
        if self.inside(a, b) or self.inside(b, a):
            run.add("boundary/contains-endpoint", subject, "joins a boundary to something it contains")


def _head(run, doc, expected, has_grid):
    if doc.get("type", "") != expected:
        run.add("schema/bad-enum", "type", "type is %r, expected %r" % (doc.get("type", ""), expected))
    run.require("document", "title", doc.get("title"))
    grid = doc.get("grid")
    if has_grid and grid:
        nums = [grid.get("cols") or 0, grid.get("rows") or 0] + list(grid.get("cell") or []) + list(grid.get("gap") or [])
        if any(n < 0 for n in nums):
            run.add("schema/bad-value", "grid", "cols, rows, cell and gap must not be negative")
    vb = doc.get("viewbox")
    if vb is not None and (vb[0] <= 0 or vb[1] <= 0):
        run.add("schema/bad-value", "viewbox", "viewbox must be two positive numbers [width, height]")


def _place(run, doc, taken, item, subject, word):
    row, col = item.get("row"), item.get("col")
    if row is None or col is None:
        run.add("schema/missing", subject, "row and col place the %s on the grid; both are required" % word)
        return
    if row < 0 or col < 0:
        run.add("layout/out-of-range", subject, "row %d, col %d: neither may be negative" % (row, col))
        return
    grid = doc.get("grid") or {}
    if (grid.get("cols") or 0) > 0 and col >= grid["cols"]:
        run.add("layout/out-of-range", subject, "col %d is outside grid.cols %d" % (col, grid["cols"]))
    if (grid.get("rows") or 0) > 0 and row >= grid["rows"]:
        run.add("layout/out-of-range", subject, "row %d is outside grid.rows %d" % (row, grid["rows"]))
    if (row, col) in taken:
        run.add("layout/overlap", subject, "shares cell row %d, col %d with %r" % (row, col, taken[(row, col)]))
    else:
        taken[(row, col)] = subject


def _geometry(run, subject, e):
    for side in ("from_side", "to_side"):
        if e.get(side) and e[side] not in SIDES:
            run.add("schema/bad-enum", subject, "%s %r is not one of left, right, top, bottom" % (side, e[side]))
    at = e.get("label_at") or 0
    if at < 0 or at > 1:
        run.add("schema/bad-value", subject, "label_at %s must be between 0 and 1" % at)
    for k, p in enumerate(e.get("via") or []):
        if not all(math.isfinite(c) for c in p):
            run.add("schema/bad-value", subject, "via[%d] is not a finite point" % k)


def _views(run, doc, wanted):
    views = doc.get("views") or []
    if len(views) > 3:
        run.add("schema/bad-value", "views", "%d views; at most 3" % len(views))
    for i, v in enumerate(views):
        if not run.declare("views", v.get("id", "")):
            continue
        run.require(v["id"], "label", v.get("label"))
        if not v.get("nodes"):
            run.add("schema/missing", v["id"], "view has no nodes")
        for n in v.get("nodes") or []:
            run.ref("views[%d].nodes" % i, n, (wanted,))


def _ends(run, subject, e, wanted, required=True):
    ok = []
    for end in ("from", "to"):
        v = e.get(end)
        if not v:
            if required:
                run.require(subject, end, v)
            ok.append(False)
        else:
            ok.append(run.ref(subject, v, wanted))
    return ok[0] and ok[1]


def _bounds(run, doc, leaf_list, empty_msg):
    groups = doc.get("boundaries") or []
    for i, b in enumerate(groups):
        s = _subject(b, "boundaries", i)
        run.declare("boundaries", b.get("id", ""))
        run.require(s, "label", b.get("label"))
        if not b.get("wraps"):
            run.add("schema/missing", s, empty_msg)
    resolved = True
    for i, b in enumerate(groups):
        for w in b.get("wraps") or []:
            resolved &= run.ref(_subject(b, "boundaries", i), w, (leaf_list, "boundaries"))
    nest = _Nest(groups)
    if not resolved:
        return nest, False
    return nest, not nest.cycles(run)


def _architecture(run, doc):
    nodes = doc.get("nodes") or []
    if not nodes:
        run.add("schema/missing", "nodes", "a diagram needs at least one node")
    taken = {}
    for i, n in enumerate(nodes):
        s = _subject(n, "nodes", i)
        run.declare("nodes", n.get("id", ""))
        run.require(s, "label", n.get("label"))
        run.enum(s, "kind", n.get("kind"), NODE_KINDS, required=True)
        _place(run, doc, taken, n, s, "node")
    groups = doc.get("boundaries") or []
    for i, b in enumerate(groups):
        s = _subject(b, "boundaries", i)
        run.declare("boundaries", b.get("id", ""))
        run.require(s, "label", b.get("label"))
        run.enum(s, "kind", b.get("kind"), BOUNDARY_KINDS)
        if not b.get("wraps"):
            run.add("schema/missing", s, "boundary wraps no nodes")
    resolved = True
    for i, b in enumerate(groups):
        for w in b.get("wraps") or []:
            resolved &= run.ref(_subject(b, "boundaries", i), w, ("nodes", "boundaries"))
    nest = _Nest(groups)
    cyclic = resolved and nest.cycles(run)
    if "edges" not in doc:
        run.add("schema/missing", "edges", "edges is required")
    for i, e in enumerate(doc.get("edges") or []):
        s = _subject(e, "edges", i)
        run.declare("edges", e.get("id", ""))
        run.enum(s, "kind", e.get("kind"), EDGE_KINDS)
        if _ends(run, s, e, ("nodes", "boundaries")):
            if e["from"] == e["to"]:
                run.add("schema/bad-value", s, "from and to are the same node; self-loops are not drawn")
            elif resolved and not cyclic:
                nest.contains(run, s, e["from"], e["to"])
        _geometry(run, s, e)
    _views(run, doc, "nodes")


def _flow(run, doc):
    lanes, nodes = doc.get("lanes") or [], doc.get("nodes") or []
    if not lanes:
        run.add("schema/missing", "lanes", "a flow needs at least one lane")
    if not nodes:
        run.add("schema/missing", "nodes", "a flow needs at least one node")
    for i, ln in enumerate(lanes):
        s = _subject(ln, "lanes", i)
        run.declare("lanes", ln.get("id", ""))
        run.require(s, "label", ln.get("label"))
        run.enum(s, "variant", ln.get("variant"), LANE_VARIANTS)
    taken = {}
    lane_of = {}
    for i, n in enumerate(nodes):
        s = _subject(n, "nodes", i)
        run.declare("nodes", n.get("id", ""))
        run.require(s, "label", n.get("label"))
        run.enum(s, "kind", n.get("kind"), FLOW_KINDS, required=True)
        lane_ok = False
        if not n.get("lane"):
            run.require(s, "lane", "")
        else:
            lane_ok = run.ref(s, n["lane"], ("lanes",))
        col = n.get("col")
        if col is None:
            run.add("schema/missing", s, "col places the node in its lane; it is required")
        elif col < 0 or col > MAX_COL:
            run.add("layout/out-of-range", s, "col %d is outside 0..%d" % (col, MAX_COL))
        elif lane_ok:
            if (n["lane"], col) in taken:
                run.add("layout/overlap", s, "shares lane %r, col %d" % (n["lane"], col))
            else:
                taken[(n["lane"], col)] = s
        if n.get("id"):
            lane_of[n["id"]] = n.get("lane")
    nest, frames_ok = _bounds(run, doc, "nodes", "boundary wraps no nodes")
    if frames_ok:
        for i, b in enumerate(doc.get("boundaries") or []):
            used = {lane_of.get(leaf) for leaf in nest.leaves(i)}
            if len(used) > 1:
                run.add("boundary/crosses-lane", b.get("id"), "wraps nodes of %d lanes" % len(used))
    for i, e in enumerate(doc.get("edges") or []):
        s = _subject(e, "edges", i)
        run.declare("edges", e.get("id", ""))
        if e.get("route") and e["route"] not in ROUTE_PRESETS:
            run.add("schema/bad-enum", s, "route %r is not one of %s" % (e["route"], ROUTE_PRESETS))
        if _ends(run, s, e, ("nodes", "boundaries")):
            if e["from"] == e["to"]:
                run.add("schema/bad-value", s, "from and to are the same node; self-loops are not drawn")
            elif frames_ok:
                nest.contains(run, s, e["from"], e["to"])
        _geometry(run, s, e)
    spans = []
    for i, p in enumerate(doc.get("phases") or []):
        s = _subject(p, "phases", i)
        run.declare("phases", p.get("id", ""))
        run.require(s, "label", p.get("label"))
        a, b = p.get("from_col"), p.get("to_col")
        if a is None or b is None:
            run.add("schema/missing", s, "from_col and to_col span the phase; both are required")
        elif a < 0 or b > MAX_COL or b < a:
            run.add("layout/out-of-range", s, "from_col %d .. to_col %d must lie within 0..7 in order" % (a, b))
        else:
            for (ea, eb, es) in spans:
                if eb >= a and b >= ea:
                    run.add("layout/overlap", s, "columns %d..%d overlap phase %r" % (a, b, es))
            spans.append((a, b, s))
    _views(run, doc, "nodes")


def _sequence(run, doc):
    run.enum("layout", "layout", doc.get("layout"), SEQ_LAYOUTS)
    parts, msgs = doc.get("participants") or [], doc.get("messages") or []
    if not parts:
        run.add("schema/missing", "participants", "a sequence needs at least one participant")
    if not msgs:
        run.add("schema/missing", "messages", "a sequence needs at least one message")
    for i, p in enumerate(parts):
        s = _subject(p, "participants", i)
        run.declare("participants", p.get("id", ""))
        run.require(s, "label", p.get("label"))
        run.enum(s, "kind", p.get("kind"), PARTICIPANT_KINDS)
    pos = {}
    for i, m in enumerate(msgs):
        s = _subject(m, "messages", i)
        if run.declare("messages", m.get("id", "")):
            pos[m["id"]] = i
        run.require(s, "label", m.get("label"))
        run.enum(s, "kind", m.get("kind"), MESSAGE_KINDS)
        _ends(run, s, m, ("participants",))
    for i, a in enumerate(doc.get("activations") or []):
        s = _subject(a, "activations", i)
        run.declare("activations", a.get("id", ""))
        ok = bool(a.get("on")) and run.ref(s, a["on"], ("participants",))
        if not a.get("on"):
            run.require(s, "on", "")
        ok = _ends(run, s, a, ("messages",)) and ok
        if ok and pos.get(a["to"], 0) < pos.get(a["from"], 0):
            run.add("seq/order", s, "ends at %r, which comes before %r" % (a["to"], a["from"]))
    _views(run, doc, "participants")


def _state(run, doc):
    states = doc.get("states") or []
    if not states:
        run.add("schema/missing", "states", "a state machine needs at least one state")
    taken, starts = {}, []
    for i, st in enumerate(states):
        s = _subject(st, "states", i)
        run.declare("states", st.get("id", ""))
        run.enum(s, "kind", st.get("kind"), STATE_KINDS, required=True)
        if st.get("kind") == "state":
            run.require(s, "label", st.get("label"))
        if st.get("kind") == "start":
            starts.append(s)
        if st.get("variant") and st["variant"] not in STATE_VARIANTS:
            run.add("schema/bad-enum", s, "variant %r is not one of %s" % (st["variant"], STATE_VARIANTS))
        _place(run, doc, taken, st, s, "state")
    nest, frames_ok = _bounds(run, doc, "states", "boundary wraps no states")
    if frames_ok:
        scopes = {}
        for st in starts:
            scopes.setdefault(nest.parent(st), []).append(st)
        for scope, members in scopes.items():
            if len(members) > 1:
                run.add("state/many-starts", ", ".join(members), "%d start states in scope %r" % (len(members), scope))
    for i, t in enumerate(doc.get("transitions") or []):
        s = _subject(t, "transitions", i)
        run.declare("transitions", t.get("id", ""))
        both = _ends(run, s, t, ("states", "boundaries"))
        loop = both and t["from"] == t["to"]
        if both and not loop and frames_ok:
            nest.contains(run, s, t["from"], t["to"])
        if t.get("loop_side"):
            if t["loop_side"] not in SIDES:
                run.add("schema/bad-enum", s, "loop_side %r is not one of left, right, top, bottom" % t["loop_side"])
            if both and not loop:
                run.add("schema/bad-value", s, "loop_side only applies to a self-loop")
        if loop and (t.get("from_side") or t.get("to_side") or t.get("via") or (t.get("label_at") or 0) != 0):
            run.add("schema/bad-value", s, "a self-loop takes loop_side, not from_side, to_side, via or label_at")
        _geometry(run, s, t)
    _views(run, doc, "states")


def _data(run, doc):
    ents = doc.get("entities") or []
    if not ents:
        run.add("schema/missing", "entities", "a data model needs at least one entity")
    taken = {}
    for i, e in enumerate(ents):
        s = _subject(e, "entities", i)
        run.declare("entities", e.get("id", ""))
        run.require(s, "label", e.get("label"))
        fields = e.get("fields") or []
        if len(fields) > 8:
            run.add("data/fields-over-budget", s, "%d fields; a card holds at most 8" % len(fields))
        names = set()
        for k, f in enumerate(fields):
            if not f.get("name"):
                run.require("%s.fields[%d]" % (s, k), "name", "")
            elif f["name"] in names:
                run.add("id/duplicate", s, "field %r appears twice" % f["name"])
            names.add(f.get("name"))
            if f.get("key") and f["key"] not in FIELD_KEYS:
                run.add("schema/bad-enum", s, "field %r: key %r is not one of %s" % (f.get("name"), f["key"], FIELD_KEYS))
        _place(run, doc, taken, e, s, "entity")
    for i, r in enumerate(doc.get("relations") or []):
        s = _subject(r, "relations", i)
        run.declare("relations", r.get("id", ""))
        if _ends(run, s, r, ("entities",)) and r["from"] == r["to"]:
            run.add("schema/bad-value", s, "a relation from %r to itself has no line to draw" % r["from"])
        for card in ("from_card", "to_card"):
            v = r.get(card)
            if not v:
                run.require(s, card, v)
            elif v not in CARDINALITIES:
                run.add("schema/bad-enum", s, "%s %r is not one of %s" % (card, v, CARDINALITIES))
        _geometry(run, s, r)
    _views(run, doc, "entities")


def validate(doc_type, value):
    """All findings for one JSON value read as doc_type; [] when it is clean."""
    try:
        doc = decode(doc_type, value)
    except DecodeError as err:
        return [err.finding]
    run = _Run()
    _head(run, doc, doc_type, doc_type in ("architecture", "state", "data"))
    {"architecture": _architecture, "flow": _flow, "sequence": _sequence,
     "state": _state, "data": _data}[doc_type](run, doc)
    return run.findings
