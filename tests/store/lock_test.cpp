#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <functional>

#include "base/files.h"
#include "base/json.h"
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
  EXPECT_EQ(l->Version, 3);
  EXPECT_TRUE(l->Skills.empty());
  EXPECT_EQ(LockPath(home::Layout::New("/home/u")), "/home/u/.agents/.skill-lock.json");
}

TEST_F(LockFile, RefusesOtherVersionsAndCorruptText) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {R"({"version":1,"skills":[]})",
       "store: lockfile " + path + " is version 1, this build only reads versions 2 and 3"},
      {R"({"skills":[]})", "store: lockfile " + path + " is version 0, this build only reads versions 2 and 3"},
      {R"({"version":3,"qiv":[]})", "store: lockfile " + path + " is corrupt: \"qiv\" is not an object"},
      {R"({"version":3,"qiv":{"skills":{}}})", "store: lockfile " + path + " is corrupt: \"skills\" is not an array"},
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
  l.Skills[0].Digest = "sha256:00";  // zeta, written second
  ASSERT_FALSE(SaveLock(path, l, kT1));
  std::string want =
      std::string("{\n  \"version\": 3,\n  \"skills\": {},\n  \"qiv\": {\n    \"updatedAt\": \"") +
      FormatRFC3339Local(kT1) +
      "\",\n"
      "    \"skills\": [\n"
      "      {\n        \"name\": \"alpha\",\n        \"canonical\": \"/h/.agents/skills/alpha\",\n"
      "        \"links\": [\n          \"/h/.claude/skills/alpha\",\n          \"/h/.codex/skills/alpha\"\n        ]\n"
      "      },\n"
      "      {\n        \"name\": \"zeta\",\n        \"canonical\": \"/h/.agents/skills/zeta\",\n"
      "        \"links\": null,\n        \"digest\": \"sha256:00\"\n      }\n"
      "    ],\n"
      "    \"attribution\": [\n      \"/h/a.json\",\n      \"/h/b.json\"\n    ],\n"
      "    \"attribution_keys\": {\n      \"/h/a.json\": [\n        \"commit\"\n      ],\n"
      "      \"/h/b.json\": [\n        \"commit\",\n        \"pr\"\n      ]\n    }\n  }\n"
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
            "{\n  \"version\": 3,\n  \"skills\": {},\n  \"qiv\": {\n    \"updatedAt\": \"" + FormatRFC3339Local(kT1) +
                "\",\n    \"skills\": []\n  }\n}\n");
  EXPECT_EQ(back.Skills[1].Digest, "sha256:00");
}

// The npm `skills` tool keeps its record in the same file (version 3, its
// entries under "skills"). qiv reads and writes beside it without losing or
// rewriting a member of it, keeps its own record where that tool carries it
// over, reads its own version 2 file from before, and on uninstall leaves
// the other tool's record as it found it.
TEST_F(LockFile, SharesTheFileWithAnotherSkillInstaller) {
  const std::string theirs =
      "{\n  \"version\": 3,\n  \"skills\": {\n    \"find-skills\": {\n      \"source\": \"vercel-labs/skills\",\n"
      "      \"sourceType\": \"github\",\n      \"sourceUrl\": \"https://github.com/vercel-labs/skills.git\",\n"
      "      \"skillFolderHash\": \"abc\",\n      \"installedAt\": \"2026-01-01T00:00:00.000Z\",\n"
      "      \"updatedAt\": \"2026-01-01T00:00:00.000Z\"\n    }\n  },\n  \"dismissed\": {},\n"
      "  \"lastSelectedAgents\": [\n    \"claude-code\"\n  ]\n}";
  qiv::testing::WriteFile(path, theirs);
  Lock l = load();
  EXPECT_TRUE(l.Skills.empty());
  ASSERT_FALSE(AddAttributionKey(path, "/h/s.json", "pr", kT1));
  auto mine = ParseOrderedJson(qiv::testing::ReadFile(path));
  ASSERT_TRUE(mine.ok());
  auto them = ParseOrderedJson(theirs);
  // Every member of theirs, in its place, then qiv's record.
  std::vector<std::string> keys;
  for (auto it = mine->begin(); it != mine->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "skills", "dismissed", "lastSelectedAgents", "qiv"}));
  for (auto it = them->begin(); it != them->end(); ++it) EXPECT_EQ((*mine)[it.key()], it.value()) << it.key();

  // The other tool rewrites the whole file its way, adding a skill: qiv's
  // record is still there.
  (*mine)["skills"]["other"] = (*them)["skills"]["find-skills"];
  qiv::testing::WriteFile(path, WriteJson(*mine, {2, false}));
  EXPECT_TRUE(load().HasAttributionKey("/h/s.json", "pr"));
  ASSERT_FALSE(RemoveAttributionKey(path, "/h/s.json", "pr", kT2));
  EXPECT_EQ((*ParseOrderedJson(qiv::testing::ReadFile(path)))["skills"], (*mine)["skills"]);

  // Uninstall takes qiv's part out and leaves theirs.
  ASSERT_FALSE(DropLock(path));
  auto left = ParseOrderedJson(qiv::testing::ReadFile(path));
  ASSERT_TRUE(left.ok());
  EXPECT_FALSE(left->contains("qiv"));
  EXPECT_EQ((*left)["skills"], (*mine)["skills"]);
  EXPECT_EQ((*left)["lastSelectedAgents"], (*them)["lastSelectedAgents"]);
  // A file that is qiv's alone goes.
  qiv::testing::WriteFile(path, "{\"version\": 2, \"updatedAt\": \"x\", \"skills\": [{\"name\": \"a\"}]}");
  ASSERT_EQ(load().Skills.size(), 1u);
  ASSERT_FALSE(SetBundles(path, {"core"}, kT1));
  auto upgraded = ParseOrderedJson(qiv::testing::ReadFile(path));
  EXPECT_EQ((*upgraded)["version"], 3);
  EXPECT_EQ((*upgraded)["qiv"]["skills"][0]["name"], "a");
  EXPECT_EQ((*upgraded)["skills"], OrderedJson::object()) << "the other tool would read a file without it as empty";
  ASSERT_FALSE(DropLock(path));
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(DropLock(path)) << "already gone";
}

// The digest covers names, bytes, the executable bit and links, and a deep
// folder is walked without recursion.
TEST(TreeDigest, SeesEveryChange) {
  TempDir t;
  std::string d = t / "skill";
  qiv::testing::WriteFile(d + "/SKILL.md", "a");
  qiv::testing::WriteFile(d + "/ref/x.md", "x");
  auto first = TreeDigest(d);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*TreeDigest(d), *first);
  std::vector<std::function<void()>> changes = {
      [&] { qiv::testing::WriteFile(d + "/SKILL.md", "b"); },
      [&] { ASSERT_EQ(::chmod((d + "/SKILL.md").c_str(), 0755), 0); },
      [&] { qiv::testing::WriteFile(d + "/ref/y.md", ""); },
      [&] { ASSERT_EQ(::symlink("x.md", (d + "/ref/z").c_str()), 0); },
      [&] { ASSERT_FALSE(MkdirAll(d + "/empty", 0755)); },
  };
  std::string prev = *first;
  for (size_t i = 0; i < changes.size(); i++) {
    changes[i]();
    auto now = TreeDigest(d);
    ASSERT_TRUE(now.ok());
    EXPECT_NE(*now, prev) << "change " << i;
    prev = *now;
  }
  std::string deep = d;
  for (int i = 0; i < 200; i++) deep += "/d";
  qiv::testing::WriteFile(deep + "/f", "f");
  EXPECT_TRUE(TreeDigest(d).ok());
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
  EXPECT_EQ(e.message(), "store: lockfile " + path + " is version 1, this build only reads versions 2 and 3");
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
  // The lock file an earlier release left behind goes once nobody holds it.
  qiv::testing::WriteFile(home / ".agents/.qiv.lock", "");
  auto first = HomeLock::Acquire(layout, Duration{});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->path(), home.path());
  // Taking the lock leaves nothing in the home.
  EXPECT_EQ(*ListDir(home / ".agents"), std::vector<std::string>{});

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
