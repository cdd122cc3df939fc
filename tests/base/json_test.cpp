#include <gtest/gtest.h>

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
  EXPECT_NE(bad.error().message().find("parse error"), std::string::npos);
  EXPECT_FALSE(ParseJson("").ok());
  // Invalid UTF-8 inside a string is read as U+FFFD instead of refusing the document.
  auto r = ParseJson("{\"a\":\"x\xffy\"}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["a"].get<std::string>(), "x\xef\xbf\xbdy");
  // Invalid UTF-8 in a value we write comes out as the escape, never raw.
  EXPECT_EQ(JsonQuote("a\xff"), "\"a\\ufffd\"");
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
