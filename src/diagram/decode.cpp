// Strict decoding of the five document types over the raw JSON text: the
// scanner gives each value's span and each object's members in input order,
// so repeated keys, key spelling and the first error's place are all seen.
#include <cstdlib>
#include <functional>
#include <initializer_list>

#include "base/jsonscan.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "diagram/ir.h"

namespace qiv::diagram {
namespace {

namespace js = qiv::jsonscan;

// Compares two keys ignoring ASCII letter case, so "Label" equals "label" but "lable" does not;
// the lengths must match first, and bytes outside A to Z are compared exactly as they are.
bool foldEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Names a JSON kind for the "got" half of a wrong-type message; true and false both read as
// "bool", and any kind the switch does not list falls through to "value".
const char* kindName(js::Kind k) {
  switch (k) {
    case js::Kind::Object: return "object";
    case js::Kind::Array: return "array";
    case js::Kind::String: return "string";
    case js::Kind::Number: return "number";
    case js::Kind::True:
    case js::Kind::False: return "bool";
    case js::Kind::Null: return "null";
  }
  return "value";
}

// One allowed key of an object and the closure that decodes its value. The closures capture their
// targets by reference, so a field is only good while the record it writes into is alive; each
// object call builds its fields inside its own argument list, which keeps that true.
struct field {
  std::string_view name;
  std::function<void(size_t)> read;  // decodes the value starting at that offset
};

// Decodes into records, stopping at the first problem: an unknown key or a
// value of the wrong JSON type. The text is known to be well formed.
class decoder {
 public:
  // Holds only a view of the text, so the text must outlive the decoder and every offset handed to
  // it refers to that same text.
  explicit decoder(std::string_view text) : t_(text) {}

  bool failed() const { return err_.has_value(); }
  // Only meaningful once failed() is true; it reads the stored diagnostic directly.
  Diagnostic error() const { return *err_; }

  // The JSON type at pos, after white space.
  js::Kind kindAt(size_t& pos) const {
    // Moves the caller's pos past white space so the readers that follow start at the value
    // itself. A kind the scanner cannot name comes back as Null, which every reader treats as
    // "leave the target unchanged".
    pos = js::SkipSpace(t_, pos);
    return js::KindAt(t_, pos).value_or(js::Kind::Null);
  }
  std::string_view raw(size_t pos) const {
    // The exact source text of the value at pos, escapes and all; an unreadable span gives an
    // empty view.
    auto sp = js::ValueSpan(t_, pos);
    if (!sp.ok()) return {};
    return t_.substr(sp->start, sp->end - sp->start);
  }

  // One field of an object: its name and the member its value decodes
  // into, read by the member's type.
  field at(std::string_view name, std::string& out) {
    // Each overload picks the reader from the target's C++ type at compile time, so a record's
    // field list is just its key names and members.
    return {name, [this, &out](size_t p) { str(p, out); }};
  }
  field at(std::string_view name, bool& out) {
    return {name, [this, &out](size_t p) { boolean(p, out); }};
  }
  field at(std::string_view name, int64_t& out) {
    return {name, [this, &out](size_t p) { integer(p, out); }};
  }
  field at(std::string_view name, std::optional<int64_t>& out) {
    return {name, [this, &out](size_t p) { integer(p, out); }};
  }
  field at(std::string_view name, double& out) {
    return {name, [this, &out](size_t p) { number(p, out); }};
  }
  field at(std::string_view name, Pair& out) {
    return {name, [this, &out](size_t p) { pair(p, out); }};
  }
  field at(std::string_view name, std::optional<Pair>& out) {
    return {name, [this, &out](size_t p) { pair(p, out); }};
  }
  field at(std::string_view name, std::optional<Grid>& out) {
    return {name, [this, &out](size_t p) { grid(p, out); }};
  }
  field at(std::string_view name, std::vector<std::string>& out) {
    return {name, [this, &out](size_t p) { strings(p, out); }};
  }
  field at(std::string_view name, std::vector<Pair>& out) {
    return {name, [this, &out](size_t p) { points(p, out); }};
  }
  field at(std::string_view name, std::vector<View>& out) {
    return {name, [this, &out](size_t p) { views(p, out); }};
  }
  field at(std::string_view name, std::vector<Group>& out) {
    return {name, [this, &out](size_t p) { groups(p, out); }};
  }

  void wrongType(std::string_view want, std::string got) {
    // Only the first problem is kept. The location is the stack of key names joined with dots,
    // e.g. a number given as a node's label yields "nodes.label" with "expected string, got
    // number"; list positions are not part of the path.
    if (failed()) return;
    err_ = basic("schema/bad-value", Join(path_, "."), Sprintf("expected %s, got %s", want, got));
  }

  // An object into the fields; null leaves everything as it is.
  void object(size_t pos, std::initializer_list<field> fields) {
    // Once an error is stored, nothing further is read, so the first problem in input order is the
    // one reported.
    if (failed()) return;
    js::Kind k = kindAt(pos);
    if (k == js::Kind::Null) return;
    if (k != js::Kind::Object) return wrongType("object", kindName(k));
    auto obj = js::ScanObject(t_, pos);
    if (!obj.ok()) return wrongType("object", kindName(k));
    // Members are visited in input order. A key given twice is read twice, so a later non-null
    // value replaces an earlier one.
    for (const js::MemberSpan& m : obj->members) {
      const field* match = nullptr;
      // An exact spelling is tried before the case-folded one, so an exact key always wins over
      // one that only matches when case is ignored.
      for (const field& f : fields)
        if (f.name == m.key) {
          match = &f;
          break;
        }
      if (!match)
        for (const field& f : fields)
          if (foldEqual(f.name, m.key)) {
            match = &f;
            break;
          }
      if (!match) {
        // This error is set directly instead of through wrongType; its location is the offending
        // key itself, not the dotted path.
        err_ = with(basic("schema/unknown-field", m.key, "field is not part of this diagram type"), "",
                    {"remove the field, or rename it to the spelling in the type's reference"});
        return;
      }
      // The allowed spelling, not the input's, goes on the path, so messages name fields the way
      // the schema spells them. The pop runs even after a failure because the location was already
      // captured when the error was stored.
      path_.emplace_back(match->name);
      match->read(m.value.start);
      path_.pop_back();
      if (failed()) return;
    }
  }

  void str(size_t pos, std::string& out) {
    js::Kind k = kindAt(pos);
    if (k == js::Kind::Null) return;
    if (k != js::Kind::String) return wrongType("string", kindName(k));
    // The raw span still holds quotes and escapes; js::String turns it into the string's value,
    // and a failure there is also reported as a wrong type.
    auto s = js::String(raw(pos));
    if (!s) return wrongType("string", kindName(k));
    out = std::move(*s);
  }

  void integer(size_t pos, std::optional<int64_t>& out) {
    js::Kind k = kindAt(pos);
    if (k == js::Kind::Null) return;
    if (k != js::Kind::Number) return wrongType("integer", kindName(k));
    // The integer reader works on the raw number text; when it refuses the text, the message
    // quotes that text so the reader can see which number was not a whole number.
    std::string_view r = raw(pos);
    auto v = js::Integer(r);
    if (!v) return wrongType("integer", "number " + std::string(r));
    out = *v;
  }
  void integer(size_t pos, int64_t& out) {
    // The plain field keeps its current value when the input is null or cannot be read, since only
    // a present result is copied in.
    std::optional<int64_t> v;
    integer(pos, v);
    if (v) out = *v;
  }

  void number(size_t pos, double& out) {
    js::Kind k = kindAt(pos);
    if (k == js::Kind::Null) return;
    if (k != js::Kind::Number) return wrongType("number", kindName(k));
    // A copy is made because strtod needs a terminated string, and the view into the document does
    // not end where the number ends.
    std::string r(raw(pos));
    char* end = nullptr;
    // Both parts of the test must pass: end must reach the end of the copy so the whole token was
    // consumed, and d - d is 0 only for finite values, since infinity minus itself and NaN never
    // compare equal to 0.
    double d = std::strtod(r.c_str(), &end);
    // A number too large for a double is refused rather than made infinite.
    if (end != r.c_str() + r.size() || !(d - d == 0)) return wrongType("number", "number " + r);
    out = d;
  }

  void boolean(size_t pos, bool& out) {
    js::Kind k = kindAt(pos);
    if (k == js::Kind::Null) return;
    if (k != js::Kind::True && k != js::Kind::False) return wrongType("bool", kindName(k));
    out = k == js::Kind::True;
  }

  // [x, y]: missing numbers are 0, numbers past the second are ignored.
  void pair(size_t pos, Pair& out) {
    js::Kind k = kindAt(pos);
    if (k == js::Kind::Null) return;
    if (k != js::Kind::Array) return wrongType("array", kindName(k));
    auto arr = js::ScanArray(t_, pos);
    if (!arr.ok()) return wrongType("array", kindName(k));
    // Starts from zero, so [5] becomes {5, 0}. The target is written only after every read
    // succeeds, so a bad element leaves the earlier value untouched.
    Pair p{};
    // Only the first two elements are read; the loop stops at once on a failure.
    for (size_t i = 0; i < arr->elems.size() && i < 2 && !failed(); i++) number(arr->elems[i].start, p[i]);
    if (!failed()) out = p;
  }
  void pair(size_t pos, std::optional<Pair>& out) {
    // kindAt moves its argument, so a copy is probed and pair reads from the original offset. A
    // null leaves the optional empty rather than setting it to {0, 0}.
    size_t at = pos;
    if (kindAt(at) == js::Kind::Null) return;
    Pair p{};
    pair(pos, p);
    if (!failed()) out = p;
  }

  // A list: null leaves it absent, a null element is an empty element.
  template <class T>
  void list(size_t pos, std::vector<T>& out, const std::function<void(size_t, T&)>& elem) {
    js::Kind k = kindAt(pos);
    if (k == js::Kind::Null) return;
    if (k != js::Kind::Array) return wrongType("array", kindName(k));
    auto arr = js::ScanArray(t_, pos);
    if (!arr.ok()) return wrongType("array", kindName(k));
    // The vector is sized to the array first and every element starts default-constructed, which
    // is why a null element stays empty. The target list is replaced only when every element
    // decodes; a failure leaves it as it was.
    std::vector<T> v(arr->elems.size());
    for (size_t i = 0; i < v.size(); i++) {
      elem(arr->elems[i].start, v[i]);
      if (failed()) return;
    }
    out = std::move(v);
  }

  void strings(size_t pos, std::vector<std::string>& out) {
    list<std::string>(pos, out, [this](size_t p, std::string& s) { str(p, s); });
  }
  void points(size_t pos, std::vector<Pair>& out) {
    list<Pair>(pos, out, [this](size_t p, Pair& v) { pair(p, v); });
  }

  void grid(size_t pos, std::optional<Grid>& out) {
    size_t at = pos;
    // Null leaves the optional empty; otherwise keys left out keep whatever a fresh Grid starts
    // with.
    if (kindAt(at) == js::Kind::Null) return;
    Grid g;
    object(pos, {{"cols", [&](size_t p) { integer(p, g.cols); }},
                 {"rows", [&](size_t p) { integer(p, g.rows); }},
                 {"cell", [&](size_t p) { pair(p, g.cell); }},
                 {"gap", [&](size_t p) { pair(p, g.gap); }}});
    if (!failed()) out = g;
  }

  void views(size_t pos, std::vector<View>& out) {
    // Each view is an object with exactly these four keys; any other key is refused as unknown.
    list<View>(pos, out, [this](size_t p, View& v) {
      object(p, {{"id", [&](size_t q) { str(q, v.id); }},
                 {"label", [&](size_t q) { str(q, v.label); }},
                 {"nodes", [&](size_t q) { strings(q, v.nodes); }},
                 {"note", [&](size_t q) { str(q, v.note); }}});
    });
  }

  void groups(size_t pos, std::vector<Group>& out) {
    // Each group accepts id, label and the list of ids it wraps, and no other key.
    list<Group>(pos, out, [this](size_t p, Group& g) {
      object(p, {{"id", [&](size_t q) { str(q, g.id); }},
                 {"label", [&](size_t q) { str(q, g.label); }},
                 {"wraps", [&](size_t q) { strings(q, g.wraps); }}});
    });
  }

 private:
  std::string_view t_;
  std::optional<Diagnostic> err_;
  std::vector<std::string> path_;
};

void decodeArchitecture(decoder& d, Architecture& a) {
  // The document's value starts at offset 0, and the listed keys are the whole set an architecture
  // accepts. Nodes, boundaries and edges are decoded by inline closures that read each element as
  // an object with its own fixed key set.
  d.object(
      0, {
             d.at("type", a.type),
             d.at("title", a.title),
             d.at("subtitle", a.subtitle),
             d.at("grid", a.grid),
             d.at("viewbox", a.viewbox),
             {"nodes",
              [&](size_t p) {
                d.list<Node>(p, a.nodes, [&](size_t q, Node& n) {
                  d.object(q, {d.at("id", n.id), d.at("kind", n.kind), d.at("label", n.label), d.at("sub", n.sub),
                               d.at("row", n.row), d.at("col", n.col), d.at("note", n.note)});
                });
              }},
             {"boundaries",
              [&](size_t p) {
                d.list<Boundary>(p, a.boundaries, [&](size_t q, Boundary& b) {
                  d.object(q, {d.at("id", b.id), d.at("kind", b.kind), d.at("label", b.label), d.at("wraps", b.wraps)});
                });
              }},
             {"edges",
              [&](size_t p) {
                d.list<Edge>(p, a.edges, [&](size_t q, Edge& e) {
                  d.object(q, {d.at("id", e.id), d.at("from", e.from), d.at("to", e.to), d.at("label", e.label),
                               d.at("kind", e.kind), d.at("from_side", e.from_side), d.at("to_side", e.to_side),
                               d.at("via", e.via), d.at("label_at", e.label_at)});
                });
              }},
             d.at("views", a.views),
         });
}

void decodeFlow(decoder& d, Flow& f) {
  // Lanes, nodes, edges and phases are decoded as lists of objects with fixed key sets; boundaries
  // and views use the decoder's shared group and view readers.
  d.object(0, {
                  d.at("type", f.type),
                  d.at("title", f.title),
                  d.at("subtitle", f.subtitle),
                  d.at("viewbox", f.viewbox),
                  {"lanes",
                   [&](size_t p) {
                     d.list<Lane>(p, f.lanes, [&](size_t q, Lane& l) {
                       d.object(q, {d.at("id", l.id), d.at("label", l.label), d.at("variant", l.variant)});
                     });
                   }},
                  {"nodes",
                   [&](size_t p) {
                     d.list<FlowNode>(p, f.nodes, [&](size_t q, FlowNode& n) {
                       d.object(q, {d.at("id", n.id), d.at("lane", n.lane), d.at("col", n.col), d.at("kind", n.kind),
                                    d.at("label", n.label), d.at("sub", n.sub), d.at("note", n.note)});
                     });
                   }},
                  {"edges",
                   [&](size_t p) {
                     d.list<FlowEdge>(p, f.edges, [&](size_t q, FlowEdge& e) {
                       d.object(q, {d.at("id", e.id), d.at("from", e.from), d.at("to", e.to), d.at("label", e.label),
                                    d.at("route", e.route), d.at("from_side", e.from_side), d.at("to_side", e.to_side),
                                    d.at("via", e.via), d.at("label_at", e.label_at)});
                     });
                   }},
                  {"phases",
                   [&](size_t p) {
                     d.list<Phase>(p, f.phases, [&](size_t q, Phase& ph) {
                       d.object(q, {d.at("id", ph.id), d.at("label", ph.label), d.at("from_col", ph.from_col),
                                    d.at("to_col", ph.to_col)});
                     });
                   }},
                  d.at("boundaries", f.boundaries),
                  d.at("views", f.views),
              });
}

void decodeSequence(decoder& d, Sequence& s) {
  // Participants, messages and activations each get their own list of objects; layout and viewbox
  // are read as optional pairs.
  d.object(0, {
                  d.at("type", s.type),
                  d.at("title", s.title),
                  d.at("subtitle", s.subtitle),
                  d.at("viewbox", s.viewbox),
                  d.at("layout", s.layout),
                  {"participants",
                   [&](size_t p) {
                     d.list<Participant>(p, s.participants, [&](size_t q, Participant& x) {
                       d.object(q, {d.at("id", x.id), d.at("kind", x.kind), d.at("label", x.label), d.at("sub", x.sub),
                                    d.at("note", x.note)});
                     });
                   }},
                  {"messages",
                   [&](size_t p) {
                     d.list<Message>(p, s.messages, [&](size_t q, Message& m) {
                       d.object(q, {d.at("id", m.id), d.at("from", m.from), d.at("to", m.to), d.at("label", m.label),
                                    d.at("kind", m.kind), d.at("note", m.note)});
                     });
                   }},
                  {"activations",
                   [&](size_t p) {
                     d.list<Activation>(p, s.activations, [&](size_t q, Activation& a) {
                       d.object(q, {d.at("id", a.id), d.at("on", a.on), d.at("from", a.from), d.at("to", a.to)});
                     });
                   }},
                  d.at("views", s.views),
              });
}

void decodeState(decoder& d, StateMachine& m) {
  // States and transitions are lists of objects; transitions also accept a guard and a loop side.
  d.object(0, {
                  d.at("type", m.type),
                  d.at("title", m.title),
                  d.at("subtitle", m.subtitle),
                  d.at("grid", m.grid),
                  d.at("viewbox", m.viewbox),
                  {"states",
                   [&](size_t p) {
                     d.list<StateNode>(p, m.states, [&](size_t q, StateNode& s) {
                       d.object(q, {d.at("id", s.id), d.at("kind", s.kind), d.at("label", s.label), d.at("sub", s.sub),
                                    d.at("row", s.row), d.at("col", s.col), d.at("variant", s.variant),
                                    d.at("note", s.note)});
                     });
                   }},
                  {"transitions",
                   [&](size_t p) {
                     d.list<Transition>(p, m.transitions, [&](size_t q, Transition& t) {
                       d.object(q, {d.at("id", t.id), d.at("from", t.from), d.at("to", t.to), d.at("label", t.label),
                                    d.at("guard", t.guard), d.at("from_side", t.from_side), d.at("to_side", t.to_side),
                                    d.at("via", t.via), d.at("label_at", t.label_at), d.at("loop_side", t.loop_side)});
                     });
                   }},
                  d.at("boundaries", m.boundaries),
                  d.at("views", m.views),
              });
}

void decodeData(decoder& d, DataModel& m) {
  // Entity fields are a list nested inside each entity, so an error there carries a path such as
  // "entities.fields.name".
  d.object(0, {
                  d.at("type", m.type),
                  d.at("title", m.title),
                  d.at("subtitle", m.subtitle),
                  d.at("grid", m.grid),
                  d.at("viewbox", m.viewbox),
                  {"entities",
                   [&](size_t p) {
                     d.list<Entity>(p, m.entities, [&](size_t q, Entity& e) {
                       d.object(q, {d.at("id", e.id),
                                    d.at("label", e.label),
                                    d.at("sub", e.sub),
                                    d.at("row", e.row),
                                    d.at("col", e.col),
                                    {"fields",
                                     [&](size_t r) {
                                       d.list<Field>(r, e.fields, [&](size_t u, Field& f) {
                                         d.object(u, {d.at("name", f.name), d.at("type", f.type), d.at("key", f.key),
                                                      d.at("required", f.required)});
                                       });
                                     }},
                                    d.at("note", e.note)});
                     });
                   }},
                  {"relations",
                   [&](size_t p) {
                     d.list<Relation>(p, m.relations, [&](size_t q, Relation& x) {
                       d.object(
                           q, {d.at("id", x.id), d.at("from", x.from), d.at("to", x.to), d.at("from_card", x.from_card),
                               d.at("to_card", x.to_card), d.at("label", x.label), d.at("from_side", x.from_side),
                               d.at("to_side", x.to_side), d.at("via", x.via), d.at("label_at", x.label_at)});
                     });
                   }},
                  d.at("views", m.views),
              });
}

template <class T>
Decoded run(std::string_view text, void (*fill)(decoder&, T&)) {
  // The record is allocated before filling and dropped when decoding fails, so a caller gets
  // either a whole document or one diagnostic, never a partly filled record.
  auto doc = std::make_unique<T>();
  decoder d(text);
  fill(d, *doc);
  if (d.failed()) return Decoded{nullptr, {d.error()}};
  return Decoded{std::move(doc), {}};
}

}  // namespace

Decoded Decode(std::string_view type, std::string_view bytes) {
  // The type is checked before the bytes are looked at, so an unknown type is reported even for
  // text that is not JSON.
  if (type != "architecture" && type != "flow" && type != "sequence" && type != "state" && type != "data")
    return Decoded{nullptr, {basic("schema/bad-enum", "type", Sprintf("unknown diagram type %q", type))}};

  // The span check confirms the first value is well formed; the decoder relies on this and does
  // not report syntax faults itself.
  auto span = js::ValueSpan(bytes, 0);
  if (!span.ok()) {
    const Error& e = span.error();
    Diagnostic d = basic("schema/invalid-json", "document", e.message());
    // A fault inside the text names where the reader stopped; running out of
    // input (an empty or cut-off file) has no place to name.
    auto at = js::ErrorOffset(e);
    if (at && *at < bytes.size()) d.Evidence = Sprintf("offset %d", *at);
    return Decoded{nullptr, {d}};
  }

  Decoded out;
  // The type was already limited to five names, so the last branch is reached only for "data".
  if (type == "architecture")
    out = run<Architecture>(bytes, decodeArchitecture);
  else if (type == "flow")
    out = run<Flow>(bytes, decodeFlow);
  else if (type == "sequence")
    out = run<Sequence>(bytes, decodeSequence);
  else if (type == "state")
    out = run<StateMachine>(bytes, decodeState);
  else
    out = run<DataModel>(bytes, decodeData);
  // A decoding problem is returned before trailing text is looked at, so a wrong field inside the
  // value is reported ahead of junk after it.
  if (!out.doc) return out;

  // Only white space may follow the first value; for example "{} x" yields the trailing-data
  // error, and the decoded document is dropped.
  if (js::SkipSpace(bytes, span->end) != bytes.size())
    return Decoded{nullptr, {basic("schema/invalid-json", "document", "trailing data after the JSON object")}};
  return out;
}

}  // namespace qiv::diagram
