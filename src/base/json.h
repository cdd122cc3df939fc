// JSON values (nlohmann) read without exceptions, and written the way the
// program's outputs need: compact or indented, with or without the HTML-safe
// escapes of '<', '>' and '&'.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace qiv {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Parses text as one JSON value, accepting exactly what base/jsonscan
// accepts (at any depth): bytes that are not UTF-8 and lone surrogate escapes
// inside strings read as U+FFFD, and a number beyond the double range stays a
// number (infinity, written back as null). Errors name the byte offset, never
// the input ("invalid JSON at byte 5: unexpected end of input").
Result<Json> ParseJson(std::string_view text);
Result<OrderedJson> ParseOrderedJson(std::string_view text);

struct JsonStyle {
  int indent = -1;         // -1: compact; n: n blanks per level, newline-separated
  bool escapeHTML = true;  // '<' '>' '&' as \u003c \u003e \u0026
};

// Serialises a value. Strings: '"' '\\' escaped, \n \r \t by name, other
// control characters as \u00XX, U+2028/U+2029 as escapes, invalid UTF-8 as
// U+FFFD. Numbers: integers as integers, doubles in shortest form.
std::string WriteJson(const Json& v, JsonStyle style = {});
std::string WriteJson(const OrderedJson& v, JsonStyle style = {});
// A string as a JSON string literal.
std::string JsonQuote(std::string_view s, bool escapeHTML = true);

// Typed member lookups that treat a member of the wrong JSON type as absent.
const Json* Member(const Json& obj, std::string_view key);
// The member's text, or empty when it is absent or not a string.
std::string MemberString(const Json& obj, std::string_view key);
// The member when it is an object, else nullptr.
const Json* MemberObject(const Json& obj, std::string_view key);
// The member when it is an array, else nullptr.
const Json* MemberArray(const Json& obj, std::string_view key);

}  // namespace qiv
