/*
 * Decodes gh's JSON replies into the tracker's plain structs. `parse` parses the text and checks
 * the top-level kind, turning a null reply into an empty one. A `Reader` then reads each member by
 * type into fields that start out empty. The reader keeps only the first mismatch, as a dotted
 * path such as "[2].labels[0].name", and once it has failed every later read does nothing. Each
 * Decode function walks its reply this way and returns that first error, or the filled struct.
 */
#include "tracker/replies.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "base/json.h"
#include "base/strfmt.h"

namespace qiv::tracker {
namespace {

// Names a JSON value's kind for error messages; every kind not listed, including integers and
// floats, reads as "a number".
std::string typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::null: return "null";
    default: return "a number";
  }
}

// Reads typed members, remembering the first one that does not fit. Absent
// and null members leave the target as it was (empty).
class Reader {
 public:
  const Error& error() const { return err_; }
  bool ok() const { return !err_; }

  // Absent or null leaves `out` untouched. A wrong type fails with the path `at + key`: at "[0]."
  // a numeric title gives "[0].title is a number, not a string".
  void str(const Json& obj, const char* key, std::string& out, const std::string& at) {
    const Json* v = member(obj, key);
    if (!v) return;
    if (!v->is_string()) return fail(at + key, *v, "a string");
    out = v->get_ref<const std::string&>();
  }

  // Unsigned values are checked first so that one above INT64_MAX fails instead of wrapping
  // negative. Floats such as 3.0 match neither integer test and fail.
  void integer(const Json& obj, const char* key, int64_t& out, const std::string& at) {
    const Json* v = member(obj, key);
    if (!v) return;
    if (v->is_number_unsigned()) {
      uint64_t u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return fail(at + key, *v, "an integer");
      out = static_cast<int64_t>(u);
    } else if (v->is_number_integer()) {
      out = v->get<int64_t>();
    } else {
      fail(at + key, *v, "an integer");
    }
  }

  // The member when it is an object; nullptr when absent, null or wrong.
  const Json* object(const Json& obj, const char* key, const std::string& at) {
    const Json* v = member(obj, key);
    if (!v) return nullptr;
    if (!v->is_object()) {
      fail(at + key, *v, "an object");
      return nullptr;
    }
    return v;
  }

  const Json* array(const Json& obj, const char* key, const std::string& at) {
    const Json* v = member(obj, key);
    if (!v) return nullptr;
    if (!v->is_array()) {
      fail(at + key, *v, "an array");
      return nullptr;
    }
    return v;
  }

  // An element of an array that must be an object.
  bool element(const Json& v, const std::string& at) {
    if (v.is_object()) return true;
    if (!v.is_null()) fail(at, v, "an object");
    return false;
  }

  // Only the first failure is kept, so the error names the earliest misfit in reading order.
  void fail(const std::string& at, const Json& got, const char* want) {
    if (!err_) err_ = Error(Sprintf("%s is %s, not %s", at, typeName(got), want));
  }

 private:
  // Returning nullptr once the reader has failed is what turns every later read into a no-op; a
  // non-object `obj` also reads as absent.
  const Json* member(const Json& obj, const char* key) {
    if (!ok() || !obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
  }
  Error err_;
};

// The whole reply, which must be the wanted kind of value (null reads as empty).
Result<Json> parse(std::string_view text, bool wantArray) {
  // Errors from ParseJson come back unchanged. A literal null reply becomes an empty array or
  // object, so "null" decodes as zero issues rather than an error.
  auto j = ParseJson(text);
  if (!j.ok()) return j.error();
  if (j->is_null()) return wantArray ? Json::array() : Json::object();
  if (wantArray ? !j->is_array() : !j->is_object())
    return Error(Sprintf("the reply is %s, not %s", typeName(*j), wantArray ? "an array" : "an object"));
  return std::move(*j);
}

// Item members go into `it` as found. `content` is optional, and its members get paths under
// "content.".
void readItem(Reader& r, const Json& j, Item& it, const std::string& at) {
  r.str(j, "id", it.id, at);
  r.str(j, "title", it.title, at);
  r.str(j, "status", it.status, at);
  r.str(j, "priority", it.priority, at);
  if (const Json* c = r.object(j, "content", at)) {
    std::string cat = at + "content.";
    r.str(*c, "type", it.content.type, cat);
    r.integer(*c, "number", it.content.number, cat);
    r.str(*c, "repository", it.content.repository, cat);
  }
}

// Null label and blocker elements are skipped without adding an entry. A label object lacking
// "name" still adds an empty string. `blockedByTotal` comes from "totalCount", kept apart from the
// nodes actually returned, so a count larger than `blockedBy.size()` shows that the list is
// partial.
void readIssue(Reader& r, const Json& j, Issue& is, const std::string& at) {
  r.integer(j, "number", is.number, at);
  r.str(j, "title", is.title, at);
  r.str(j, "state", is.state, at);
  if (const Json* labels = r.array(j, "labels", at)) {
    // The `r.ok()` test stops the walk at the first failure instead of building further entries
    // from a reader that ignores them.
    for (size_t i = 0; i < labels->size() && r.ok(); i++) {
      std::string lat = Sprintf("%slabels[%d]", at, i);
      if (!r.element((*labels)[i], lat)) continue;
      std::string name;
      r.str((*labels)[i], "name", name, lat + ".");
      is.labels.push_back(std::move(name));
    }
  }
  if (const Json* b = r.object(j, "blockedBy", at)) {
    std::string bat = at + "blockedBy.";
    if (const Json* nodes = r.array(*b, "nodes", bat)) {
      for (size_t i = 0; i < nodes->size() && r.ok(); i++) {
        std::string nat = Sprintf("%snodes[%d]", bat, i);
        if (!r.element((*nodes)[i], nat)) continue;
        Blocker bl;
        r.integer((*nodes)[i], "number", bl.number, nat + ".");
        r.str((*nodes)[i], "state", bl.state, nat + ".");
        is.blockedBy.push_back(std::move(bl));
      }
    }
    r.integer(*b, "totalCount", is.blockedByTotal, bat);
  }
  if (const Json* s = r.object(j, "subIssuesSummary", at)) {
    std::string sat = at + "subIssuesSummary.";
    r.integer(*s, "total", is.subIssuesTotal, sat);
    r.integer(*s, "completed", is.subIssuesCompleted, sat);
  }
}

// Shared by the one-member replies. An absent or null key yields an empty string, not an error.
Result<std::string> oneString(std::string_view text, const char* key) {
  auto j = parse(text, false);
  if (!j.ok()) return j.error();
  Reader r;
  std::string out;
  r.str(*j, key, out, "");
  if (!r.ok()) return r.error();
  return out;
}

}  // namespace

// The reader goes silent after a failure, so one check after all three reads is enough.
Result<Project> DecodeProject(std::string_view text) {
  auto j = parse(text, false);
  if (!j.ok()) return j.error();
  Reader r;
  Project p;
  r.str(*j, "id", p.id, "");
  r.integer(*j, "number", p.number, "");
  r.str(*j, "title", p.title, "");
  if (!r.ok()) return r.error();
  return p;
}

// Unlike readIssue's inner lists, a null element here still adds a default Item, so `items` has
// one entry per array element. `totalCount` is read separately and need not equal that size.
Result<ItemList> DecodeItemList(std::string_view text) {
  auto j = parse(text, false);
  if (!j.ok()) return j.error();
  Reader r;
  ItemList list;
  if (const Json* items = r.array(*j, "items", "")) {
    list.items.reserve(items->size());
    for (size_t i = 0; i < items->size() && r.ok(); i++) {
      std::string at = Sprintf("items[%d]", i);
      Item it;
      if (r.element((*items)[i], at)) readItem(r, (*items)[i], it, at + ".");
      list.items.push_back(std::move(it));
    }
  }
  r.integer(*j, "totalCount", list.totalCount, "");
  if (!r.ok()) return r.error();
  return list;
}

Result<std::vector<Issue>> DecodeIssues(std::string_view text) {
  auto j = parse(text, true);
  if (!j.ok()) return j.error();
  Reader r;
  std::vector<Issue> out;
  out.reserve(j->size());
  // A null entry adds a default Issue with number 0 and empty fields.
  for (size_t i = 0; i < j->size() && r.ok(); i++) {
    std::string at = Sprintf("[%d]", i);
    Issue is;
    if (r.element((*j)[i], at)) readIssue(r, (*j)[i], is, at + ".");
    out.push_back(std::move(is));
  }
  if (!r.ok()) return r.error();
  return out;
}

// Null field or option elements still add default entries. Options are read only when the field
// itself is an object.
Result<std::vector<Field>> DecodeFields(std::string_view text) {
  auto j = parse(text, false);
  if (!j.ok()) return j.error();
  Reader r;
  std::vector<Field> out;
  if (const Json* fields = r.array(*j, "fields", "")) {
    for (size_t i = 0; i < fields->size() && r.ok(); i++) {
      std::string at = Sprintf("fields[%d]", i);
      Field f;
      if (r.element((*fields)[i], at)) {
        const Json& fj = (*fields)[i];
        r.str(fj, "id", f.id, at + ".");
        r.str(fj, "name", f.name, at + ".");
        r.str(fj, "type", f.type, at + ".");
        if (const Json* opts = r.array(fj, "options", at + ".")) {
          for (size_t k = 0; k < opts->size() && r.ok(); k++) {
            std::string oat = Sprintf("%s.options[%d]", at, k);
            FieldOption o;
            if (r.element((*opts)[k], oat)) {
              r.str((*opts)[k], "id", o.id, oat + ".");
              r.str((*opts)[k], "name", o.name, oat + ".");
            }
            f.options.push_back(std::move(o));
          }
        }
      }
      out.push_back(std::move(f));
    }
  }
  if (!r.ok()) return r.error();
  return out;
}

Result<std::string> DecodeNameWithOwner(std::string_view text) { return oneString(text, "nameWithOwner"); }

// A null element or a missing "name" adds an empty string, keeping one name per element.
Result<std::vector<std::string>> DecodeLabelNames(std::string_view text) {
  auto j = parse(text, true);
  if (!j.ok()) return j.error();
  Reader r;
  std::vector<std::string> out;
  for (size_t i = 0; i < j->size() && r.ok(); i++) {
    std::string at = Sprintf("[%d]", i);
    std::string name;
    if (r.element((*j)[i], at)) r.str((*j)[i], "name", name, at + ".");
    out.push_back(std::move(name));
  }
  if (!r.ok()) return r.error();
  return out;
}

Result<std::string> DecodeState(std::string_view text) { return oneString(text, "state"); }

Result<std::string> DecodeId(std::string_view text) { return oneString(text, "id"); }

}  // namespace qiv::tracker
