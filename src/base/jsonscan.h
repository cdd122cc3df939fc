// A small strict JSON scanner that works on the raw text: it checks values,
// reports where each value, member and element lies as byte spans, splits an
// object into its members' raw texts, and compacts or indents text without
// re-encoding any value. Files of other programs are carried through
// untouched except where the caller edits a span, so nothing here builds a
// value tree.
//
// Strict: no comments, no trailing commas, no leading zeros, control
// characters inside strings refused. Bytes that are not UTF-8 inside strings
// are accepted and kept as they stand (the value-tree parser in base/json
// reads them as U+FFFD); both readers accept the same set of texts.
//
// Scanning is iterative with an explicit stack; nesting is bounded at
// kMaxDepth unless a caller whose consumers are all iterative lifts it.
// Every error reads "invalid JSON at byte N: what" and never quotes the input:
// the files scanned here hold live credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qiv::jsonscan {

// Deep enough for any real file, shallow enough that nothing built on a
// scanned value has to care about depth.
inline constexpr size_t kMaxDepth = 10000;

// Bytes [start, end) of the text.
struct Span {
  size_t start = 0, end = 0;
};

enum class Kind { Object, Array, String, Number, True, False, Null };

// The kind of the value that starts at pos (no white space skipped), judged
// by its first bytes; nullopt when no value can start there.
std::optional<Kind> KindAt(std::string_view text, size_t pos);

// A value's exact extent: skips white space from pos, scans one value and
// returns its span (no surrounding white space).
Result<Span> ValueSpan(std::string_view text, size_t pos);

struct MemberSpan {
  std::string key;      // decoded
  size_t keyStart = 0;  // offset of the key's opening quote
  Span value;           // exactly the value's bytes
};
struct ObjectSpans {
  Span inner;                       // just after '{' to the offset of '}'
  std::vector<MemberSpan> members;  // document order, repeats kept
};
struct ArraySpans {
  Span inner;  // just after '[' to the offset of ']'
  std::vector<Span> elems;
};
// The object whose '{' is at pos (after white space); fails when no object
// starts there or it is malformed. Text after the object is not looked at.
Result<ObjectSpans> ScanObject(std::string_view text, size_t pos);
// The array whose '[' is at pos (after white space).
Result<ArraySpans> ScanArray(std::string_view text, size_t pos);

// e with the line and column of its byte offset in text appended
// (" (line 3, column 11)", both counted from 1, the column in bytes), for a
// person who opens the file in an editor; e itself when it names no offset.
Error WithLineColumn(const Error& e, std::string_view text);

// The byte offset an error of this scanner names, found anywhere in the
// error's message (so through wrapping too); nullopt for other errors.
std::optional<size_t> ErrorOffset(const Error& e);

// The first offset at or after pos that is not JSON white space.
size_t SkipSpace(std::string_view text, size_t pos);
// Checks that text[pos..] holds one well-formed JSON value (after white
// space) and moves pos just past it.
Error ScanValue(std::string_view text, size_t& pos, size_t maxDepth = kMaxDepth);
// Checks that text is exactly one JSON value, with only white space around it.
Error Validate(std::string_view text, size_t maxDepth = kMaxDepth);

// The value with insignificant white space removed. With escapeHTML, '<', '>'
// and '&' inside strings become \u003c, \u003e, \u0026 and U+2028/U+2029
// become escapes too; nothing else changes.
Result<std::string> Compact(std::string_view raw, bool escapeHTML);
// Compact JSON text laid out with one member or element per line, `indent`
// per level, ": " after names, empty objects and arrays kept as {} and [].
std::string Indent(std::string_view compact, std::string_view indent);

struct Member {
  std::string name;  // decoded
  std::string raw;   // the value's text as it stands in the input
};
// The members of an object in input order, repeats included. Fails when raw
// is not a well-formed object (with only white space around it).
Result<std::vector<Member>> Members(std::string_view raw);
// The last member with this name (the one a decoder would keep), or nullptr.
const Member* Find(const std::vector<Member>& members, std::string_view name);

// The decoded text when raw is a JSON string. Bytes that are not UTF-8 and
// lone surrogate escapes decode as U+FFFD.
std::optional<std::string> String(std::string_view raw);
// The value when raw is an integer literal (no fraction or exponent) that fits.
std::optional<int64_t> Integer(std::string_view raw);
// True when raw is the literal null.
bool IsNull(std::string_view raw);

}  // namespace qiv::jsonscan
