#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"
#include "base/timefmt.h"
#include "store/homelock.h"
#include "store/lock.h"
#include "support/testing.h"

namespace qiv::store {
namespace {

using qiv::testing::TempDir;

const TimePoint kT1 = FromUnixSeconds(1700000000);
const TimePoint kT2 = FromUnixSeconds(1700003600);

class LockFile : public ::testing::Test {
 protected:
  TempDir home;
  std::string path = home / ".agents/.skill-lock.json";
  Lock load() {
    auto l = LoadLock(path);
    EXPECT_TRUE(l.ok()) << l.error().message();
    return l.ok() ? *l : Lock{};
  }
};

TEST_F(LockFile, MissingIsEmptyAndPathFollowsTheStore) {
  auto l = LoadLock(path);
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->Version, 2);
  EXPECT_TRUE(l->Skills.empty());
  EXPECT_EQ(LockPath(home::Layout::New("/home/u")), "/home/u/.agents/.skill-lock.json");
}

TEST_F(LockFile, RefusesOtherVersionsAndCorruptText) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {R"({"version":1,"skills":[]})", "store: lockfile " + path + " is version 1, this build only reads version 2"},
      {R"({"version":3})", "store: lockfile " + path + " is version 3, this build only reads version 2"},
      {R"({"skills":[]})", "store: lockfile " + path + " is version 0, this build only reads version 2"},
      {"{\"version\":2,", "store: lockfile " + path + " is corrupt: "},
      {R"({"version":2,"skills":{}})", "store: lockfile " + path + " is corrupt: \"skills\" is not an array"},
      {R"({"version":2,"skills":[{"name":7}]})", "store: lockfile " + path + " is corrupt: "},
      {R"({"version":2,"attribution_keys":{"f":"commit"}})", "store: lockfile " + path + " is corrupt: "},
      {R"({"version":2.5})", "store: lockfile " + path + " is corrupt: "},
      {R"({"version":2,"created":"/h/.codex"})",
       "store: lockfile " + path + " is corrupt: \"created\" is not a list of strings"},
      {"[]", "store: lockfile " + path + " is corrupt: "},
  };
  for (const auto& c : cases) {
    qiv::testing::WriteFile(path, c.text);
    auto l = LoadLock(path);
    ASSERT_FALSE(l.ok()) << c.text;
    EXPECT_EQ(l.error().message().substr(0, c.want.size()), c.want) << c.text;
  }
}

TEST_F(LockFile, WritesTheRecordShape) {
  Lock l;
  l.Skills.push_back({"zeta", "/h/.agents/skills/zeta", {}});
  l.Skills.push_back({"alpha", "/h/.agents/skills/alpha", {"/h/.claude/skills/alpha", "/h/.codex/skills/alpha"}});
  l.Attribution = {"/h/b.json", "/h/a.json", "/h/a.json"};
  l.AttributionKeys["/h/b.json"] = {"pr", "commit"};
  l.AttributionKeys["/h/a.json"] = {"commit"};
  l.AttributionKeys["/h/empty.json"] = {};
  ASSERT_FALSE(SaveLock(path, l, kT1));
  std::string want =
      std::string("{\n  \"version\": 2,\n  \"updatedAt\": \"") + FormatRFC3339Local(kT1) +
      "\",\n"
      "  \"skills\": [\n"
      "    {\n      \"name\": \"alpha\",\n      \"canonical\": \"/h/.agents/skills/alpha\",\n"
      "      \"links\": [\n        \"/h/.claude/skills/alpha\",\n        \"/h/.codex/skills/alpha\"\n      ]\n    },\n"
      "    {\n      \"name\": \"zeta\",\n      \"canonical\": \"/h/.agents/skills/zeta\",\n"
      "      \"links\": null\n    }\n"
      "  ],\n"
      "  \"attribution\": [\n    \"/h/a.json\",\n    \"/h/b.json\"\n  ],\n"
      "  \"attribution_keys\": {\n    \"/h/a.json\": [\n      \"commit\"\n    ],\n"
      "    \"/h/b.json\": [\n      \"commit\",\n      \"pr\"\n    ]\n  }\n"
      "}\n";
  EXPECT_EQ(qiv::testing::ReadFile(path), want);
  EXPECT_EQ(qiv::testing::ModeOf(path), 0644u);

  Lock back = load();
  ASSERT_EQ(back.Skills.size(), 2u);
  EXPECT_EQ(back.Skills[0].Links.size(), 2u);
  EXPECT_TRUE(back.Skills[1].Links.empty());
  EXPECT_TRUE(back.HasAttributionKey("/h/b.json", "pr"));
  EXPECT_TRUE(back.HasAttributionKey("/h/a.json", "sessionUrl"));
  EXPECT_FALSE(back.HasAttributionKey("/h/a.json", "pr"));
  EXPECT_FALSE(back.HasAttributionKey("/h/c.json", "sessionUrl"));

  Lock empty;
  ASSERT_FALSE(SaveLock(path, empty, kT1));
  EXPECT_EQ(qiv::testing::ReadFile(path),
            "{\n  \"version\": 2,\n  \"updatedAt\": \"" + FormatRFC3339Local(kT1) + "\",\n  \"skills\": []\n}\n");
}

TEST_F(LockFile, AttributionWritersChangeOneFieldAndSkipNoOps) {
  const std::string f = "/h/.claude/settings.json";
  ASSERT_FALSE(AddAttributionKey(path, f, "sessionUrl", kT1));
  ASSERT_FALSE(AddAttributionKey(path, f, "pr", kT1));
  ASSERT_FALSE(AddAttributionKey(path, f, "commit", kT1));
  std::string after = qiv::testing::ReadFile(path);
  // Already recorded: nothing is rewritten, not even the time.
  ASSERT_FALSE(AddAttributionKey(path, f, "pr", kT2));
  ASSERT_FALSE(AddAttribution(path, f, kT2));
  ASSERT_FALSE(RemoveAttributionKey(path, "/other", "pr", kT2));
  EXPECT_EQ(qiv::testing::ReadFile(path), after);

  Lock l = load();
  EXPECT_EQ(l.Attribution, std::vector<std::string>{f});
  EXPECT_EQ(l.AttributionKeys.at(f), (std::vector<std::string>{"commit", "pr"}));

  ASSERT_FALSE(RemoveAttributionKey(path, f, "commit", kT2));
  ASSERT_FALSE(RemoveAttributionKey(path, f, "pr", kT2));
  ASSERT_FALSE(RemoveAttributionKey(path, f, "sessionUrl", kT2));
  std::string text = qiv::testing::ReadFile(path);
  EXPECT_EQ(text.find("attribution"), std::string::npos) << text;

  // SetBundles writes even when nothing changes.
  ASSERT_FALSE(SetBundles(path, {"demo", "core", "demo"}, kT1));
  EXPECT_EQ(load().Bundles, (std::vector<std::string>{"core", "demo"}));
  ASSERT_FALSE(SetBundles(path, {"core", "demo"}, kT2));
  EXPECT_EQ(load().UpdatedAt, FormatRFC3339Local(kT2));
  ASSERT_FALSE(SetBundles(path, {}, kT2));
  EXPECT_EQ(qiv::testing::ReadFile(path).find("bundles"), std::string::npos);

  // The created list is kept sorted and whole; adding what is there already
  // writes nothing, and it survives the other writers.
  ASSERT_FALSE(AddCreated(path, {"/h/.codex/hooks.json", "/h/.codex", "/h/.codex"}, kT1));
  ASSERT_FALSE(AddCreated(path, {"/h/.gemini"}, kT1));
  text = qiv::testing::ReadFile(path);
  ASSERT_FALSE(AddCreated(path, {"/h/.codex"}, kT2));
  EXPECT_EQ(qiv::testing::ReadFile(path), text);
  ASSERT_FALSE(SetBundles(path, {"core"}, kT2));
  EXPECT_EQ(load().Created, (std::vector<std::string>{"/h/.codex", "/h/.codex/hooks.json", "/h/.gemini"}));

  // A load error comes back unchanged and nothing is written.
  qiv::testing::WriteFile(path, R"({"version":1})");
  Error e = AddAttributionKey(path, f, "pr", kT1);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "store: lockfile " + path + " is version 1, this build only reads version 2");
  EXPECT_EQ(qiv::testing::ReadFile(path), R"({"version":1})");
}

TEST_F(LockFile, InstalledBundlesFallsBackToInference) {
  Lock l;
  l.Skills = {{"b", "", {}}, {"a", "", {}}};
  auto infer = [](const std::vector<std::string>& names) {
    return std::vector<std::string>{"inferred-from-" + std::to_string(names.size())};
  };
  EXPECT_EQ(l.InstalledBundles(infer), std::vector<std::string>{"inferred-from-2"});
  l.Bundles = {"core"};
  EXPECT_EQ(l.InstalledBundles(infer), std::vector<std::string>{"core"});
}

// Keys are claimed before the host file is written and promoted after; a
// run killed in between leaves a claim that the next run settles against
// what the file actually holds.
TEST_F(LockFile, ClaimedKeysAreSettledAfterAKill) {
  const std::string f = "/h/.claude/settings.json";
  ASSERT_FALSE(ClaimAttributionKeys(path, f, {"sessionUrl", "commit", "pr", "user@example.com"}, kT1));
  Lock l = load();
  EXPECT_TRUE(l.HasPendingKey(f, "commit"));
  EXPECT_FALSE(l.HasAttributionKey(f, "commit"));  // a claim is not ownership
  EXPECT_FALSE(l.HasAttribution(f));

  // Next run: sessionUrl and commit landed before the kill, pr did not. The
  // attribution step settles its own three; the instruction-files key stays
  // pending for its own step.
  auto r = ReconcileAttributionKeys(
      path, f, {"sessionUrl", "commit", "pr"}, [](const std::string& k) { return k != "pr"; }, kT2);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Promoted, (std::vector<std::string>{"commit", "sessionUrl"}));
  EXPECT_EQ(r->Dropped, std::vector<std::string>{"pr"});
  l = load();
  EXPECT_TRUE(l.HasAttribution(f));
  EXPECT_TRUE(l.HasAttributionKey(f, "commit"));
  EXPECT_FALSE(l.HasAttributionKey(f, "pr"));
  EXPECT_TRUE(l.HasPendingKey(f, "user@example.com"));
  r = ReconcileAttributionKeys(
      path, f, {"user@example.com"}, [](const std::string&) { return true; }, kT2);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Promoted, std::vector<std::string>{"user@example.com"});
  l = load();
  EXPECT_TRUE(l.HasAttributionKey(f, "user@example.com"));
  EXPECT_TRUE(l.PendingKeys.empty());
  EXPECT_EQ(qiv::testing::ReadFile(path).find("pending"), std::string::npos);

  // The normal road: claim, write, confirm.
  ASSERT_FALSE(ClaimAttributionKeys(path, f, {"pr"}, kT1));
  ASSERT_FALSE(ConfirmAttributionKeys(path, f, {"pr"}, kT1));
  l = load();
  EXPECT_TRUE(l.HasAttributionKey(f, "pr"));
  EXPECT_TRUE(l.PendingKeys.empty());

  // A failed write releases its claims without owning anything.
  const std::string g = "/h/other/settings.json";
  ASSERT_FALSE(ClaimAttributionKeys(path, g, {"commit"}, kT1));
  ASSERT_FALSE(ReleaseAttributionKeys(path, g, {"commit"}, kT1));
  l = load();
  EXPECT_FALSE(l.HasAttributionKey(g, "commit"));
  EXPECT_TRUE(l.PendingKeys.empty());

  // Nothing pending: no write.
  std::string before = qiv::testing::ReadFile(path);
  auto none = ReconcileAttributionKeys(
      path, f, {"sessionUrl", "commit", "pr"}, [](const std::string&) { return true; }, kT2);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->Promoted.empty());
  EXPECT_EQ(qiv::testing::ReadFile(path), before);
}

TEST(HomeLock, SerialisesRunsOnOneHome) {
  TempDir home;
  auto layout = home::Layout::New(home.path());
  auto first = HomeLock::Acquire(layout, Duration{});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->path(), home / ".agents/.qiv.lock");

  // Another process on the same home is refused while the lock is held.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto second = HomeLock::Acquire(layout, Duration::Milliseconds(100));
    bool busy = !second.ok() && Is(second.error(), HomeLock::ErrBusy()) &&
                second.error().message().find("another qiv install or uninstall is running") != std::string::npos;
    ::_exit(busy ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a second run got the lock";

  // Once released (or the holder dies), the next run gets it.
  first->Release();
  auto again = HomeLock::Acquire(layout, Duration{});
  EXPECT_TRUE(again.ok());

  // A link planted at the lock's path is not followed.
  TempDir other;
  ASSERT_EQ(::symlink((other / "elsewhere").c_str(), (other / "planted").c_str()), 0);
  auto planted = HomeLock::AcquirePath(other / "planted", Duration{});
  EXPECT_FALSE(planted.ok());
  EXPECT_FALSE(Exists(other / "elsewhere"));
}

}  // namespace
}  // namespace qiv::store
