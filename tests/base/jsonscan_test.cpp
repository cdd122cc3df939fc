#include "base/jsonscan.h"

#include <gtest/gtest.h>

#include "base/strfmt.h"

namespace qiv::jsonscan {
namespace {

TEST(JsonScan, ValidatesStrictly) {
  const char* good[] = {
      "{}",
      "[]",
      " 0 ",
      "-0.5e+10",
      "\"a\\u00e9\\n\"",
      "{\"a\":[1,2,{\"b\":null}],\"c\":true}",
      "[false , \"x\" ]",
      "\"\xff raw bytes\"",
  };
  for (const char* g : good) EXPECT_FALSE(Validate(g)) << g;
  const char* bad[] = {
      "",      "{",       "{\"a\"}",     "{\"a\":1,}", "[1,]",  "01",    "1.",    "-",   "+1",        "tru",
      "\"abc", "\"\\x\"", "\"\\u12g4\"", "\"a\tb\"",   "{1:2}", "[1 2]", "{} {}", "nul", "{\"a\":1]", "[1}",
  };
  for (const char* b : bad) EXPECT_TRUE(Validate(b)) << b;
}

TEST(JsonScan, ErrorsNeverQuoteTheInput) {
  // The scanner sees refresh tokens: its messages carry an offset only.
  const std::string secret = "sk-ant-ort01-SECRETSECRET";
  const std::string inputs[] = {
      "{\"refreshToken\":\"" + secret + "\" " + secret + "}",
      "{\"refreshToken\":" + secret + "}",
      "{\"refreshToken\":\"" + secret,
      "{\"refreshToken\":\"" + secret + "\\q\"}",
  };
  for (const auto& in : inputs) {
    Error e = Validate(in);
    ASSERT_TRUE(e) << in;
    EXPECT_EQ(e.message().find("SECRET"), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find("sk-"), std::string::npos) << e.message();
    auto m = Members(in);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().message().find("SECRET"), std::string::npos) << m.error().message();
  }
  EXPECT_EQ(Validate("[1, 2, x]").message(), "invalid JSON at byte 7: unexpected character");
}

TEST(JsonScan, AnErrorGainsTheLineAndColumnOfItsOffset) {
  struct Case {
    std::string text, want;
  };
  for (const Case& c : std::vector<Case>{
           {"[1, 2, x]", "invalid JSON at byte 7: unexpected character (line 1, column 8)"},
           {"{\n  \"a\": 1,\n}\n", "invalid JSON at byte 10: trailing comma (line 2, column 9)"},
           {"{\r\n  \"a\": [1,2,]\r\n}", "invalid JSON at byte 14: trailing comma (line 2, column 12)"},
           {"{\"a\":", "invalid JSON at byte 5: unexpected end of input (line 1, column 6)"},
       }) {
    Error e = Validate(c.text);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(WithLineColumn(e, c.text).message(), c.want) << c.text;
    EXPECT_EQ(ErrorOffset(WithLineColumn(e, c.text)), ErrorOffset(e));
  }
  // No offset, or one past the text it is said to be in: unchanged.
  EXPECT_EQ(WithLineColumn(Error("something else"), "{}").message(), "something else");
  EXPECT_EQ(WithLineColumn(Validate("[1, 2, x]"), "[1]").message(), "invalid JSON at byte 7: unexpected character");
}

TEST(JsonScan, CompactKeepsValuesByteForByte) {
  // Numbers, escapes and odd spellings survive; only white space goes.
  auto c = Compact("{ \"n\" : 1.50E+3 ,\n \"s\" : \"a b\\u0041\\/<&>\" , \"l\":[ ] , \"o\" : { } }", false);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(*c, "{\"n\":1.50E+3,\"s\":\"a b\\u0041\\/<&>\",\"l\":[],\"o\":{}}");
  auto h = Compact("\"<a & b>\xE2\x80\xA8\"", true);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(*h, "\"\\u003ca \\u0026 b\\u003e\\u2028\"");
  EXPECT_FALSE(Compact("{\"a\":}", false).ok());
}

TEST(JsonScan, IndentLaysOutLikeTwoSpaceEncoders) {
  EXPECT_EQ(
      Indent("{\"a\":1,\"b\":[1,{\"c\":\"x,y:{\"}],\"d\":{},\"e\":[]}", "  "),
      "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    {\n      \"c\": \"x,y:{\"\n    }\n  ],\n  \"d\": {},\n  \"e\": []\n}");
  EXPECT_EQ(Indent("{}", "  "), "{}");
  EXPECT_EQ(Indent("7", "  "), "7");
}

TEST(JsonScan, MembersKeepOrderAndRawText) {
  auto m = Members(" {\"b\": 1.0 , \"a\" : {\"x\" : [ 1 ]}, \"b\":2,\"\\u00e9\":null} ");
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->size(), 4u);
  EXPECT_EQ((*m)[0].name, "b");
  EXPECT_EQ((*m)[0].raw, "1.0");
  EXPECT_EQ((*m)[1].raw, "{\"x\" : [ 1 ]}");
  EXPECT_EQ((*m)[3].name, "\xC3\xA9");
  EXPECT_EQ(Find(*m, "b")->raw, "2");  // the last repeat wins, as a decoder's would
  EXPECT_EQ(Find(*m, "zz"), nullptr);
  EXPECT_FALSE(Members("[1]").ok());
  EXPECT_FALSE(Members("{} x").ok());
}

TEST(JsonScan, DecodesScalars) {
  EXPECT_EQ(String("\"a\\\"b\\\\c\\n\\u00e9\\ud83d\\ude00\""), "a\"b\\c\n\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(String("\"\\ud800x\""), "\xEF\xBF\xBDx");  // a lone surrogate
  EXPECT_FALSE(String("12"));
  EXPECT_FALSE(String("\"open"));
  EXPECT_EQ(Integer(" 4242 "), 4242);
  EXPECT_EQ(Integer("-7"), -7);
  EXPECT_FALSE(Integer("1.0"));
  EXPECT_FALSE(Integer("1e3"));
  EXPECT_FALSE(Integer("99999999999999999999"));
  EXPECT_FALSE(Integer("\"12\""));
  EXPECT_TRUE(IsNull(" null"));
  EXPECT_FALSE(IsNull("nullx"));
}

TEST(JsonScan, SpansNameExactBytes) {
  const std::string t = " {\"a\" : [1, \"x\" ,{}] ,\"b\\u0041\":-2.5e3,\"a\":null } tail";
  auto obj = ScanObject(t, 0);
  ASSERT_TRUE(obj.ok()) << obj.error().message();
  EXPECT_EQ(t[obj->inner.start - 1], '{');
  EXPECT_EQ(t[obj->inner.end], '}');
  ASSERT_EQ(obj->members.size(), 3u);
  auto text = [&](Span s) { return t.substr(s.start, s.end - s.start); };
  EXPECT_EQ(obj->members[0].key, "a");
  EXPECT_EQ(t.substr(obj->members[0].keyStart, 3), "\"a\"");
  EXPECT_EQ(text(obj->members[0].value), "[1, \"x\" ,{}]");
  EXPECT_EQ(obj->members[1].key, "bA");
  EXPECT_EQ(t[obj->members[1].keyStart], '"');
  EXPECT_EQ(text(obj->members[1].value), "-2.5e3");
  EXPECT_EQ(text(obj->members[2].value), "null");  // repeats kept

  auto arr = ScanArray(t, obj->members[0].value.start);
  ASSERT_TRUE(arr.ok());
  ASSERT_EQ(arr->elems.size(), 3u);
  EXPECT_EQ(text(arr->elems[1]), "\"x\"");
  EXPECT_EQ(text(arr->elems[2]), "{}");
  EXPECT_EQ(text(arr->inner), "1, \"x\" ,{}");

  auto empty = ScanArray("[ ]", 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->elems.empty());
  EXPECT_EQ(empty->inner.start, 1u);
  EXPECT_EQ(empty->inner.end, 2u);

  auto v = ValueSpan("  \"q\"  ", 0);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->start, 2u);
  EXPECT_EQ(v->end, 5u);
  EXPECT_FALSE(ScanObject("[1]", 0).ok());
  EXPECT_FALSE(ScanArray("{}", 0).ok());
}

TEST(JsonScan, KindAtJudgesTheFirstBytes) {
  struct {
    const char* text;
    std::optional<Kind> kind;
  } cases[] = {
      {"{", Kind::Object},  {"[", Kind::Array},    {"\"", Kind::String},   {"-1", Kind::Number},
      {"7", Kind::Number},  {"true", Kind::True},  {"false", Kind::False}, {"null", Kind::Null},
      {" 1", std::nullopt}, {"tru", std::nullopt}, {"x", std::nullopt},    {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(KindAt(c.text, 0), c.kind) << c.text;
}

TEST(JsonScan, ErrorsNameTheirOffset) {
  struct {
    const char* text;
    size_t at;
    const char* what;
  } cases[] = {
      {"[1,2,]", 4, "trailing comma"},
      {"{\"a\":1 , }", 7, "trailing comma"},
      {"{\"a\":1 // note\n}", 7, "expected a comma or a closing brace"},
      {"[/* c */ 1]", 1, "comments are not allowed"},
      {"[1, 2, x]", 7, "unexpected character"},
      {"{\"a\" 1}", 5, "expected a colon after a member name"},
  };
  for (const auto& c : cases) {
    Error e = Validate(c.text);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(ErrorOffset(e), c.at) << c.text << ": " << e.message();
    EXPECT_NE(e.message().find(c.what), std::string::npos) << e.message();
  }
  // Wrapped errors still give up their offset; other errors have none.
  Error wrapped = Errorf("settings.json is corrupt: %w", Validate("[1,]"));
  EXPECT_EQ(ErrorOffset(wrapped), 2u);
  EXPECT_EQ(ErrorOffset(Error("no such file")), std::nullopt);
  auto obj = ScanObject("{\"a\":1,}", 0);
  ASSERT_FALSE(obj.ok());
  EXPECT_EQ(ErrorOffset(obj.error()), 6u);
}

TEST(JsonScan, DeepNestingIsRefusedNotFatal) {
  std::string deep(200000, '[');
  EXPECT_TRUE(Validate(deep));
  std::string ok = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_FALSE(Validate(ok));
}

}  // namespace
}  // namespace qiv::jsonscan
