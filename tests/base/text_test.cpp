/*
 * Checks the text helpers against exact expected strings. The helpers are Go-style quoting, a
 * Sprintf with Go verbs, error wrapping and identity, Duration text, one-line compaction,
 * control-character stripping, byte capping, UTF-8 counting and validation, Unicode-aware trimming
 * and splitting, and shortest round-trip float formatting. Most tests are tables run in a loop,
 * and each mismatch prints its input. Quote appears again as a failure message in the stripping
 * test, so its output must stay readable for control bytes.
 */
#include <gtest/gtest.h>

#include "base/duration.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv {
namespace {

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl\r", "\"tab\\there\\nnl\\r\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"bad\xff", "\"bad\\xff\""},
      {"ümlaut ✎", "\"ümlaut ✎\""},
      {"\u2028", "\"\\u2028\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Sprintf, VerbsTheMessagesUse) {
  std::vector<std::string> list = {"a", "b c"};
  EXPECT_EQ(Sprintf("%s|%q|%d", "x", "y z", 42), "x|\"y z\"|42");
  // %v on a list gives brackets and spaces with no quoting, so "b c" can't be told from two items;
  // %q quotes each item.
  EXPECT_EQ(Sprintf("%v", list), "[a b c]");
  EXPECT_EQ(Sprintf("%q", list), "[\"a\" \"b c\"]");
  EXPECT_EQ(Sprintf("%v and %v", Duration::Seconds(5), Duration::Seconds(60)), "5s and 1m0s");
  // The * takes the width 6 from the argument list, and - pads on the right.
  EXPECT_EQ(Sprintf("[%-*s]", 6, "ab"), "[ab    ]");
  EXPECT_EQ(Sprintf("[%-6s]", "é"), "[é     ]");  // width counts code points
  // 2.5 and 0.25 are exact binary halves and round to even (2 and 0.2). The double nearest 99.95
  // lies just above it, so it rounds up and carries to 100.0.
  EXPECT_EQ(Sprintf("%.0f %.1f %.1f", 2.5, 0.25, 99.95), "2 0.2 100.0");
  // Width 5 pads on the left, - pads on the right, and a leading 0 pads with zeros.
  EXPECT_EQ(Sprintf("%5d|%-3d|%03d", 7, 7, 7), "    7|7  |007");
  EXPECT_EQ(Sprintf("100%% %s", "done"), "100% done");
  // With a format given at run time, a missing argument is written into the text as %!s(MISSING)
  // rather than failing.
  EXPECT_EQ(Sprintf(RuntimeFormat{"%s %s"}, "only"), "only %!s(MISSING)");
  EXPECT_EQ(Sprintf("%#v", "q"), "\"q\"");
  // %x on a string hex-encodes each byte in lower case with no separator.
  EXPECT_EQ(Sprintf("%x", std::string("\x01\xab")), "01ab");
  EXPECT_EQ(Sprintf("%v", 0.5), "0.5");
  // 0.5 prints plainly, while 1e21 switches to exponent form, as FormatFloat does below.
  EXPECT_EQ(Sprintf("%v", 1e21), "1e+21");
  EXPECT_EQ(Sprintf("%v %v", true, Error("boom")), "true boom");
}

TEST(Errorf, WrapsTheCauseSoIsSeesThroughIt) {
  // A sentinel is matched by identity: the check at 219 shows that an equal message does not make
  // two sentinels the same error.
  static const Error sentinel = Error::Sentinel("not enabled");
  // %w both puts the cause's text in the message and links the cause, so Is can reach it through
  // any number of wraps.
  Error inner = Errorf("store: %w", sentinel);
  Error outer = Errorf("surface %s: %w", "claude", inner);
  EXPECT_EQ(outer.message(), "surface claude: store: not enabled");
  EXPECT_TRUE(Is(outer, sentinel));
  EXPECT_TRUE(Is(outer, inner));
  EXPECT_FALSE(Is(Errorf("x: %v", sentinel), sentinel));    // %v formats but does not wrap
  EXPECT_FALSE(Is(outer, Error::Sentinel("not enabled")));  // identity, not text
  EXPECT_TRUE(Error().ok());
  EXPECT_FALSE(static_cast<bool>(Error()));
}

TEST(JoinErrors, OnePerLineFirstKeptAsCause) {
  // An empty list, or one holding only null errors, joins to a null error.
  EXPECT_FALSE(JoinErrors({}));
  EXPECT_FALSE(JoinErrors({Error(), Error()}));
  Error a = Error::Path("open", "/a", ENOENT), b("b failed");
  // A single non-null error keeps its message exactly as it was.
  Error one = JoinErrors({Error(), a});
  EXPECT_EQ(one.message(), "open /a: no such file or directory");
  Error both = JoinErrors({a, Error(), b});
  EXPECT_EQ(both.message(), "open /a: no such file or directory\nb failed");
  // The first non-null error stays reachable as the cause, so both Is and the errno check
  // IsNotExist see through the join.
  EXPECT_TRUE(Is(both, a));
  EXPECT_TRUE(IsNotExist(both));
}

TEST(Error, ErrnoIdentityAndText) {
  // The ENOENT from the path error survives one %w wrap, so IsNotExist holds while IsExist does
  // not.
  Error e = Errorf("claudedirs: cannot read %s: %w", "/x", Error::Path("open", "/x", ENOENT));
  EXPECT_EQ(e.message(), "claudedirs: cannot read /x: open /x: no such file or directory");
  EXPECT_TRUE(IsNotExist(e));
  EXPECT_FALSE(IsExist(e));
  EXPECT_TRUE(IsExist(Error::Path("open", "/y", EEXIST)));
}

TEST(Duration, GoStyleText) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {Duration{0}, "0s"},
      {Duration::Seconds(5), "5s"},
      {Duration::Seconds(20), "20s"},
      {Duration::Minutes(1), "1m0s"},
      {Duration::Seconds(3600), "1h0m0s"},
      {Duration::Seconds(3723), "1h2m3s"},
      {Duration::Milliseconds(1500), "1.5s"},
      {Duration::Milliseconds(200), "200ms"},
      {Duration::Nanoseconds(1500), "1.5µs"},
      {Duration::Nanoseconds(7), "7ns"},
      {Duration::Seconds(-5), "-5s"},
  };
  // Zero prints as "0s". From a minute up, lower units stay even when they are zero ("1m0s"), and
  // below a second the largest fitting unit takes a decimal fraction ("1.5s", "1.5µs").
  for (const auto& c : cases) EXPECT_EQ(c.d.String(), c.want);
}

TEST(Compact, OneLineAndCut) {
  // Every run of white space, newlines included, becomes one space, and both ends are trimmed.
  EXPECT_EQ(Compact("  error:\n\tthing   failed \r\n"), "error: thing failed");
  EXPECT_EQ(Compact(" \n\t "), "");
  std::string letters(200, 'x');
  // Text longer than 120 code points is cut to 120 and gets one "…".
  EXPECT_EQ(Compact(letters), std::string(120, 'x') + "…");
  std::string wide;
  for (int i = 0; i < 130; i++) wide += "é";
  std::string want;
  for (int i = 0; i < 120; i++) want += "é";
  EXPECT_EQ(Compact(wide), want + "…");  // counted in code points, never cut inside one
  // Exactly 120 code points is kept whole, so the cut applies only to longer text.
  EXPECT_EQ(Compact(std::string(120, 'y')), std::string(120, 'y'));
}

// StripControl removes all C0 and C1 controls, DEL included. StripControlKeepLines keeps tab and
// newline but still drops carriage return. An escape sequence loses only its control bytes, so the
// rest of its text remains visible.
TEST(StripControl, DropsWhatATerminalWouldActOn) {
  struct Case {
    std::string in, one, keepLines;
  } cases[] = {
      {"plain ✎ text", "plain ✎ text", "plain ✎ text"},
      {"\x1b]52;c;aGk=\x07x", "]52;c;aGk=x", "]52;c;aGk=x"},
      {"a\tb\nc\rd\x7f"
       "e",
       "abcde", "a\tb\ncde"},
      {"c1 \xc2\x9b"
       "2J \xc2\x85",
       "c1 2J ", "c1 2J "},
      // A lone C1 byte is not UTF-8: it shows as U+FFFD rather than pass.
      {"raw \x9b"
       "2J",
       "raw \xef\xbf\xbd"
       "2J",
       "raw \xef\xbf\xbd"
       "2J"},
      {std::string("nul\0x", 5), "nulx", "nulx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StripControl(c.in), c.one) << Quote(c.in);
    EXPECT_EQ(StripControlKeepLines(c.in), c.keepLines) << Quote(c.in);
  }
}

TEST(Capped, KeepsTheStartAtACharacterBoundary) {
  // With no limit, kQuotedInputCap applies: a string of exactly that length is kept, and 2,000,000
  // bytes is cut to it plus "…".
  EXPECT_EQ(Capped("short"), "short");
  EXPECT_EQ(Capped(std::string(kQuotedInputCap, 'a')), std::string(kQuotedInputCap, 'a'));
  EXPECT_EQ(Capped(std::string(2000000, 'a')), std::string(kQuotedInputCap, 'a') + "…");
  // The second argument is a byte limit: "abcdef" at 4 keeps "abcd".
  EXPECT_EQ(Capped("abcdef", 4), "abcd…");
  // "é" is two bytes: a cut inside it keeps neither byte.
  EXPECT_EQ(Capped("abcé", 4), "abc…");
  // "é" occupies bytes 4 and 5, so a limit of 5 keeps it whole.
  EXPECT_EQ(Capped("abcéd", 5), "abcé…");
}

TEST(Utf8, DecodingNeverStallsAndCounts) {
  // These four runes take 1, 2, 3 and 4 bytes, yet count as 4. Each invalid byte counts as one, so
  // decoding always advances.
  EXPECT_EQ(RuneCount("aé✎🪙"), 4u);
  EXPECT_EQ(RuneCount("\xff\xfe"), 2u);
  EXPECT_EQ(RuneCount("\xe2\x9c"), 2u);  // truncated sequence: one per byte
  EXPECT_TRUE(ValidUTF8("aé✎🪙"));
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(ValidUTF8("\xc0\xaf"));      // overlong
  std::string out;
  // A code point above U+FFFF is appended as a four-byte sequence.
  AppendRune(out, 0x1FA99);
  EXPECT_EQ(out, "🪙");
}

TEST(TrimAndFields, UnicodeWhiteSpace) {
  // The no-break space U+00A0 counts as white space to trim, just as U+3000 separates fields
  // below.
  EXPECT_EQ(TrimSpace("\u00a0 x y \t\n"), "x y");
  EXPECT_EQ(TrimSpace("   "), "");
  auto f = Fields("  a\tb\u3000c  ");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[2], "c");
  // Split keeps the empty field between two adjacent separators, giving 3 parts.
  auto s = Split("a,,b", ",");
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(Join(std::vector<std::string>{"a", "b"}, ", "), "a, b");
}

}  // namespace
}  // namespace qiv

namespace qiv {
namespace {

// FormatFloat gives the shortest digits that read back to the same double. It switches to exponent
// form for large or tiny values: 1.5e-07 is in exponent form with two exponent digits, while
// 0.000001 stays plain. FormatFloatFixed never uses an exponent, and a null fixed string skips
// only the exact-text check for that case.
TEST(FormatFloat, ShortestRoundTrip) {
  struct Case {
    double d;
    const char* want;
    const char* fixed;
  } cases[] = {
      {3, "3", "3"},
      {0.1, "0.1", "0.1"},
      {0.25, "0.25", "0.25"},
      {-2.5, "-2.5", "-2.5"},
      {1e21, "1e+21", "1000000000000000000000"},
      {1.5e-7, "1.5e-07", "0.00000015"},
      {123456789.125, "123456789.125", "123456789.125"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004"},
      {1e100, "1e+100", nullptr},
      {5e-324, "5e-324", nullptr},
      {1.7976931348623157e308, "1.7976931348623157e+308", nullptr},
      {100, "100", "100"},
      {0.000001, "0.000001", "0.000001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.d), c.want) << c.want;
    if (c.fixed) {
      EXPECT_EQ(FormatFloatFixed(c.d), c.fixed) << c.want;
    }
    // For every case, including those with no fixed text, reading the fixed form back must give
    // the same double.
    EXPECT_EQ(std::strtod(FormatFloatFixed(c.d).c_str(), nullptr), c.d) << c.want;
  }
}

}  // namespace
}  // namespace qiv
