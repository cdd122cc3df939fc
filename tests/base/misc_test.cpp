#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "base/assets.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/timefmt.h"

namespace qiv {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 h;
  h.Update("a");
  h.Update("bc");
  EXPECT_EQ(h.HexDigest(), Sha256Hex("abc"));
}

TEST(Random, HexOfRequestedLength) {
  std::string a = RandomHex(8), b = RandomHex(8);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
}

class TimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", "XYZ-05:30", 1);
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(TimeZone, RFC3339WithLocalOffset) {
  TimePoint t = FromUnixSeconds(1700000000);  // 2023-11-14T22:13:20Z
  EXPECT_EQ(FormatRFC3339Local(t), "2023-11-15T03:43:20+05:30");
  EXPECT_EQ(FormatRFC3339UTC(t), "2023-11-14T22:13:20Z");
  EXPECT_EQ(FormatLocal(t, "%Y%m%d-%H%M%S"), "20231115-034320");
  auto back = ParseRFC3339("2023-11-15T03:43:20+05:30");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(UnixSeconds(*back), 1700000000);
}

TEST(ParseRFC3339, AcceptsAndRefuses) {
  auto frac = ParseRFC3339("2024-02-29T00:00:00.5Z");
  ASSERT_TRUE(frac.ok());
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(frac->time_since_epoch()).count() % 1000, 500);
  for (const char* bad : {"", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01 00:00:00Z",
                          "2024-01-01T00:00:00", "2024-01-01T00:00:00+0100", "2024-01-01T25:00:00Z", "yesterday"})
    EXPECT_FALSE(ParseRFC3339(bad).ok()) << bad;
}

TEST(Assets, TreeIsListableAndReadable) {
  // Every embedded file is reachable through List from the root and readable.
  size_t walked = 0;
  assets::Walk("", [&](std::string_view path, std::string_view data) {
    walked++;
    auto r = assets::Read(path);
    ASSERT_TRUE(r.has_value()) << path;
    EXPECT_EQ(r->size(), data.size());
  });
  EXPECT_FALSE(assets::Read("no/such/file").has_value());
  EXPECT_TRUE(assets::List("no/such/dir").empty());
  std::function<size_t(std::string)> count = [&](std::string dir) {
    size_t n = 0;
    for (const auto& e : assets::List(dir)) {
      std::string p = dir.empty() ? e.name : dir + "/" + e.name;
      n += e.dir ? count(p) : 1;
    }
    return n;
  };
  EXPECT_EQ(count(""), walked);
}

}  // namespace
}  // namespace qiv
