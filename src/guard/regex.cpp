/*
 * Compiles guard patterns with RE2 without logging, turning a failed compile into a readable
 * message, and matches compiled expressions against whole texts. CompileRegex hands back a shared,
 * const RE2 or nullptr, and MatchWhole takes the RE2 it holds.
 */
#include "guard/regex.h"

namespace qiv::guard {
namespace {

// Gives a fixed description for each RE2 error code listed; any other code gives nullptr, so the
// caller falls back to RE2's own error text.
const char* codeText(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape: return "invalid escape sequence";
    case RE2::ErrorBadCharClass: return "invalid character class";
    case RE2::ErrorBadCharRange: return "invalid character class range";
    case RE2::ErrorMissingBracket: return "missing closing ]";
    case RE2::ErrorMissingParen: return "missing closing )";
    case RE2::ErrorUnexpectedParen: return "unexpected )";
    case RE2::ErrorTrailingBackslash: return "trailing backslash at end of expression";
    case RE2::ErrorRepeatArgument: return "missing argument to repetition operator";
    case RE2::ErrorRepeatSize: return "invalid repeat count";
    case RE2::ErrorRepeatOp: return "invalid nested repetition operator";
    case RE2::ErrorBadPerlOp: return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadUTF8: return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture: return "invalid named capture";
    case RE2::ErrorPatternTooLarge: return "expression too large";
    default: return nullptr;
  }
}

}  // namespace

Regex CompileRegex(std::string_view pattern, std::string* err) {
  RE2::Options opts;
  opts.set_log_errors(false);
  // The pattern goes in as pointer and length, so the view need not end in a NUL.
  auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (re->ok()) return re;
  if (err) {
    const char* text = codeText(re->error_code());
    if (text)
      *err = std::string("error parsing regexp: ") + text + ": `" + re->error_arg() + "`";
    else
      *err = "error parsing regexp: " + re->error();
  }
  // The failed RE2 is released when `re` goes out of scope, so callers see only nullptr.
  return nullptr;
}

bool MatchWhole(const RE2& re, std::string_view text) {
  // FullMatch anchors both ends, and the view is passed by pointer and length.
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re);
}

}  // namespace qiv::guard
