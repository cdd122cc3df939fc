#include "account/active.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "account/vault.h"
#include "base/files.h"
#include "support/testing.h"
#include "testhosts.h"

namespace qiv::account {
namespace {

using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Per-project history of about `bytes`, as a member list without braces.
std::string projects(size_t bytes) {
  std::string s = "\"projects\": {";
  for (int i = 0; s.size() < bytes; i++) {
    if (i) s += ",";
    s += "\"/w/p" + std::to_string(i) + "\": {\"history\": [{\"display\": \"fix \\\"it\\\" {now} [x]\"}], \"n\": 1.5}";
  }
  return s + "}";
}

TEST(ScanActiveUUID, FindsTheTopLevelAccountWherever) {
  TempDir t;
  const std::string account = "\"oauthAccount\": {\"emailAddress\": \"a@x.io\", \"accountUuid\": \"U1\"}";
  struct Case {
    std::string name, text, uuid;
  } cases[] = {
      {"first", "{" + account + ", " + projects(1000) + "}", "U1"},
      {"after a large member", "{\"n\": 1, " + projects(300000) + ",\n " + account + "}", "U1"},
      {"escaped name", "{\"oauth\\u0041ccount\": {\"accountUuid\": \"U2\"}}", "U2"},
      {"only a nested one", "{\"projects\": {\"/w\": {" + account + "}}}", ""},
      {"no account", "{\"numStartups\": 3}", ""},
      {"empty object", " { } ", ""},
      {"no uuid", "{\"oauthAccount\": {\"emailAddress\": \"a@x.io\"}}", ""},
      {"not an object there", "{\"oauthAccount\": null}", ""},
      {"empty file", "", ""},
      // Only the account member is read strictly; what comes before it is skimmed.
      {"an odd literal before it", "{\"a\": tru, \"b\": [1, {\"c\": \"}]\\\"\"}], " + account + "}", "U1"},
      // The scan stops at the account: what follows it is not read.
      {"damage after the account", "{" + account + ", " + projects(200000) + ", \"x\": [1,", "U1"},
  };
  for (const Case& c : cases) {
    WriteFile(t / "state.json", c.text);
    auto uuid = ScanActiveUUID(t / "state.json");
    ASSERT_TRUE(uuid.ok()) << c.name << ": " << uuid.error().message();
    EXPECT_EQ(*uuid, c.uuid) << c.name;
  }
  EXPECT_EQ(*ScanActiveUUID(t / "missing.json"), "");
  for (const std::string& bad : std::vector<std::string>{"[1]", "{" + projects(100000), "{\"a\" 1}", "{,}", "{\"a\":}",
                                                         "{\"a\": 1,}", " ", "{\"a\": \"x}"}) {
    WriteFile(t / "state.json", bad);
    EXPECT_FALSE(ScanActiveUUID(t / "state.json").ok()) << bad.substr(0, 40);
  }
  // A FIFO or a device is refused at once rather than read.
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ScanActiveUUID(t / "fifo").ok());
  ASSERT_EQ(::symlink("/dev/zero", (t / "zero").c_str()), 0);
  EXPECT_FALSE(ScanActiveUUID(t / "zero").ok());
}

TEST(ScanActiveUUID, AnswersFromTheCacheUntilTheFileChanges) {
  TempDir t;
  std::string state = t / "state.json", cache = t / "cache/active";
  WriteFile(state, "{\"oauthAccount\": {\"accountUuid\": \"U1\"}}");
  // No folder for the cache: none is made.
  EXPECT_EQ(*ScanActiveUUID(state, cache), "U1");
  EXPECT_FALSE(Exists(t / "cache"));

  ASSERT_FALSE(MkdirAll(t / "cache", 0700));
  EXPECT_EQ(*ScanActiveUUID(state, cache), "U1");
  ASSERT_TRUE(Exists(cache));
  EXPECT_EQ(ModeOf(cache), 0600u);
  // The unchanged file is not read again: an edited answer in the cache
  // is what comes back.
  std::string kept = ReadFile(cache);
  size_t at = kept.find("\nU1\n");
  ASSERT_NE(at, std::string::npos);
  WriteFile(cache, kept.substr(0, at) + "\nFROM-CACHE\n", 0600);
  EXPECT_EQ(*ScanActiveUUID(state, cache), "FROM-CACHE");
  // Any change to the file (here only its times) reads it again.
  ASSERT_EQ(::utimensat(AT_FDCWD, state.c_str(), nullptr, 0), 0);
  EXPECT_EQ(*ScanActiveUUID(state, cache), "U1");
  WriteFile(state, "{\"oauthAccount\": {\"accountUuid\": \"U2\"}}");
  EXPECT_EQ(*ScanActiveUUID(state, cache), "U2");
  // A damaged cache is only a miss.
  WriteFile(cache, "garbage", 0600);
  EXPECT_EQ(*ScanActiveUUID(state, cache), "U2");
  EXPECT_NE(ReadFile(cache).find("\nU2\n"), std::string::npos);
}

// The status line's account lookup: a saved account is named from a state
// file however large, without parsing what follows its account member.
TEST(ActiveAccount, NamesTheAccountOfALargeStateFile) {
  TempDir t;
  std::string home = t / "home";
  home::Layout layout = home::Layout::New(home);
  testhosts::SignIn(home, "TOK-A", "U1", "a@x.io");
  // Nothing saved: no name, and no cache either.
  EXPECT_EQ(ActiveAccount(layout), "");
  auto v = Capture(ClaudeHost(layout), "work");
  ASSERT_TRUE(v.ok());
  ASSERT_FALSE(Save(Path(layout.AccountVaults(), "work"), *v));

  WriteFile(layout.ClaudeState(),
            "{\"oauthAccount\": {\"accountUuid\": \"U1\"}, " + projects(2 << 20) + ", \"cut\": [1, 2,");
  EXPECT_EQ(ActiveAccount(layout), "work");
  EXPECT_TRUE(Exists(JoinPath(layout.AccountVaults(), kActiveCache)));
  // The cache is no vault.
  EXPECT_EQ(List(layout.AccountVaults())->size(), 1u);
}

}  // namespace
}  // namespace qiv::account
