/*
 * Tests two output helpers. printJSON writes JSON with two-space indents and a final line feed,
 * and leaves characters such as <, > and & unescaped. childError prefers a child's output, trimmed
 * and joined onto one line, over the error text, and falls back to the error text when the output
 * is blank.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/output.h"

namespace qiv::cli {
namespace {

TEST(PrintJSON, IndentedUnescapedWithNewline) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  OrderedJson v = OrderedJson::object();
  v["code"] = "route/<x> & y";
  v["list"] = OrderedJson::array({1, "a"});
  ASSERT_FALSE(printJSON(f, v));
  std::fclose(f);
  EXPECT_EQ(std::string(buf, len), "{\n  \"code\": \"route/<x> & y\",\n  \"list\": [\n    1,\n    \"a\"\n  ]\n}\n");
  free(buf);
}

TEST(ChildError, OutputFirstElseError) {
  Error e("exit status 1");
  EXPECT_EQ(childError("  Error: bad\n  config\n", e), "Error: bad config");
  EXPECT_EQ(childError(" \n\t", e), "exit status 1");
  EXPECT_EQ(childError("", e), "exit status 1");
}

}  // namespace
}  // namespace qiv::cli
