/*
 * Tests the skill store's Sync, which copies each skill folder from a source tree into a canonical
 * store, links it into every surface's skills folders and records it in a lockfile, while leaving
 * alone anything the lockfile does not prove is its own. The fixture builds a temporary home and
 * source tree, runs Sync with a fixed clock and reloads the lockfile. Tests then check the
 * SyncResult lists (Installed, Refreshed, Linked, Removed, Kept, Conflicts) against what is on
 * disk. Many tests call sync twice, so the second run depends on the lockfile the first one wrote.
 * The last tests cover stale temp-file cleanup and isDirectChild.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "store/link.h"
#include "store/lock.h"
#include "store/store.h"
#include "support/testing.h"

namespace qiv::store {
namespace {

using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// A fixed clock is passed to every Sync, so the lockfile's UpdatedAt can be compared exactly with
// FormatRFC3339Local(kNow).
const TimePoint kNow = FromUnixSeconds(1700000000);

// Returns a symlink's stored target text as written, relative or absolute, without following it.
// readlink adds no terminator, so the byte count n bounds the string, and any failure, such as the
// path not being a link, gives an empty string.
std::string linkTarget(const std::string& p) {
  char buf[4096];
  ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// lstat examines the link itself, so a link whose target does not exist still counts as a link.
bool isLink(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// rfind at position 0 is a starts-with test: a conflict matches when its reason begins with
// reasonPrefix, even if more detail follows.
bool hasConflict(const SyncResult& r, const std::string& path, const std::string& reasonPrefix) {
  for (const auto& c : r.Conflicts)
    if (c.Path == path && c.Reason.rfind(reasonPrefix, 0) == 0) return true;
  return false;
}

// Members are initialised in declaration order. tmp must exist before home and src are derived
// from it, and layout is built from home, so reordering these fields breaks the fixture.
class Store : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string home = tmp / "home";
  std::string src = tmp / "src";
  home::Layout layout = home::Layout::New(home);

  // Only home is created here. The source tree appears only through files the tests write into it,
  // which lets a test point Sync at a source that does not exist.
  void SetUp() override { ASSERT_FALSE(MkdirAll(home, 0755)); }

  // body lets a test change SKILL.md between syncs so the second run has new content to refresh.
  void skill(const std::string& name, const std::string& body = "# skill\n") {
    WriteFile(JoinPath(src, name + "/SKILL.md"), body);
  }
  std::string canon(const std::string& name) { return JoinPath(layout.CanonicalSkills(), name); }
  // Every skills folder of every surface, in surface order.
  std::vector<std::string> linksOf(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& s : layout.Surfaces())
      for (const auto& d : s.SkillsDirs) out.push_back(JoinPath(d, name));
    return out;
  }
  // When keep is given, Sync receives it alongside the source, and the orphan test shows it
  // deciding which vanished skills stay. A Sync error fails the test, but the partial result is
  // still returned so the later checks run.
  SyncResult sync(const std::function<bool(const std::string&)>& keep = nullptr) {
    SyncResult r;
    Error e = Sync(layout, src, keep, kNow, &r);
    EXPECT_FALSE(e) << e.message();
    return r;
  }
  // On a load failure the expectation fails and an empty Lock is returned, so the test can
  // continue.
  Lock lock() {
    auto l = LoadLock(LockPath(layout));
    EXPECT_TRUE(l.ok()) << l.error().message();
    return l.ok() ? *l : Lock{};
  }
};

TEST_F(Store, InstallsCopiesLinksAndRecords) {
  skill("alpha");
  WriteFile(src + "/alpha/ref/deep.md", "deep\n", 0600);
  WriteFile(src + "/alpha/run.sh", "#!/bin/sh\n", 0755);
  // A symlink inside a skill must not be copied, whatever it points at. It is reported as a
  // conflict rather than skipped silently.
  ASSERT_EQ(::symlink("/etc/passwd", (src + "/alpha/leak").c_str()), 0);
  skill("beta");
  // Not skills: no SKILL.md, a SKILL.md that is a folder, a linked folder.
  WriteFile(src + "/notes/README.md", "x");
  ASSERT_FALSE(MkdirAll(src + "/dirskill/SKILL.md", 0755));
  ASSERT_EQ(::symlink((src + "/beta").c_str(), (src + "/linked").c_str()), 0);

  SyncResult r = sync();
  EXPECT_EQ(r.Installed, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_TRUE(r.Refreshed.empty());
  EXPECT_EQ(r.Linked.size(), 8u);  // two skills, four skills folders
  ASSERT_EQ(r.Conflicts.size(), 1u);
  EXPECT_EQ(r.Conflicts[0],
            (Conflict{src + "/alpha/leak",
                      "not a directory or a regular file (L---------), not copied into the canonical store"}));

  EXPECT_EQ(ReadFile(canon("alpha") + "/ref/deep.md"), "deep\n");
  // Permission bits travel with the copy: 0600 stays 0600 and the executable 0755 stays 0755.
  EXPECT_EQ(qiv::testing::ModeOf(canon("alpha") + "/ref/deep.md"), 0600u);
  EXPECT_EQ(qiv::testing::ModeOf(canon("alpha") + "/run.sh"), 0755u);
  EXPECT_FALSE(Exists(canon("alpha") + "/leak"));
  for (const char* n : {"notes", "dirskill", "linked"}) EXPECT_FALSE(Exists(canon(n))) << n;

  for (const auto& l : linksOf("alpha")) {
    EXPECT_TRUE(isLink(l)) << l;
    EXPECT_EQ(linkTarget(l), canon("alpha"));
  }
  Lock lk = lock();
  ASSERT_EQ(lk.Skills.size(), 2u);
  EXPECT_EQ(lk.Skills[0].Name, "alpha");
  EXPECT_EQ(lk.Skills[0].Canonical, canon("alpha"));
  // Links are recorded in the same surface order that linksOf produces.
  EXPECT_EQ(lk.Skills[0].Links, linksOf("alpha"));
  EXPECT_EQ(lk.UpdatedAt, FormatRFC3339Local(kNow));
}

TEST_F(Store, RefreshRewritesTheCopyAndKeepsLinks) {
  skill("alpha", "v1\n");
  sync();
  // A file added inside the store copy must vanish on refresh, which shows that a refresh replaces
  // the copy whole rather than merging into it.
  WriteFile(canon("alpha") + "/scratch.md", "edited in the store");
  WriteFile(src + "/alpha/SKILL.md", "v2\n");
  Lock before = lock();

  SyncResult r = sync();
  EXPECT_EQ(r.Refreshed, std::vector<std::string>{"alpha"});
  EXPECT_TRUE(r.Installed.empty());
  // The links already point at the copy, so a refresh places none.
  EXPECT_TRUE(r.Linked.empty());
  EXPECT_TRUE(r.Conflicts.empty());
  EXPECT_EQ(ReadFile(canon("alpha") + "/SKILL.md"), "v2\n");
  EXPECT_FALSE(Exists(canon("alpha") + "/scratch.md"));
  Lock after = lock();
  ASSERT_EQ(after.Skills.size(), 1u);
  EXPECT_EQ(after.Skills[0].Links, before.Skills[0].Links);
  // The record's digest is the new copy's.
  EXPECT_NE(after.Skills[0].Digest, before.Skills[0].Digest);
  EXPECT_EQ(after.Skills[0].Digest, *TreeDigest(canon("alpha")));
}

TEST_F(Store, EmptySourceStopsBeforeTouchingAnything) {
  skill("alpha");
  sync();
  std::string before = ReadFile(LockPath(layout));
  // With its only SKILL.md gone, the source holds no skills. Sync must fail before deleting
  // anything, and both the store copy and the lockfile bytes must stay as they were.
  ASSERT_FALSE(RemoveIfExists(src + "/alpha/SKILL.md"));
  SyncResult r;
  Error e = Sync(layout, src, nullptr, kNow, &r);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "store: no skills found in " + src +
                             " — stopping instead of treating every installed skill as an orphan and wiping the "
                             "canonical store");
  EXPECT_TRUE(Exists(canon("alpha") + "/SKILL.md"));
  EXPECT_EQ(ReadFile(LockPath(layout)), before);

  e = Sync(layout, tmp / "missing", nullptr, kNow, &r);
  ASSERT_TRUE(e);
  // Only the prefix is checked, because the text after ": " comes from the operating system.
  EXPECT_EQ(e.message().rfind("store: cannot read source directory " + tmp / "missing" + ": ", 0), 0u) << e.message();
}

// A folder in the store is ours only when the lockfile says so — by its
// exact canonical path, never by its name.
TEST_F(Store, ForeignStoreFolderIsNeverOverwritten) {
  // alpha sits in the store with no lockfile entry, while beta has an entry with the right name
  // but a different path. Both are reported with the same reason and neither is written to.
  skill("alpha");
  skill("beta");
  WriteFile(canon("alpha") + "/SKILL.md", "the user's own\n");
  // An entry with the right name but another path proves nothing.
  Lock l;
  l.Skills.push_back({"beta", home + "/elsewhere/beta", {}});
  ASSERT_FALSE(SaveLock(LockPath(layout), l, kNow));
  WriteFile(canon("beta") + "/SKILL.md", "also the user's\n");

  SyncResult r = sync();
  EXPECT_TRUE(r.Installed.empty());
  EXPECT_TRUE(r.Linked.empty());
  ASSERT_EQ(r.Conflicts.size(), 2u);
  const std::string why = "already in the canonical store but absent from the lockfile, so it is not ours";
  EXPECT_EQ(r.Conflicts[0], (Conflict{canon("alpha"), why}));
  EXPECT_EQ(r.Conflicts[1], (Conflict{canon("beta"), why}));
  EXPECT_EQ(ReadFile(canon("alpha") + "/SKILL.md"), "the user's own\n");
  EXPECT_EQ(ReadFile(canon("beta") + "/SKILL.md"), "also the user's\n");
  for (const auto& link : linksOf("alpha")) EXPECT_FALSE(Exists(link));
  // The mismatched beta entry is dropped as well, and an empty skill list is written as an empty
  // JSON array.
  EXPECT_TRUE(lock().Skills.empty());
  EXPECT_NE(ReadFile(LockPath(layout)).find("\"skills\": []"), std::string::npos);
}

TEST_F(Store, OurSpotTurnedIntoSomethingElseIsLeftAlone) {
  skill("alpha");
  skill("beta");
  sync();
  ASSERT_FALSE(RemoveIfExists(canon("alpha") + "/SKILL.md"));
  ASSERT_FALSE(RemoveIfExists(canon("alpha")));
  // The link points at a path the test never creates, yet the spot is still reported as a symlink.
  ASSERT_EQ(::symlink((tmp / "mine").c_str(), canon("alpha").c_str()), 0);
  std::filesystem::remove_all(canon("beta"));
  WriteFile(canon("beta"), "a file now");

  SyncResult r = sync();
  EXPECT_TRUE(hasConflict(r, canon("alpha"), "the lockfile claims this is ours but it is now a symlink"));
  EXPECT_TRUE(hasConflict(r, canon("beta"), "the lockfile claims this is ours but it is not a directory"));
  EXPECT_TRUE(isLink(canon("alpha")));
  EXPECT_EQ(ReadFile(canon("beta")), "a file now");
  // Both claims are dropped from the lockfile once their spots are found changed.
  EXPECT_TRUE(lock().Skills.empty());
}

TEST_F(Store, LinksAdoptedRefreshedOrReportedAsConflicts) {
  skill("alpha");
  auto links = linksOf("alpha");  // claude, codex, antigravity, antigravity-cli
  // Already pointing at our copy: adopted, not re-created.
  ASSERT_FALSE(MkdirAll(DirName(links[0]), 0755));
  // links[0] already points at the copy, so it is adopted. It is recorded in the lockfile but not
  // counted in Linked.
  ASSERT_EQ(::symlink(canon("alpha").c_str(), links[0].c_str()), 0);
  // The user's own link, a real folder and a real file in the way.
  ASSERT_FALSE(MkdirAll(DirName(links[1]), 0755));
  ASSERT_EQ(::symlink("/opt/theirs", links[1].c_str()), 0);
  ASSERT_FALSE(MkdirAll(links[2], 0755));
  WriteFile(links[3], "file");

  SyncResult r = sync();
  EXPECT_TRUE(r.Linked.empty());
  EXPECT_TRUE(hasConflict(r, links[1], "symlink is absent from the lockfile and points to /opt/theirs"));
  EXPECT_TRUE(hasConflict(r, links[2], "a real directory already sits here, not a symlink of ours"));
  EXPECT_TRUE(hasConflict(r, links[3], "a real file already sits here, not a symlink of ours"));
  EXPECT_EQ(linkTarget(links[1]), "/opt/theirs");
  // Only the adopted link is recorded; the three conflicting spots are not.
  EXPECT_EQ(lock().Skills.at(0).Links, std::vector<std::string>{links[0]});

  // Every link in conflict: the entry keeps the copy and records no link.
  ASSERT_FALSE(RemoveIfExists(links[0]));
  WriteFile(links[0], "file");
  r = sync();
  EXPECT_TRUE(lock().Skills.at(0).Links.empty());
  // An entry left with no links is written as null, unlike the empty skills array, which is
  // written as [].
  EXPECT_NE(ReadFile(LockPath(layout)).find("\"links\": null"), std::string::npos);

  // Recorded links that were removed are placed again.
  ASSERT_FALSE(RemoveIfExists(links[0]));
  ASSERT_FALSE(RemoveIfExists(links[3]));
  r = sync();
  // Linked follows surface order: links[0] comes before links[3].
  ASSERT_EQ(r.Linked, (std::vector<std::string>{links[0], links[3]}));
  // A recorded link left pointing at nothing is put back.
  ASSERT_FALSE(RemoveIfExists(links[0]));
  // /opt/old-copy is not created by the test, so this link is dangling. The next run replaces it
  // with a link to the copy.
  ASSERT_EQ(::symlink("/opt/old-copy", links[0].c_str()), 0);
  r = sync();
  EXPECT_EQ(r.Linked, std::vector<std::string>{links[0]});
  EXPECT_EQ(linkTarget(links[0]), canon("alpha"));
  // One the user repointed at their own copy is theirs now: kept, and said.
  WriteFile(tmp / "my-alpha/SKILL.md", "---\nname: alpha\n---\nmine\n");
  ASSERT_FALSE(RemoveIfExists(links[3]));
  ASSERT_EQ(::symlink((tmp / "my-alpha").c_str(), links[3].c_str()), 0);
  r = sync();
  EXPECT_TRUE(r.Linked.empty());
  EXPECT_TRUE(hasConflict(r, links[3], "symlink has been repointed to " + tmp / "my-alpha"));
  EXPECT_EQ(linkTarget(links[3]), tmp / "my-alpha");
  r = sync();
  EXPECT_EQ(linkTarget(links[3]), tmp / "my-alpha");
  EXPECT_TRUE(r.Linked.empty());
}

// ~/.claude is a dotfile manager's link. A relative link inside it is
// followed the way the kernel follows it: "../.." leaves the linked folder's
// real parent, not ~/.claude's.
TEST_F(Store, RelativeLinksThroughALinkedFolderAreReadAsTheKernelReadsThem) {
  // Here CanonicalSkills is home/.agents/skills. The .claude link resolves to
  // home/dotfiles/claude, so from its skills folder "../.." reaches home/dotfiles and "../../.."
  // reaches home.
  skill("alpha");
  skill("beta");
  ASSERT_FALSE(MkdirAll(home + "/dotfiles/claude/skills", 0755));
  ASSERT_EQ(::symlink("dotfiles/claude", (home + "/.claude").c_str()), 0);
  // As text this folds to <home>/.agents/skills/alpha; the kernel lands in
  // <home>/dotfiles/.agents/skills/alpha, which is not our copy.
  ASSERT_EQ(::symlink("../../.agents/skills/alpha", (home + "/dotfiles/claude/skills/alpha").c_str()), 0);
  // This one really reaches our copy through the real folders.
  ASSERT_EQ(::symlink("../../../.agents/skills/beta", (home + "/dotfiles/claude/skills/beta").c_str()), 0);

  SyncResult r = sync();
  EXPECT_TRUE(hasConflict(
      r, home + "/.claude/skills/alpha",
      "symlink is absent from the lockfile and points to " + ResolveParents(home) + "/dotfiles/.agents/skills/alpha"));
  // The user's link keeps its original relative text.
  EXPECT_EQ(linkTarget(home + "/dotfiles/claude/skills/alpha"), "../../.agents/skills/alpha");
  EXPECT_FALSE(has(r.Linked, home + "/.claude/skills/beta"));  // adopted as it is
  // The adopted link is recorded under the path through .claude, not under the dotfiles path it
  // really lives at.
  EXPECT_TRUE(has(lock().Find("beta")->Links, home + "/.claude/skills/beta"));
  EXPECT_FALSE(has(lock().Find("alpha")->Links, home + "/.claude/skills/alpha"));
  // .claude itself is never replaced with a real folder.
  EXPECT_TRUE(isLink(home + "/.claude"));
  // New links land in the real folder behind the link.
  EXPECT_TRUE(isLink(home + "/dotfiles/claude/skills/beta"));
}

TEST_F(Store, OrphansRemovedOrKept) {
  skill("alpha");
  skill("beta");
  skill("gamma");
  sync();
  auto betaLinks = linksOf("beta");
  // The user repointed one of beta's links: it stays, and says why.
  ASSERT_FALSE(RemoveIfExists(betaLinks[1]));
  ASSERT_EQ(::symlink("/opt/mine", betaLinks[1].c_str()), 0);
  std::filesystem::remove_all(src + "/beta");
  std::filesystem::remove_all(src + "/gamma");

  // beta and gamma are gone from the source. keep returns true only for gamma, so gamma is kept
  // with its copy, links and entry, while beta is removed. alpha is still in the source and is
  // refreshed.
  SyncResult r = sync([](const std::string& n) { return n == "gamma"; });
  EXPECT_EQ(r.Refreshed, std::vector<std::string>{"alpha"});
  EXPECT_EQ(r.Removed, std::vector<std::string>{"beta"});
  EXPECT_EQ(r.Kept, std::vector<std::string>{"gamma"});
  ASSERT_EQ(r.Conflicts.size(), 1u);
  EXPECT_EQ(r.Conflicts[0], (Conflict{betaLinks[1], "symlink has been repointed to /opt/mine"}));
  EXPECT_FALSE(Exists(canon("beta")));
  // beta's copy and its own links are deleted, but the repointed link survives and is reported
  // instead.
  EXPECT_FALSE(Exists(betaLinks[0]));
  EXPECT_EQ(linkTarget(betaLinks[1]), "/opt/mine");
  EXPECT_TRUE(Exists(canon("gamma") + "/SKILL.md"));
  for (const auto& l : linksOf("gamma")) EXPECT_TRUE(isLink(l));
  Lock lk = lock();
  EXPECT_EQ(lk.Find("beta"), nullptr);
  ASSERT_NE(lk.Find("gamma"), nullptr);
  EXPECT_EQ(lk.Find("gamma")->Links, linksOf("gamma"));
}

TEST_F(Store, OrphanEntriesThatPointOutsideAreNeverFollowed) {
  skill("alpha");
  WriteFile(tmp / "precious/SKILL.md", "keep me");
  WriteFile(home + "/.agents/skills/sub/x/SKILL.md", "keep me too");
  WriteFile(home + "/notes.txt", "mine");
  ASSERT_FALSE(MkdirAll(home + "/.agents/skills/turned", 0755));
  ASSERT_EQ(::symlink((tmp / "precious").c_str(), (home + "/.agents/skills/linked").c_str()), 0);
  Lock l;
  // Four kinds of entry Sync must not follow: a path outside the store, a path with ".." in it, a
  // folder two levels down, and a store spot that is a symlink whose recorded link lies outside
  // every skills folder.
  l.Skills.push_back({"outside", tmp / "precious", {}});
  l.Skills.push_back({"dotdot", home + "/.agents/skills/sub/../sub", {}});
  l.Skills.push_back({"deep", home + "/.agents/skills/sub/x", {}});
  l.Skills.push_back({"linked", home + "/.agents/skills/linked", {home + "/notes.txt"}});
  ASSERT_FALSE(SaveLock(LockPath(layout), l, kNow));

  SyncResult r = sync();
  const std::string outside = "the lockfile records a path outside the canonical store — skipping the whole entry";
  EXPECT_TRUE(hasConflict(r, tmp / "precious", outside));
  // The ".." entry is reported as outside even though folding its text would land inside the
  // store.
  EXPECT_TRUE(hasConflict(r, home + "/.agents/skills/sub/../sub", outside));
  EXPECT_TRUE(hasConflict(r, home + "/.agents/skills/sub/x", outside));
  EXPECT_TRUE(hasConflict(r, home + "/notes.txt", "the lockfile records a symlink outside the skills directory"));
  EXPECT_TRUE(hasConflict(r, home + "/.agents/skills/linked",
                          "this spot in the canonical store is now a symlink, not the real directory we created"));
  EXPECT_EQ(ReadFile(tmp / "precious/SKILL.md"), "keep me");
  EXPECT_EQ(ReadFile(home + "/.agents/skills/sub/x/SKILL.md"), "keep me too");
  EXPECT_EQ(ReadFile(home + "/notes.txt"), "mine");
  EXPECT_TRUE(r.Removed.empty());
  // Every such entry still leaves the lockfile.
  EXPECT_EQ(lock().Skills.size(), 1u);
}

// The folder is claimed in the lockfile before the copy starts, so a copy
// cut short leaves a lockfile that still says the half-copied folder is ours
// and the next run refreshes it instead of calling it foreign.
TEST_F(Store, ClaimBeforeCopySurvivesACopyCutShort) {
  skill("alpha");
  WriteFile(src + "/alpha/z.md", "z");
  skill("beta");
  int copies = 0;
  SyncHooks hooks;
  // The second file copy fails. The checks below show that alpha's SKILL.md got through and beta's
  // folder was never made. Every other call goes to copyStoreFile.
  hooks.copyFile = [&](const std::string& from, const std::string& to) -> Error {
    if (++copies == 2) return Error("disk full");
    return copyStoreFile(from, to);
  };
  SyncResult r;
  Error e = Sync(layout, src, nullptr, kNow, &r, hooks);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "disk full");
  EXPECT_TRUE(Exists(canon("alpha") + "/SKILL.md"));
  EXPECT_FALSE(Exists(canon("beta")));
  Lock lk = lock();
  ASSERT_EQ(lk.Skills.size(), 1u);
  EXPECT_EQ(lk.Skills[0].Canonical, canon("alpha"));
  // alpha was claimed before its copy began, so the lockfile names it even though the copy failed.
  // No links were placed before the error.
  EXPECT_TRUE(lk.Skills[0].Links.empty());

  // The rerun uses no hooks. It refreshes the half-made alpha rather than calling it foreign, and
  // installs beta.
  r = sync();
  EXPECT_EQ(r.Refreshed, std::vector<std::string>{"alpha"});
  EXPECT_EQ(r.Installed, std::vector<std::string>{"beta"});
  EXPECT_TRUE(r.Conflicts.empty());
  EXPECT_EQ(ReadFile(canon("alpha") + "/z.md"), "z");
}

// The npm `skills` tool's record in the shared file: the sync goes ahead
// beside it, and a skill of that tool in the store is not taken for qiv's.
TEST_F(Store, AnotherInstallersLockfileIsKept) {
  skill("alpha");
  skill("theirs");
  WriteFile(canon("theirs") + "/SKILL.md", "theirs\n");
  // This record stores "skills" as an object keyed by name, not as qiv's list. Sync proceeds, and
  // the other tool's "skills" value is written back unchanged while LoadLock still yields qiv's
  // single entry.
  const std::string record = R"({"version": 3, "skills": {"theirs": {"source": "x/y"}}, "dismissed": {}})";
  WriteFile(LockPath(layout), record);
  SyncResult r = sync();
  EXPECT_EQ(r.Installed, std::vector<std::string>{"alpha"});
  ASSERT_EQ(r.Conflicts.size(), 1u);
  // The other tool's folder is not in qiv's lockfile, so it is reported and not overwritten.
  EXPECT_EQ(r.Conflicts[0].Path, canon("theirs"));
  EXPECT_EQ(ReadFile(canon("theirs") + "/SKILL.md"), "theirs\n");
  auto now = ParseOrderedJson(ReadFile(LockPath(layout)));
  ASSERT_TRUE(now.ok());
  EXPECT_EQ((*now)["skills"], (*ParseOrderedJson(record))["skills"]);
  EXPECT_EQ(lock().Skills.size(), 1u);
}

TEST_F(Store, LeftoversOfKilledWritesAreCleanedUp) {
  WriteFile(home + "/.agents/..skill-lock.json.tmp-0a1b2c3d4e5f6789", "half");
  WriteFile(home + "/.agents/..claude-dirs.json.tmp-abcdef0123456789", "half");
  // Only names like the first two, a doubled dot plus ".tmp-" and a hex suffix, are removed. The
  // "-notes" suffix and a bare ".tmp" do not match, and the real lockfile stays.
  WriteFile(home + "/.agents/..skill-lock.json.tmp-notes", "the user's");
  WriteFile(home + "/.agents/.skill-lock.json.tmp", "the user's");
  WriteFile(home + "/.agents/.skill-lock.json", "{}");
  auto removed = CleanStaleTemps(layout);
  ASSERT_TRUE(removed.ok());
  EXPECT_EQ(removed->size(), 2u);
  EXPECT_TRUE(Exists(home + "/.agents/..skill-lock.json.tmp-notes"));
  EXPECT_TRUE(Exists(home + "/.agents/.skill-lock.json.tmp"));
  EXPECT_TRUE(Exists(home + "/.agents/.skill-lock.json"));

  // A host file reached through a linked folder: the leftovers sit beside
  // its real target.
  WriteFile(home + "/dotfiles/claude/settings.json", "{}");
  WriteFile(home + "/dotfiles/claude/.settings.json.tmp-00112233aabbccdd", "{\"half");
  ASSERT_EQ(::symlink("dotfiles/claude", (home + "/.claude").c_str()), 0);
  // This overload takes host files directly. A missing host file (.codex/config.toml) is not an
  // error. Leftovers are looked for beside the real target behind the linked folder and are
  // reported in resolved form.
  removed = CleanStaleTemps(std::vector<std::string>{home + "/.claude/settings.json", home + "/.codex/config.toml"});
  ASSERT_TRUE(removed.ok()) << removed.error().message();
  EXPECT_EQ(*removed,
            std::vector<std::string>{ResolveParents(home) + "/dotfiles/claude/.settings.json.tmp-00112233aabbccdd"});
  EXPECT_EQ(ReadFile(home + "/dotfiles/claude/settings.json"), "{}");
}

TEST(StoreLinks, DirectChild) {
  EXPECT_TRUE(isDirectChild("/h/s", "/h/s/a"));
  // Trailing and doubled slashes are ignored, so this compares as /h/s and /h/s/a.
  EXPECT_TRUE(isDirectChild("/h/s/", "/h//s/a/"));
  EXPECT_FALSE(isDirectChild("/h/s", "/h/s/a/b"));
  // A grandchild, the folder itself and an empty path are not direct children.
  EXPECT_FALSE(isDirectChild("/h/s", "/h/s"));
  EXPECT_FALSE(isDirectChild("/h/s", ""));
}

}  // namespace
}  // namespace qiv::store
