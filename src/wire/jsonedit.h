// The byte-level JSON editor behind host wiring: it adds and removes the
// program's own entries in a user's JSON file without reformatting anything
// else. Objects, members and array elements are located by byte offsets with
// the strict scanner in base/jsonscan.h; changes are lists of edits (replace
// the bytes of a span with a text) applied from the back. New text follows the
// indentation the document already uses. Nothing here re-serialises a whole
// document, reads or writes a file, or decides what is the program's: the
// caller passes an ownership predicate over a value's exact bytes.
//
// Input that is not strict JSON (comments, trailing commas, a top level that
// is not an object) is refused with the scanner's byte offset, never repaired.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/jsonscan.h"

namespace qiv::wire {

using span = jsonscan::Span;           // the bytes [start, end)
using object = jsonscan::ObjectSpans;  // inner: after '{' up to '}'; members in document order
using array = jsonscan::ArraySpans;    // inner: after '[' up to ']'; elems in document order

// Replace the span's bytes with text; an empty span inserts.
struct edit {
  span at;
  std::string text;
};

// One level of a path walk: the object searched and the index of the member
// found there, or -1.
struct nestedStep {
  object obj;
  int idx = -1;
};

// Whether a value, given its exact bytes, is the caller's own.
using Mine = std::function<bool(std::string_view raw)>;

// The dotted path of a notObjectError anywhere in err's chain.
std::optional<std::string> notObjectPath(const Error& err);

// --- scanning ---------------------------------------------------------------

// The object or array whose value starts at `at` (white space skipped).
Result<object> scanObject(std::string_view src, size_t at);
Result<array> scanArray(std::string_view src, size_t at);

// --- rendering --------------------------------------------------------------

// --- edits ------------------------------------------------------------------

// Removes the members (elements) at the ascending indices, with the comma and
// line break that separate each from its neighbour; removing all of them
// leaves {} ([]).
std::vector<edit> removeMembers(const object& obj, const std::vector<int>& indices);
std::vector<edit> removeElems(const array& arr, const std::vector<int>& indices);
// Applies non-overlapping edits whose spans refer to src, back to front.
std::string applyEdits(std::string_view src, std::vector<edit> edits);

// --- whole documents (the top level must be an object) ------------------------

// Edited text and whether it differs from the input.
struct Edited {
  std::string text;
  bool changed = false;
};

// Makes the array at `path` end with `values`, in order, after removing every
// element that is mine; missing arrays and objects on the path are created.
Result<std::string> ensureArray(std::string_view src, const std::vector<std::string>& path, const Mine& mine,
                                const std::vector<OrderedJson>& values);
// Removes the mine elements of the array at `path`; an array left empty goes
// with its member, and so does every object on the path that thereby became
// empty (the top-level object at worst becomes {}).
Result<std::string> stripArray(std::string_view src, const std::vector<std::string>& path, const Mine& mine);
// Sets the top-level member `key` to value unless a member of that name that
// is not mine is there (then the input comes back, unchanged).
Result<Edited> ensureMember(std::string_view src, std::string_view key, const OrderedJson& value, const Mine& mine);
// Removes the top-level member `key` when it is mine.
Result<std::string> stripMember(std::string_view src, std::string_view key, const Mine& mine);
// One step per key of `path` (not empty), stopping after a missing key. A key
// on the way whose value is not an object is a notObjectError.
Result<std::vector<nestedStep>> walkPath(std::string_view src, const std::vector<std::string>& path);
// The value bytes at `path`, or nothing when some key is missing.
Result<std::optional<std::string>> lookupNestedMember(std::string_view src, const std::vector<std::string>& path);
// Adds the member at `path` (and the objects leading to it) when it is
// missing; an existing value is never overwritten.
Result<Edited> ensureNestedMember(std::string_view src, const std::vector<std::string>& path, const OrderedJson& value);
// Removes the member at `path` together with every enclosing object that held
// nothing else, never the top-level object.
Result<Edited> stripNestedMember(std::string_view src, const std::vector<std::string>& path);

}  // namespace qiv::wire
