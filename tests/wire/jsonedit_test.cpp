/*
 * Tests text-level JSON editing that inserts and removes members and array entries while leaving
 * every other byte of the document as it was. Edits are located by scanning the raw text
 * (scanObject, scanArray, walkPath), expressed as offset ranges with replacement text, and applied
 * together by applyEdits. New values are rendered by jsonValue in the indent unit detected from
 * the document. A predicate over an entry's raw text marks the program's own entries: ensure calls
 * replace and re-append those, and strip calls remove only those. Round trips over a corpus check
 * that ensure is idempotent and that strip restores the original bytes.
 */
#include "wire/jsonedit.h"
#include "wire/jsonedit_internal.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/jsonscan.h"

namespace qiv::wire {
namespace {

// The nested path the hook tests edit: the array under "PreToolUse" inside the top-level "hooks"
// object.
const std::vector<std::string> kHookPath = {"hooks", "PreToolUse"};

// Builds one hook entry whose command contains the marker mine looks for, so ensure and strip
// treat it as the program's own. The unit name only varies the value.
OrderedJson entry(const std::string& unit) {
  OrderedJson hook = OrderedJson::object();
  hook["type"] = "command";
  hook["command"] = "/home/u/.local/bin/qiv hook run claude " + unit;
  hook["timeout"] = 30;
  OrderedJson e = OrderedJson::object();
  e["matcher"] = "Bash";
  e["hooks"] = OrderedJson::array({hook});
  return e;
}

// The program's entries in these tests carry this marker.
bool mine(std::string_view raw) { return raw.find("/.local/bin/qiv hook run") != std::string_view::npos; }

// Builds a one-member object, the usual value handed to ensureMember.
OrderedJson one(const char* k, OrderedJson v) {
  OrderedJson o = OrderedJson::object();
  o[k] = std::move(v);
  return o;
}

TEST(IndentUnit, Detection) {
  struct Case {
    const char* doc;
    const char* unit;
  } cases[] = {
      {"{\n    \"a\": {\n        \"b\": {\n            \"c\": 1\n        }\n    }\n}", "    "},
      {"{\n\t\"a\": {\n\t\t\"b\": 1\n\t}\n}", "\t"},
      {"{\n  \"a\": 1,\n    \"b\": 2\n}", "  "},
      {"{\"a\":1}", "  "},
      {"{\r\n   \"a\": {\r\n      \"b\": 1\r\n   }\r\n}", "   "},
      // A line of blanks before a carriage return says nothing.
      {"{\n \r\n    \"a\": 1\n}", "    "},
      // Spaces and tabs both: the shortest run seen, the first on ties.
      {"{\n\t\"a\": 1,\n  \"b\": 2\n}", "\t"},
      {"{\n \t\"a\": 1\n}", " \t"},
  };
  // indentUnit takes the leading blanks of indented lines and keeps the shortest, so "  " beats a
  // later "    ". A document with no indented line falls back to two spaces.
  for (const auto& c : cases) EXPECT_EQ(indentUnit(c.doc), c.unit) << c.doc;
}

TEST(JsonValue, RendersWithPrefixAndIndent) {
  OrderedJson v = OrderedJson::object();
  v["b"] = OrderedJson::array({1, "<&>", OrderedJson::object(), OrderedJson::array()});
  v["a"] = true;
  // The prefix starts each new line and the unit is repeated once per depth, so the array's items
  // get the prefix plus two tabs. Empty containers stay as {} and [], and "<&>" is written
  // unescaped.
  EXPECT_EQ(jsonValue(v, ">", "\t"),
            "{\n>\t\"b\": [\n>\t\t1,\n>\t\t\"<&>\",\n>\t\t{},\n>\t\t[]\n>\t],\n>\t\"a\": true\n>}");
  // A scalar has no lines to prefix, and the newline inside the string is escaped.
  EXPECT_EQ(jsonValue(OrderedJson("x\ny"), "", "  "), "\"x\\ny\"");
  EXPECT_EQ(nestedValue({}, {}, 1, "  "), "[]");
  // Worked: depth 1 with unit "  " puts the closing brace at two spaces and "a" at four, then "b"
  // at six under it, holding 1.
  EXPECT_EQ(nestedObject({"a", "b"}, 1, 1, "  "), "{\n    \"a\": {\n      \"b\": 1\n    }\n  }");
}

TEST(EnsureArray, WorkedExampleAndBack) {
  const std::string doc = "{\n    \"theme\": \"dark\"\n}";
  OrderedJson a = one("a", 1);
  // Neither "hooks" nor "PreToolUse" exists, so both are created after "theme" in the document's
  // four-space style, with a comma added after "dark".
  auto out = ensureArray(doc, kHookPath,
                         [](std::string_view raw) { return raw.find("\"a\"") != std::string_view::npos; }, {a});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out,
            "{\n    \"theme\": \"dark\",\n    \"hooks\": {\n        \"PreToolUse\": [\n            {\n"
            "                \"a\": 1\n            }\n        ]\n    }\n}");
  // The predicate matches the added entry, and strip also removes the array and object it emptied,
  // giving back the exact input.
  auto back =
      stripArray(*out, kHookPath, [](std::string_view raw) { return raw.find("\"a\"") != std::string_view::npos; });
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, doc);
}

TEST(EnsureMember, OneLineObjectsAndEmptyObject) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {"{\"a\":1}", "{\"a\":1,\n  \"k\": {\n    \"x\": 1\n  }}"},
      {"{ \"a\": 1 }", "{ \"a\": 1,\n  \"k\": {\n    \"x\": 1\n  } }"},
      {"{}", "{\n  \"k\": {\n    \"x\": 1\n  }\n}"},
      {"{\n}\n", "{\n\n  \"k\": {\n    \"x\": 1\n  }\n}\n"},
  };
  // In one-line objects the new member goes after a comma, a newline and the default two-space
  // indent, while the closing brace and its spacing stay where they were. An existing newline
  // inside an empty object is kept as padding before the insert.
  for (const auto& c : cases) {
    auto out = ensureMember(c.doc, "k", one("x", 1), mine);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->text, c.want) << c.doc;
    EXPECT_TRUE(out->changed);
  }
}

TEST(EnsureMember, ForeignKeptMineReplacedAndMovedLast) {
  const std::string foreign = "{\"statusLine\": {\"command\": \"other\"}, \"a\": 1}";
  // The existing statusLine fails the predicate, so it is the user's and is neither replaced nor
  // moved.
  auto kept = ensureMember(foreign, "statusLine", one("command", "/x/.local/bin/qiv hook run"), mine);
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept->changed);
  EXPECT_EQ(kept->text, foreign);

  const std::string ours = "{\n  \"statusLine\": {\"command\": \"/old/.local/bin/qiv hook run\"},\n  \"a\": 1\n}";
  // A matching member is removed from its place and written again as the last member in the
  // detected style.
  auto moved = ensureMember(ours, "statusLine", one("command", "/new/.local/bin/qiv hook run"), mine);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->text,
            "{\n  \"a\": 1,\n  \"statusLine\": {\n    \"command\": \"/new/.local/bin/qiv hook run\"\n  }\n}");
  // Once the program's member is last and equals the wanted value, a second call reports no
  // change.
  auto again = ensureMember(moved->text, "statusLine", one("command", "/new/.local/bin/qiv hook run"), mine);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->changed);
  EXPECT_EQ(again->text, moved->text);
}

TEST(RemoveMembers, KeepsNeighboursFormatting) {
  const std::string doc = "{\n  \"a\": 1,\n  \"b\":   2 ,\n  \"c\": [3]\n}";
  struct Case {
    std::vector<int> idx;
    const char* want;
  } cases[] = {
      {{}, "{\n  \"a\": 1,\n  \"b\":   2 ,\n  \"c\": [3]\n}"},
      {{0}, "{\n  \"b\":   2 ,\n  \"c\": [3]\n}"},
      {{2}, "{\n  \"a\": 1,\n  \"b\":   2\n}"},
      {{1}, "{\n  \"a\": 1 ,\n  \"c\": [3]\n}"},
      {{0, 1}, "{\n  \"c\": [3]\n}"},
      {{0, 2}, "{\n  \"b\":   2\n}"},
      {{0, 1, 2}, "{}"},
  };
  // removeMembers works on member positions scanned from the original text. Each result must still
  // validate, so the commas on both sides have to come out right.
  auto obj = scanObject(doc, 0);
  ASSERT_TRUE(obj.ok());
  for (const auto& c : cases) {
    // Removing "b" cuts from the comma after "a" through b's value, so the blank before b's own
    // comma now follows "1". Removing the last member takes the blank and comma after "b" instead.
    // Removing all of them leaves "{}".
    std::string got = applyEdits(doc, removeMembers(*obj, c.idx));
    EXPECT_EQ(got, c.want);
    EXPECT_FALSE(jsonscan::Validate(got)) << got;
  }
  auto arr = scanArray("[1, 2, 3]", 0);
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(applyEdits("[1, 2, 3]", removeElems(*arr, {1})), "[1, 3]");
  EXPECT_EQ(applyEdits("[1, 2, 3]", removeElems(*arr, {0, 1, 2})), "[]");
}

TEST(DuplicateKeys, OnlyTheLastOccurrenceCounts) {
  const std::string doc = "{\"k\": {\"command\": \"/a/.local/bin/qiv hook run\"}, \"k\": {\"x\": 2}}";
  auto lookup = lookupNestedMember(doc, {"k"});
  ASSERT_TRUE(lookup.ok());
  // With a duplicate key, lookup finds only the last occurrence.
  EXPECT_EQ(lookup->value(), "{\"x\": 2}");
  // The last "k" is not mine, so nothing is replaced or removed.
  auto ensured = ensureMember(doc, "k", 1, mine);
  ASSERT_TRUE(ensured.ok());
  EXPECT_FALSE(ensured->changed);
  auto stripped = stripMember(doc, "k", mine);
  ASSERT_TRUE(stripped.ok());
  EXPECT_EQ(*stripped, doc);
  // The last one removed, the first one left.
  auto gone = stripNestedMember(doc, {"k", "x"});
  ASSERT_TRUE(gone.ok());
  // Removing "x" empties the last "k", so that member and its separating comma go too.
  EXPECT_EQ(gone->text, "{\"k\": {\"command\": \"/a/.local/bin/qiv hook run\"}}");
  // The new element goes into the last "h" array, after a comma and on a new line indented two
  // default units, since a one-line document shows no indent.
  auto arr = ensureArray("{\"h\": [1], \"h\": [2]}", {"h"}, mine, {3});
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(*arr, "{\"h\": [1], \"h\": [2,\n    3]}");
}

TEST(Refusals, NotStrictJsonNamesTheByte) {
  struct Case {
    const char* doc;
    size_t offset;
  } cases[] = {
      {"{\n  // mine\n  \"a\": 1\n}", 4},
      {"{\"a\": 1,}", 7},
      {"{\"a\": 1} // tail", 9},
      {"{'a': 1}", 1},
  };
  // Each offset is the first byte strict JSON refuses: the "/" of the comment at 4, the comma
  // before "}" at 7, the "/" after the object at 9 and the single quote at 1.
  for (const auto& c : cases) {
    auto out = ensureArray(c.doc, kHookPath, mine, {entry("secret")});
    ASSERT_FALSE(out.ok()) << c.doc;
    EXPECT_EQ(jsonscan::ErrorOffset(out.error()), c.offset) << out.error().message();
    EXPECT_NE(out.error().message().find("at byte"), std::string::npos);
    // Every entry point refuses the same inputs, so none of them edits text it cannot read as
    // strict JSON.
    EXPECT_FALSE(stripArray(c.doc, kHookPath, mine).ok());
    EXPECT_FALSE(ensureMember(c.doc, "k", 1, mine).ok());
    EXPECT_FALSE(walkPath(c.doc, {"a"}).ok());
  }
  // The top level must be an object, so an array there is refused at byte 0.
  auto top = ensureMember("[1]", "k", 1, mine);
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error().message(), "byte 0 does not start a JSON object");
}

TEST(Refusals, WrongKindsOnThePath) {
  auto str = ensureArray("{\"hooks\": {\"PreToolUse\": \"x\"}}", kHookPath, mine, {entry("secret")});
  ASSERT_FALSE(str.ok());
  // Byte 25 is where the string "x" begins, the value that had to be an array.
  EXPECT_EQ(str.error().message(), "key \"PreToolUse\": byte 25 does not start a JSON array");
  auto mid = ensureArray("{\"hooks\": 3}", kHookPath, mine, {entry("secret")});
  ASSERT_FALSE(mid.ok());
  // Here the value of "hooks" is the number at byte 10, so the failure comes before "PreToolUse"
  // is looked at.
  EXPECT_EQ(mid.error().message(), "byte 10 does not start a JSON object");

  for (const char* doc : {"{\"a\": []}", "{\"a\": \"x\"}", "{\"a\": {\"b\": 1}}"}) {
    // The third document needs a three-key path to reach a non-object ("b" holds 1). The others
    // fail on "a" itself.
    const std::vector<std::string> path = std::string(doc).find("\"b\"") != std::string::npos
                                              ? std::vector<std::string>{"a", "b", "c"}
                                              : std::vector<std::string>{"a", "b"};
    auto walked = walkPath(doc, path);
    ASSERT_FALSE(walked.ok()) << doc;
    EXPECT_TRUE(Is(walked.error(), errNotObject()));
    std::string want = path.size() == 3 ? "a.b" : "a";
    // The error carries the dotted path up to the key whose value is not an object. Is and
    // notObjectPath read that back from the error.
    EXPECT_EQ(walked.error().message(), want + ": the key is not a JSON object");
    EXPECT_EQ(notObjectPath(walked.error()), want);
    auto ensured = ensureNestedMember(doc, path, 1);
    EXPECT_FALSE(ensured.ok());
    EXPECT_FALSE(lookupNestedMember(doc, path).ok());
  }
  // An empty path names no member and is refused even on an empty object.
  EXPECT_EQ(walkPath("{}", {}).error().message(), "an empty path names nothing");
}

TEST(NestedMembers, EnsureLookupStrip) {
  const std::string doc = "{\n\t\"attribution\": {\n\t\t\"commit\": \"mine\"\n\t},\n\t\"x\": 1\n}\n";
  const std::vector<std::string> pr = {"attribution", "pr"};
  auto added = ensureNestedMember(doc, pr, "");
  ASSERT_TRUE(added.ok());
  // The missing "pr" is added after "commit" with the file's tab indent and a comma on the line
  // before.
  EXPECT_EQ(added->text, "{\n\t\"attribution\": {\n\t\t\"commit\": \"mine\",\n\t\t\"pr\": \"\"\n\t},\n\t\"x\": 1\n}\n");
  // An existing member is left alone even when its value differs, so this call only fills gaps.
  auto again = ensureNestedMember(added->text, pr, "other");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->changed);
  // Lookup returns the member's raw value text, here two quote characters. A missing member or
  // parent gives an empty optional, not an error.
  EXPECT_EQ(lookupNestedMember(added->text, pr)->value(), "\"\"");
  EXPECT_FALSE(lookupNestedMember(added->text, {"attribution", "sessionUrl"})->has_value());
  EXPECT_FALSE(lookupNestedMember(added->text, {"nothing", "here"})->has_value());

  const std::vector<std::string> deep = {"pluginConfigs", "p@builtin", "options", "instructionFiles"};
  // All four objects on the path are missing and are created together after the last top-level
  // member.
  auto deepAdded = ensureNestedMember(doc, deep, "both");
  ASSERT_TRUE(deepAdded.ok());
  EXPECT_EQ(
      deepAdded->text,
      "{\n\t\"attribution\": {\n\t\t\"commit\": \"mine\"\n\t},\n\t\"x\": 1,\n\t\"pluginConfigs\": {\n"
      "\t\t\"p@builtin\": {\n\t\t\t\"options\": {\n\t\t\t\t\"instructionFiles\": \"both\"\n\t\t\t}\n\t\t}\n\t}\n}\n");
  // Every enclosing object that held nothing else goes, the top level stays.
  auto deepGone = stripNestedMember(deepAdded->text, deep);
  ASSERT_TRUE(deepGone.ok());
  EXPECT_EQ(deepGone->text, doc);
  auto prGone = stripNestedMember(added->text, pr);
  ASSERT_TRUE(prGone.ok());
  EXPECT_EQ(prGone->text, doc);
  // An object emptied down to the top level becomes "{}" rather than disappearing.
  auto onlyGone = stripNestedMember("{\"a\": {\"b\": 1}}", {"a", "b"});
  EXPECT_EQ(onlyGone->text, "{}");
  auto absent = stripNestedMember(doc, pr);
  // A path that is not there reports no change.
  EXPECT_FALSE(absent->changed);
}

TEST(StripArray, RemovesEmptiedContainersUpToTheTop) {
  const std::string doc =
      "{\"keep\": 1, \"hooks\": {\"PreToolUse\": [{\"command\": \"/h/.local/bin/qiv hook run claude x\"}]}}";
  auto out = stripArray(doc, kHookPath, mine);
  ASSERT_TRUE(out.ok());
  // Removing the only entry empties "PreToolUse", which then goes, and so does the emptied
  // "hooks". "keep" survives.
  EXPECT_EQ(*out, "{\"keep\": 1}");
  auto mixed = stripArray("{\"hooks\": {\"PreToolUse\": [1, {\"command\": \"/h/.local/bin/qiv hook run\"}, 2]}}",
                          kHookPath, mine);
  // Foreign elements stay, in their order.
  EXPECT_EQ(*mixed, "{\"hooks\": {\"PreToolUse\": [1, 2]}}");
  auto absent = stripArray("{\"a\": 1}", kHookPath, mine);
  EXPECT_EQ(*absent, "{\"a\": 1}");
}

// Real-world-shaped documents: the program's entries are added and taken out
// again. None holds an empty object on the program's own path (that object
// would go with the program's last entry).
const char* const kCorpus[] = {
    "{}",
    "{}\n",
    "{\n  \"theme\": \"dark\"\n}\n",
    "{\n    \"model\": \"big\",\n    \"permissions\": {\n        \"allow\": [],\n        \"deny\": {}\n    }\n}",
    "{\n\t\"env\": {\n\t\t\"A\": \"1\"\n\t},\n\t\"list\": [\n\t\t1,\n\t\t2\n\t]\n}\n",
    "{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":-0.5e+10}}",
    "{ \"a\" : 1 , \"b\" : { } }",
    "{\r\n  \"theme\": \"dark\",\r\n  \"nested\": {\r\n    \"x\": [1, 2]\r\n  }\r\n}\r\n",
    "{\n  \"name\": \"\\u00e9t\\u00e9 \\ud83d\\ude00 caf\xc3\xa9 \\/ \\\"q\\\"\",\n  \"n\": 1.50E+300\n}",
    "{\"l1\":{\"l2\":{\"l3\":{\"l4\":{\"l5\":{\"l6\":{\"l7\":{\"l8\":{\"l9\":{\"l10\":[[[[{}]]]]}}}}}}}}}}",
    ("{\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\n        \"matcher\": \"Bash\",\n        \"hooks\": [\n"
     "          {\n            \"type\": \"command\",\n            \"command\": \"my-linter hook run x\"\n"
     "          }\n        ]\n      }\n    ],\n    \"Stop\": []\n  }\n}\n"),
    ("{\n  \"hooks\": {\n    \"Stop\": [\n      {\"hooks\": [{\"type\": \"command\", \"command\": \"say done\"}]}\n    "
     "]\n  }\n}"),
    "{\"dup\": 1, \"dup\": 2, \"hooks\": {\"PreToolUse\": [1]}}",
    "  {\n   \"three\": {\n      \"six\": 6\n   }\n}  \n",
};

TEST(RoundTrip, EnsureThenStripRestoresTheInput) {
  const std::vector<OrderedJson> values = {entry("secret"), entry("danger")};
  for (const char* doc : kCorpus) {
    SCOPED_TRACE(doc);
    ASSERT_FALSE(jsonscan::Validate(doc)) << "corpus document is not JSON";

    // The program's values are appended to the array. A second ensure must return identical text,
    // and strip must give back the input byte for byte.
    auto once = ensureArray(doc, kHookPath, mine, values);
    ASSERT_TRUE(once.ok()) << once.error().message();
    EXPECT_FALSE(jsonscan::Validate(*once));
    auto twice = ensureArray(*once, kHookPath, mine, values);
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(*twice, *once);
    auto back = stripArray(*once, kHookPath, mine);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, doc);

    // Nothing but the entries changed, as a reader sees it.
    auto before = ParseOrderedJson(doc);
    auto after = ParseOrderedJson(*once);
    ASSERT_TRUE(before.ok() && after.ok());
    // Parsed, the two values sit at the end of the array, after any entries that were already
    // there.
    auto& arr = (*after)["hooks"]["PreToolUse"];
    ASSERT_GE(arr.size(), 2u);
    EXPECT_EQ(arr[arr.size() - 2], values[0]);
    EXPECT_EQ(arr[arr.size() - 1], values[1]);

    // The same idempotent round trip for a top-level member, with stripMember undoing it exactly.
    auto member = ensureMember(doc, "statusLine", one("command", "/h/.local/bin/qiv hook run"), mine);
    ASSERT_TRUE(member.ok());
    auto memberTwice = ensureMember(member->text, "statusLine", one("command", "/h/.local/bin/qiv hook run"), mine);
    EXPECT_EQ(memberTwice->text, member->text);
    EXPECT_EQ(*stripMember(member->text, "statusLine", mine), doc);

    const std::vector<std::string> deep = {"attribution", "commit"};
    // Nested members follow suit: the corpus has no "attribution" object, so one is created and
    // then removed whole.
    auto nested = ensureNestedMember(doc, deep, "");
    ASSERT_TRUE(nested.ok());
    EXPECT_FALSE(jsonscan::Validate(nested->text));
    EXPECT_EQ(stripNestedMember(nested->text, deep)->text, doc);
  }
}

TEST(RoundTrip, ProgramEntriesMoveBehindTheUsersAndOldOnesAreReplaced) {
  const std::string doc =
      "{\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\"command\": \"/old/.local/bin/qiv hook run claude gone\"},\n"
      "      {\"matcher\": \"Bash\", \"hooks\": []}\n    ]\n  }\n}";
  // The old program entry is dropped from the front and the new one is appended, so the user's
  // entry ends up ahead of the program's.
  auto out = ensureArray(doc, kHookPath, mine, {entry("secret")});
  ASSERT_TRUE(out.ok());
  auto parsed = ParseOrderedJson(*out);
  auto& arr = (*parsed)["hooks"]["PreToolUse"];
  ASSERT_EQ(arr.size(), 2u);
  EXPECT_EQ(arr[0].dump(), "{\"matcher\":\"Bash\",\"hooks\":[]}");
  EXPECT_EQ(arr[1], entry("secret"));
  // Only the program's entries: the array is rebuilt in the document's style.
  auto all = ensureArray("{\"hooks\": {\"PreToolUse\": [{\"command\": \"/x/.local/bin/qiv hook run\"}]}}", kHookPath,
                         mine, {1, 2});
  // When every entry belongs to the program, the array's inner text is rewritten with one value
  // per line at the indent of its depth.
  EXPECT_EQ(*all, "{\"hooks\": {\"PreToolUse\": [\n      1,\n      2\n    ]}}");
}

TEST(RoundTrip, PaddedEmptyContainersSettleAfterOneEnsure) {
  // The padding stays in front of the first insert; a second ensure must not
  // eat it (that would rewrite the file on every other install).
  const std::vector<OrderedJson> values = {entry("secret")};
  // Each document has blank padding inside an empty container. The first ensure keeps it in front
  // of the insert, and the second must leave that text unchanged.
  for (const char* doc : {"{\n\n  }\n", "{\"hooks\": {\"PreToolUse\": [\n   ]}}", "{\"hooks\": {\n  }}"}) {
    auto once = ensureArray(doc, kHookPath, mine, values);
    ASSERT_TRUE(once.ok()) << doc;
    EXPECT_EQ(*ensureArray(*once, kHookPath, mine, values), *once) << doc;
    auto member = ensureMember(doc, "statusLine", one("command", "/h/.local/bin/qiv hook run"), mine);
    ASSERT_TRUE(member.ok());
    auto again = ensureMember(member->text, "statusLine", one("command", "/h/.local/bin/qiv hook run"), mine);
    EXPECT_FALSE(again->changed) << member->text;
  }
  // A new launcher path replaces the value in place.
  auto first = ensureMember("{\n}", "statusLine", one("command", "/a/.local/bin/qiv hook run"), mine);
  auto moved = ensureMember(first->text, "statusLine", one("command", "/b/.local/bin/qiv hook run"), mine);
  // With only one member, replacing it and moving it last come to the same place, and the blank
  // line from "{\n}" stays.
  EXPECT_EQ(moved->text, "{\n\n  \"statusLine\": {\n    \"command\": \"/b/.local/bin/qiv hook run\"\n  }\n}");
  // Entries squeezed onto one line are laid out again.
  auto squeezed = ensureArray("{\"hooks\": {\"PreToolUse\": [{\"command\": \"/x/.local/bin/qiv hook run\"}]}}",
                              kHookPath, mine, {1});
  // The single-line program entry is removed and the array is laid out again on separate lines.
  EXPECT_EQ(*squeezed, "{\"hooks\": {\"PreToolUse\": [\n      1\n    ]}}");
}

TEST(ApplyEdits, BackToFrontOnOriginalOffsets) {
  // Edits name ranges of the original string, in any order, and are applied from the back so
  // earlier offsets stay valid. Traced on "abcde": "a" becomes "A", "c" is deleted, "!" goes in
  // before "e" and "e" becomes "E", giving "Abd!E". The insertion at 4 lands before the
  // replacement that starts at 4.
  std::vector<edit> edits = {{{0, 1}, "A"}, {{4, 4}, "!"}, {{2, 3}, ""}, {{4, 5}, "E"}};
  EXPECT_EQ(applyEdits("abcde", edits), "Abd!E");
}

}  // namespace
}  // namespace qiv::wire
