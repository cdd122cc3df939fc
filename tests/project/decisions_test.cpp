#include "project/decisions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "base/files.h"
#include "support/testing.h"

namespace qiv::project {
namespace {

using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// A repository made of a table: path -> kind; a path mapped to an errno
// fails with it.
class FakeRepo : public RepoFS {
 public:
  std::map<std::string, EntryKind, std::less<>> entries;
  std::map<std::string, int, std::less<>> failures;
  mutable int stats = 0;
  Result<EntryKind> Stat(std::string_view rel) const override {
    stats++;
    if (auto f = failures.find(rel); f != failures.end()) return Error::Path("stat", std::string(rel), f->second);
    if (auto e = entries.find(rel); e != entries.end()) return e->second;
    return Error::Path("stat", std::string(rel), ENOENT);
  }
};

// Noon UTC on 2026-03-07; the tests run in UTC so the date is fixed.
TimePoint noon() { return FromUnixSeconds(1772884800); }

class DecisionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    oldTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (hadTz_)
      ::setenv("TZ", oldTz_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string oldTz_;
  bool hadTz_ = false;
};

// A source that hands out the given byte pairs in turn, repeating the last.
struct Draws {
  std::vector<std::pair<uint8_t, uint8_t>> pairs;
  int calls = 0;
  RandomSource source() {
    return [this](uint8_t* buf, size_t n) {
      EXPECT_EQ(n, 2u);
      auto p = pairs[std::min<size_t>(static_cast<size_t>(calls), pairs.size() - 1)];
      calls++;
      buf[0] = p.first;
      buf[1] = p.second;
      return Error();
    };
  }
};

TEST_F(DecisionsTest, RecordFolderFollowsWhatTheRepositoryAdopted) {
  struct Case {
    const char* name;
    std::map<std::string, EntryKind, std::less<>> entries;
    std::string want;
  };
  const Case cases[] = {
      {"both", {{"docs/decisions", EntryKind::kDir}, {"docs/adr", EntryKind::kDir}}, "docs/decisions"},
      {"only adr", {{"docs/adr", EntryKind::kDir}}, "docs/adr"},
      {"neither", {}, "docs/decisions"},
      {"adr is a file", {{"docs/adr", EntryKind::kFile}}, "docs/decisions"},
  };
  for (const Case& c : cases) {
    FakeRepo repo;
    repo.entries = c.entries;
    auto dir = Dir(repo);
    ASSERT_TRUE(dir.ok()) << c.name << ": " << dir.error().message();
    EXPECT_EQ(*dir, c.want) << c.name;
  }
}

TEST_F(DecisionsTest, RecordFolderFailures) {
  FakeRepo file;
  file.entries = {{"docs/decisions", EntryKind::kFile}, {"docs/adr", EntryKind::kDir}};
  EXPECT_EQ(Dir(file).error().message(), "docs/decisions is a file, not a directory of records");

  FakeRepo denied;
  denied.failures = {{"docs/decisions", EACCES}};
  denied.entries = {{"docs/adr", EntryKind::kDir}};
  EXPECT_EQ(Dir(denied).error().message(), "stat docs/decisions: permission denied");
}

TEST_F(DecisionsTest, SlugShape) {
  for (const char* ok : {"fix-login", "tls13", "a", "0", "a1-b2-c3"}) EXPECT_FALSE(CheckSlug(ok)) << ok;
  for (const char* bad : {"Fix-login", "fix--login", "-fix", "fix-", "fix_login", "", "fix login", "fix/login", "é"})
    EXPECT_TRUE(CheckSlug(bad)) << bad;
  EXPECT_EQ(CheckSlug("fix_login").message(),
            "slug \"fix_login\" is not lower-case words joined by single hyphens (a-z, 0-9)");
}

TEST_F(DecisionsTest, NewPathIsDatedSluggedAndRandom) {
  FakeRepo repo;
  repo.entries = {{"docs/adr", EntryKind::kDir}};
  Draws d{{{0xab, 0x0c}}};
  auto p = NewPath(repo, noon(), "fix-login", d.source());
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(*p, "docs/adr/2026-03-07-fix-login-ab0c.md");
  EXPECT_EQ(d.calls, 1);
}

TEST_F(DecisionsTest, NewPathRedrawsTakenNamesAndGivesUpAfterEight) {
  FakeRepo repo;
  repo.entries = {{"docs/decisions", EntryKind::kDir},
                  {"docs/decisions/2026-03-07-x-0000.md", EntryKind::kFile},
                  {"docs/decisions/2026-03-07-x-0001.md", EntryKind::kOther}};
  Draws three{{{0, 0}, {0, 1}, {0xff, 0xfe}}};
  auto p = NewPath(repo, noon(), "x", three.source());
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(*p, "docs/decisions/2026-03-07-x-fffe.md");
  EXPECT_EQ(three.calls, 3);

  Draws constant{{{0, 0}}};
  auto none = NewPath(repo, noon(), "x", constant.source());
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(Is(none.error(), ErrNoFreeName()));
  EXPECT_EQ(none.error().message(), "every drawn name is already taken — is the random source constant?");
  EXPECT_EQ(constant.calls, 8);
}

TEST_F(DecisionsTest, NewPathFailures) {
  FakeRepo repo;
  Draws d{{{1, 2}}};
  EXPECT_EQ(NewPath(repo, noon(), "Bad", d.source()).error().message(),
            "slug \"Bad\" is not lower-case words joined by single hyphens (a-z, 0-9)");
  EXPECT_EQ(d.calls, 0);

  RandomSource broken = [](uint8_t*, size_t) { return Error("getrandom: function not implemented"); };
  EXPECT_EQ(NewPath(repo, noon(), "x", broken).error().message(),
            "could not read the random source (getrandom: function not implemented)");

  repo.failures = {{"docs/decisions/2026-03-07-x-0102.md", EIO}};
  EXPECT_EQ(NewPath(repo, noon(), "x", d.source()).error().message(),
            "stat docs/decisions/2026-03-07-x-0102.md: input/output error");
}

TEST_F(DecisionsTest, DirFSSeesFoldersFilesAndDanglingLinks) {
  TempDir t;
  WriteFile(t / "docs/adr/keep.md", "x");
  ASSERT_EQ(::symlink("nowhere", (t / "docs/adr/link.md").c_str()), 0);
  DirFS fs(t.path());
  EXPECT_EQ(*fs.Stat("docs/adr"), EntryKind::kDir);
  EXPECT_EQ(*fs.Stat("docs/adr/keep.md"), EntryKind::kFile);
  // A dangling link still occupies its name: handing it out would have the
  // record written wherever the link points.
  EXPECT_EQ(*fs.Stat("docs/adr/link.md"), EntryKind::kOther);
  EXPECT_TRUE(IsNotExist(fs.Stat("docs/decisions").error()));
  EXPECT_TRUE(IsNotExist(fs.Stat("docs/adr/keep.md/below").error()));
}

TEST_F(DecisionsTest, RepoRootIsTheNearestFolderWithGit) {
  TempDir t;
  ASSERT_FALSE(MkdirAll(t / "ws/app/.git", 0755));
  ASSERT_FALSE(MkdirAll(t / "ws/app/src/deep", 0755));
  WriteFile(t / "ws/app/src/.git", "gitdir: ../elsewhere\n");  // a worktree's .git is a file
  ASSERT_FALSE(MkdirAll(t / "ws/lib/.git", 0755));

  EXPECT_EQ(*RepoRoot(t / "ws/app"), t / "ws/app");
  EXPECT_EQ(*RepoRoot(t / "ws/app/src/deep"), t / "ws/app/src");
  EXPECT_EQ(*RepoRoot(t / "ws/lib"), t / "ws/lib");
}

TEST_F(DecisionsTest, OutsideARepositoryTheClonesBelowAreNamed) {
  TempDir t;
  // No repository may sit above the temp folder for this test to mean anything.
  if (RepoRoot(t.path()).ok()) GTEST_SKIP() << "the temp folder is inside a git repository";
  ASSERT_FALSE(MkdirAll(t / "ws/beta/.git", 0755));
  ASSERT_FALSE(MkdirAll(t / "ws/alpha/.git", 0755));
  ASSERT_FALSE(MkdirAll(t / "ws/plain", 0755));
  WriteFile(t / "ws/file", "");
  ASSERT_EQ(::symlink("alpha", (t / "ws/link").c_str()), 0);

  EXPECT_EQ(
      RepoRoot(t / "ws").error().message(),
      t / "ws" + " is not inside a git repository; the repositories below it are alpha, beta — pick one with -C <dir>");
  EXPECT_EQ(RepoRoot(t / "ws/plain").error().message(),
            t / "ws/plain" + " is not inside a git repository, and no repository sits one level below it");
  EXPECT_EQ(NotInRepoError(t / "gone").message(),
            t / "gone" + " is not inside a git repository, and its contents could not be read (open " + t / "gone" +
                ": no such file or directory)");
}

TEST_F(DecisionsTest, CallerRelResolvesFromTheCallersFolder) {
  EXPECT_EQ(*CallerRel("/r/sub/deep", "/r", "docs/decisions/a.md"), "../../docs/decisions/a.md");
  EXPECT_EQ(*CallerRel("/r", "/r", "docs/decisions/a.md"), "docs/decisions/a.md");
  EXPECT_EQ(*CallerRel("/elsewhere", "/r", "docs/adr/a.md"), "../r/docs/adr/a.md");
}

}  // namespace
}  // namespace qiv::project
