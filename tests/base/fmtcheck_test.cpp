// The compile-time check of literal formats: what it lets through and what
// it stops. (A call it stops does not compile, so the check itself is held
// here against the kinds the arguments become.)
#include <gtest/gtest.h>

#include "base/strfmt.h"

namespace qiv {
namespace {

using K = FmtArg::Kind;

template <class... A>
constexpr bool ok(std::string_view f) {
  constexpr K kinds[] = {fmtcheck::KindOf<A>()..., K::kStr};
  return fmtcheck::Matches(f, kinds, sizeof...(A));
}

static_assert(ok<>("plain 100%% text"));
static_assert(ok<std::string, int64_t, Error>("%s %d %v"));
static_assert(ok<Error>("read: %w"));
static_assert(ok<int, const char*>("%-*s"));
static_assert(ok<double>("%.1f"));
static_assert(ok<std::vector<std::string>, size_t, Duration>("%v %3d %s"));
static_assert(ok<char>("%c"));
static_assert(ok<std::string>("%#v"));

static_assert(!ok<>("%s"), "a verb without an argument");
static_assert(!ok<int, int>("%d"), "an argument without a verb");
static_assert(!ok<std::string>("%w"), "%w wraps errors only");
static_assert(!ok<std::string>("%d"), "%d of a text");
static_assert(!ok<double>("%c"), "%c of a float");
static_assert(!ok<std::string, std::string>("%*s"), "a width that is not a number");
static_assert(!ok<int>("%z"), "an unknown verb");
static_assert(!ok<int>("50%"), "a format ending in %");

TEST(FormatCheck, RuntimeFormatsStillFormat) {
  std::string f = "%s=%d";
  EXPECT_EQ(Sprintf(RuntimeFormat{f}, "a", 1), "a=1");
  EXPECT_EQ(Errorf(RuntimeFormat{"x: %w"}, Error("y")).message(), "x: y");
}

}  // namespace
}  // namespace qiv
