#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"

namespace qiv {
namespace {

TEST(Json, WritesHtmlSafeEscapesOnlyWhenAsked) {
  OrderedJson v = OrderedJson::object();
  v["b"] = "<a & b>";
  v["a"] = "line\nbreak\u2028\x01";
  EXPECT_EQ(WriteJson(v), R"({"b":"\u003ca \u0026 b\u003e","a":"line\nbreak\u2028\u0001"})");
  EXPECT_EQ(WriteJson(v, {-1, false}), R"({"b":"<a & b>","a":"line\nbreak\u2028\u0001"})");
}

TEST(Json, IndentedLayout) {
  OrderedJson v = OrderedJson::parse(R"({"version":1,"dirs":[],"x":{"y":[1,2.5,true,null]},"e":{}})");
  EXPECT_EQ(WriteJson(v, {2, true}),
            "{\n  \"version\": 1,\n  \"dirs\": [],\n  \"x\": {\n    \"y\": [\n      1,\n      2.5,\n      true,\n"
            "      null\n    ]\n  },\n  \"e\": {}\n}");
}

TEST(Json, ParsesWithoutThrowing) {
  EXPECT_TRUE(ParseJson(R"({"a":1})").ok());
  auto bad = ParseJson("{\"a\":");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid JSON at byte 5: unexpected end of input");
  EXPECT_FALSE(ParseJson("").ok());
  // Invalid UTF-8 inside a string is read as U+FFFD instead of refusing the document.
  auto r = ParseJson("{\"a\":\"x\xffy\"}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["a"].get<std::string>(), "x\xef\xbf\xbdy");
  // Invalid UTF-8 in a value we write comes out as the escape, never raw.
  EXPECT_EQ(JsonQuote("a\xff"), "\"a\\ufffd\"");
}

TEST(Json, ReadsEveryValidTextStrictParsersRefuse) {
  // A lone surrogate escape and a number beyond the double range are JSON;
  // a hook payload holding either must still be read.
  auto lone = ParseJson(R"({"a":"x\ud800y","b":"\udc00"})");
  ASSERT_TRUE(lone.ok()) << lone.error().message();
  EXPECT_EQ((*lone)["a"].get<std::string>(), "x\xef\xbf\xbdy");
  EXPECT_EQ((*lone)["b"].get<std::string>(), "\xef\xbf\xbd");
  auto pair = ParseJson(R"("\ud83d\ude00")");
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(pair->get<std::string>(), "\xF0\x9F\x98\x80");
  auto huge = ParseJson("[1e400,-1e400,1e-400]");
  ASSERT_TRUE(huge.ok());
  EXPECT_TRUE((*huge)[0].is_number_float());
  EXPECT_TRUE(std::isinf((*huge)[0].get<double>()) && (*huge)[0].get<double>() > 0);
  EXPECT_TRUE(std::isinf((*huge)[1].get<double>()) && (*huge)[1].get<double>() < 0);
  EXPECT_EQ((*huge)[2].get<double>(), 0.0);
  EXPECT_EQ(WriteJson(*huge), "[null,null,0]");  // never "inf" in output
}

TEST(Json, TreeMatchesTheReferenceParser) {
  // Where the reference parser accepts, the tree is the same: number kinds,
  // repeated names (the last value wins, the first place is kept), escapes.
  const char* texts[] = {
      R"({"i":-9223372036854775808,"u":18446744073709551615,"big":18446744073709551616,"f":1.5e3,"z":-0})",
      R"({"a":1,"b":[true,false,null,{}],"a":2,"s":"\u00e9\n\/\\\"","e":[]})",
      R"( [ {"x" : [ [ ] , { "y" : "" } ] } ] )",
  };
  for (const char* t : texts) {
    auto ours = ParseOrderedJson(t);
    ASSERT_TRUE(ours.ok()) << t;
    OrderedJson ref = OrderedJson::parse(t);
    EXPECT_EQ(*ours, ref) << t;
    EXPECT_EQ(WriteJson(*ours), WriteJson(ref)) << t;
    auto plain = ParseJson(t);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain, Json::parse(t)) << t;
  }
  auto dup = ParseOrderedJson(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(dup.ok());
  EXPECT_EQ(WriteJson(*dup), R"({"a":3,"b":2})");
  for (const char* bad : {"[1,]", "{\"a\":1,}", "// c\n1", "01", "[1 2]", "\"a\tb\"", "nul", "1 2"})
    EXPECT_FALSE(ParseJson(bad).ok()) << bad;
}

TEST(Json, WritesValuesNestedFarDeeperThanTheStack) {
  // Built by hand: the reader bounds nesting, the writer must not rely on it.
  Json deep = Json::array();
  Json* cur = &deep;
  for (int i = 0; i < 200000; i++) {
    cur->push_back(Json::array());
    cur = &cur->back();
  }
  std::string out = WriteJson(deep);
  EXPECT_EQ(out, std::string(200001, '[') + std::string(200001, ']'));
  Json three = Json::array({Json::array({Json::array()})});
  EXPECT_EQ(WriteJson(three, {2, true}), "[\n  [\n    []\n  ]\n]");
}

TEST(Json, DeepNestingDoesNotCrash) {
  std::string deep(100000, '[');
  EXPECT_FALSE(ParseJson(deep).ok());
  std::string ok = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_TRUE(ParseJson(ok).ok());
}

TEST(Json, MemberLookupsTreatWrongTypesAsAbsent) {
  Json v = Json::parse(R"({"s":"x","n":3,"o":{},"a":[]})");
  EXPECT_EQ(MemberString(v, "s"), "x");
  EXPECT_EQ(MemberString(v, "n"), "");
  EXPECT_NE(MemberObject(v, "o"), nullptr);
  EXPECT_EQ(MemberObject(v, "a"), nullptr);
  EXPECT_NE(MemberArray(v, "a"), nullptr);
  EXPECT_EQ(Member(Json::array(), "s"), nullptr);
}

}  // namespace
}  // namespace qiv
