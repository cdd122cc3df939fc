#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::ModeOf;
using qiv::testing::TempDir;

TEST(WriteFileAtomic, ReplacesThroughLinksAndKeepsMode) {
  TempDir t;
  std::string real = t / "real.json", link = t / "link.json";
  qiv::testing::WriteFile(real, "old", 0640);
  ASSERT_EQ(::symlink("real.json", link.c_str()), 0);
  ASSERT_FALSE(WriteFileAtomic(link, "new"));
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link must stay a link";
  EXPECT_EQ(qiv::testing::ReadFile(real), "new");
  EXPECT_EQ(ModeOf(real), 0640u);
  auto names = ListDir(t.path());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), 2u) << "no temporary file left behind";
}

TEST(WriteFileAtomic, NewFileGetsRequestedModeWhateverTheUmask) {
  TempDir t;
  mode_t old = ::umask(077);
  Error e = WriteFileAtomic(t / "n", "x", {0644});
  ::umask(old);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(ModeOf(t / "n"), 0644u);
}

TEST(WriteFileAtomic, FailureLeavesTargetAndNoTemp) {
  TempDir t;
  std::string dir = t / "ro";
  ASSERT_FALSE(MkdirAll(dir, 0755));
  qiv::testing::WriteFile(dir + "/f", "keep");
  ::chmod(dir.c_str(), 0555);
  if (::access(dir.c_str(), W_OK) == 0) GTEST_SKIP() << "running with privileges that ignore modes";
  Error e = WriteFileAtomic(dir + "/f", "lost?");
  EXPECT_TRUE(e);
  EXPECT_EQ(qiv::testing::ReadFile(dir + "/f"), "keep");
}

TEST(WriteFileAtomic, RenameFailureCleansUp) {
  TempDir t;
  ASSERT_FALSE(MkdirAll(t / "target/inner", 0755));
  Error e = WriteFileAtomic(t / "target", "x");
  EXPECT_TRUE(e);
  EXPECT_TRUE(IsDir(t / "target/inner"));
  auto names = ListDir(t.path());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), 1u) << "the temporary file must be removed";
}

TEST(CreateExclusive, NeverReplacesAnything) {
  TempDir t;
  ASSERT_FALSE(CreateExclusive(t / "a", "1", 0755));
  EXPECT_EQ(ModeOf(t / "a"), 0755u);
  Error again = CreateExclusive(t / "a", "2", 0644);
  EXPECT_TRUE(IsExist(again)) << again.message();
  EXPECT_EQ(qiv::testing::ReadFile(t / "a"), "1");
  ASSERT_EQ(::symlink("nowhere", (t / "dangling").c_str()), 0);
  EXPECT_TRUE(IsExist(CreateExclusive(t / "dangling", "x", 0644)));
  EXPECT_FALSE(Exists(t / "nowhere"));
}

TEST(Paths, LexicalOperations) {
  EXPECT_EQ(CleanPath("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(CleanPath("../x/.."), "..");
  EXPECT_EQ(CleanPath("/../x"), "/x");
  EXPECT_EQ(CleanPath(""), ".");
  EXPECT_EQ(JoinPath("/home/u", ".claude/settings.json"), "/home/u/.claude/settings.json");
  EXPECT_EQ(DirName("/a/b"), "/a");
  EXPECT_EQ(DirName("b"), ".");
  EXPECT_EQ(DirName("/b"), "/");
  EXPECT_EQ(BaseName("/a/b/"), "b");
  EXPECT_EQ(*RelPath("/r/x", "/r/y/z"), "../y/z");
  EXPECT_EQ(*RelPath("/r", "/r"), ".");
  EXPECT_FALSE(RelPath("/r", "rel").ok());
}

TEST(ReadFile, ErrorsNameThePath) {
  auto r = ReadFile("/nonexistent/qiv/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "open /nonexistent/qiv/x: no such file or directory");
  EXPECT_TRUE(IsNotExist(r.error()));
}

}  // namespace
}  // namespace qiv
