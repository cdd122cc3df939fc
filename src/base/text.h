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

// Whether cp is a control character: C0 (below 32), DEL, or C1 (128 to 159).
bool IsControlRune(char32_t cp);
// s without control characters, for outside text (a session payload, a
// tracker's reply, a session file) printed where a terminal would act on an
// escape sequence: move the cursor, erase lines, set the clipboard. Bytes
// that are not UTF-8 become U+FFFD, so no stray C1 byte slips through.
std::string StripControl(std::string_view s);
// The same, but line feeds and tabs stay: for text that is multi-line by
// nature, such as a child's error output.
std::string StripControlKeepLines(std::string_view s);

// How much of an outside input a message quotes.
constexpr size_t kQuotedInputCap = 300;
// s when it has at most max bytes; otherwise its first max bytes or fewer,
// cut at a character boundary, and "…". Messages quote outside input through
// this, so a huge payload or reply never becomes a huge message.
std::string Capped(std::string_view s, size_t max = kQuotedInputCap);

// s in single quotes for a POSIX shell, each ' written as '\'' : the shell
// reads it back as exactly one word holding s.
std::string ShellSingleQuote(std::string_view s);

// A child process's output on one line: runs of white space become one blank,
// the ends are trimmed, and beyond 120 code points the text is cut and "…" added.
std::string Compact(std::string_view output);

}  // namespace qiv
