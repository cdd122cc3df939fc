// Text helpers shared by every message: Go-style quoting, UTF-8 code points,
// white-space trimming and splitting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qiv {

// One decoded code point and the number of bytes it took. Invalid or
// truncated sequences decode as U+FFFD of width 1, so iteration always advances.
struct Rune {
  char32_t cp;
  size_t width;
};
constexpr char32_t kRuneError = 0xFFFD;

// Decodes the code point starting at s[i] (i < s.size()).
Rune DecodeRune(std::string_view s, size_t i);
// Appends the UTF-8 encoding of cp (U+FFFD for invalid code points).
void AppendRune(std::string& out, char32_t cp);
// Number of code points (invalid bytes count one each).
size_t RuneCount(std::string_view s);
// True when s is well-formed UTF-8.
bool ValidUTF8(std::string_view s);
// White space as Unicode defines it (ASCII blanks, NEL, NBSP, U+2000..U+200A, ...).
bool IsSpaceRune(char32_t cp);

// s in double quotes with backslash escapes for quotes, backslashes, control
// characters and bytes that are not valid UTF-8 ("%q").
std::string Quote(std::string_view s);
// s with leading and trailing Unicode white space removed.
std::string_view TrimSpace(std::string_view s);
// s split around runs of Unicode white space; no empty fields.
std::vector<std::string_view> Fields(std::string_view s);
// s split at every occurrence of sep (sep must not be empty).
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);
// elements joined with sep.
std::string Join(const std::vector<std::string>& elems, std::string_view sep);
std::string Join(const std::vector<std::string_view>& elems, std::string_view sep);
// ASCII-only case folding.
std::string ToLowerASCII(std::string_view s);
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view sub);

// A child process's output on one line: runs of white space become one blank,
// the ends are trimmed, and beyond 120 code points the text is cut and "…" added.
std::string Compact(std::string_view output);

}  // namespace qiv
