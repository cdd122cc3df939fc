/*
 * Tests the file helpers in base. WriteFileAtomic writes a temporary file and renames it over the
 * target. It follows links to the real target, keeps its mode and owner, and leaves no temporary
 * file on failure. ReadRegularFile reads only regular files within a size limit. FileLock lets one
 * run at a time hold a lock file or an existing folder. CopyFile and CreateExclusive never replace
 * an existing file, and the path helpers work either lexically or by resolving links as the kernel
 * does. Failures are forced with a small file-size limit, which also stops root, where a
 * permission error would not.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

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
  // The link resolves to real.json, which receives the new bytes and keeps 0640. The link itself
  // stays a link.
  ASSERT_FALSE(WriteFileAtomic(link, "new"));
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link must stay a link";
  EXPECT_EQ(qiv::testing::ReadFile(real), "new");
  EXPECT_EQ(ModeOf(real), 0640u);
  auto names = ListDir(t.path());
  ASSERT_TRUE(names.ok());
  // Two names, real.json and link.json, means the temporary file was renamed or removed.
  EXPECT_EQ(names->size(), 2u) << "no temporary file left behind";
}

TEST(WriteFileAtomic, NewFileGetsRequestedModeWhateverTheUmask) {
  TempDir t;
  // umask 077 would strip the group and other bits from 0644. Getting 0644 shows the mode is set
  // explicitly, and the umask is restored before the assertions run.
  mode_t old = ::umask(077);
  WriteOptions o;
  o.mode = 0644;
  Error e = WriteFileAtomic(t / "n", "x", o);
  ::umask(old);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(ModeOf(t / "n"), 0644u);
}

TEST(WriteFileAtomic, FailureLeavesTargetAndNoTemp) {
  // A write cut short by the file-size limit fails the same way for root.
  TempDir t;
  qiv::testing::WriteFile(t / "f", "keep");
  Error e;
  // 8192 bytes exceed the 1024-byte limit, so the write fails with EFBIG before the rename. "f"
  // keeps its old content and is the only entry left.
  qiv::testing::WithFileSizeLimit(1024, [&] { e = WriteFileAtomic(t / "f", std::string(8192, 'x')); });
  EXPECT_EQ(e.errnum(), EFBIG) << e.message();
  EXPECT_EQ(qiv::testing::ReadFile(t / "f"), "keep");
  auto names = ListDir(t.path());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, std::vector<std::string>{"f"}) << "no temporary file left behind";
  // A folder that is a regular file cannot hold anything, root or not.
  EXPECT_EQ(WriteFileAtomic(t / "f/inner", "x").errnum(), ENOTDIR);
}

TEST(WriteFileAtomic, ResolvesLinksAsTheKernelDoes) {
  // A dotfile manager's layout: the folder is a link, and the file in its
  // target a relative link whose ".." belongs to the target's folder.
  TempDir t;
  ASSERT_FALSE(MkdirAll(t / "dotfiles/claude", 0755));
  ASSERT_FALSE(MkdirAll(t / "home", 0755));
  qiv::testing::WriteFile(t / "dotfiles/shared/.credentials.json", "old", 0600);
  ASSERT_EQ(::symlink((t / "dotfiles/claude").c_str(), (t / "home/.claude").c_str()), 0);
  // This link's ".." is taken from dotfiles/claude, the folder holding it. Folding home/.claude/..
  // textually would instead land in tmp/home/shared.
  ASSERT_EQ(::symlink("../shared/.credentials.json", (t / "dotfiles/claude/.credentials.json").c_str()), 0);

  auto where = ResolveLinks(t / "home/.claude/.credentials.json");
  ASSERT_TRUE(where.ok()) << where.error().message();
  char real[PATH_MAX];
  // realpath is applied to the expected folder because ResolveLinks returns fully resolved paths,
  // even if the temporary directory itself sits under a link.
  ASSERT_NE(::realpath((t / "dotfiles/shared").c_str(), real), nullptr);
  EXPECT_EQ(*where, std::string(real) + "/.credentials.json");

  ASSERT_FALSE(WriteFileAtomic(t / "home/.claude/.credentials.json", "new"));
  EXPECT_EQ(qiv::testing::ReadFile(t / "dotfiles/shared/.credentials.json"), "new");
  EXPECT_FALSE(Exists(t / "home/shared")) << "the textual fold of .. wrote beside the link";
  struct stat st;
  ASSERT_EQ(::lstat((t / "dotfiles/claude/.credentials.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ModeOf(t / "dotfiles/shared/.credentials.json"), 0600u);

  // A dangling link is written at its target; a loop is an error.
  ASSERT_EQ(::symlink("made-later", (t / "dangling").c_str()), 0);
  // A dangling link is written through, which creates made-later. A link to itself gives ELOOP.
  ASSERT_FALSE(WriteFileAtomic(t / "dangling", "x"));
  EXPECT_EQ(qiv::testing::ReadFile(t / "made-later"), "x");
  ASSERT_EQ(::symlink("loop", (t / "loop").c_str()), 0);
  EXPECT_EQ(ResolveLinks(t / "loop").error().errnum(), ELOOP);
}

TEST(WriteFileAtomic, KeepsOwnerAndGroupOfTheFileItReplaces) {
  // Giving a file to another owner needs root, so other users skip the test. The replaced file
  // must keep the ids set by chown and its 0600 mode.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir t;
  qiv::testing::WriteFile(t / "f", "old", 0600);
  ASSERT_EQ(::chown((t / "f").c_str(), 4321, 4322), 0);
  ASSERT_FALSE(WriteFileAtomic(t / "f", "new"));
  struct stat st;
  ASSERT_EQ(::stat((t / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ReadRegularFile, NeverBlocksAndReadsOnlyRegularFilesWithinTheLimit) {
  TempDir t;
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (t / "zero").c_str()), 0);
  // The FIFO and the link to /dev/zero both fail the regular-file check, without blocking or an
  // endless read.
  for (const char* name : {"fifo", "zero"}) {
    auto r = ReadRegularFile(t / name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().message(), (t / name) + " is not a regular file");
  }
  qiv::testing::WriteFile(t / "big", std::string(100, 'x'));
  // The limit is inclusive: 100 bytes fail under a limit of 99 and pass under 100. The optional
  // stat argument is filled from the file that was read.
  EXPECT_EQ(ReadRegularFile(t / "big", 99).error().errnum(), EFBIG);
  struct stat st;
  auto ok = ReadRegularFile(t / "big", 100, &st);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 100u);
  EXPECT_EQ(st.st_size, 100);
  EXPECT_TRUE(IsNotExist(ReadRegularFile(t / "missing").error()));
  ASSERT_EQ(::symlink("big", (t / "link").c_str()), 0);
  EXPECT_TRUE(ReadRegularFile(t / "link").ok());
  // With the fourth argument true, a link is not followed but fails with ELOOP.
  EXPECT_EQ(ReadRegularFile(t / "link", kDefaultReadLimit, nullptr, true).error().errnum(), ELOOP);
}

TEST(FileLock, OneHolderAtATimeAndNothingLeftBehind) {
  TempDir t;
  std::string path = t / "x.lock";
  {
    auto first = FileLock::Acquire(path, 0);
    ASSERT_TRUE(first.ok()) << first.error().message();
    // While first is held, a second caller given a short wait is refused with the "locked by
    // another run" message.
    auto second = FileLock::Acquire(path, 20);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), path + " is locked by another run; try again");
  }
  // The lock file is removed when its holder leaves scope, so the next Acquire succeeds at once.
  EXPECT_FALSE(Exists(path)) << "the lock file goes with its holder";
  auto again = FileLock::Acquire(path, 0);
  EXPECT_TRUE(again.ok());
}

TEST(CopyFile, WholeOrNothingAndNeverOverAnExistingBackup) {
  TempDir t;
  qiv::testing::WriteFile(t / "src", std::string(5000, 's'), 0640);
  ASSERT_FALSE(CopyFile(t / "src", t / "dst", 0640, true));
  EXPECT_EQ(qiv::testing::ReadFile(t / "dst"), std::string(5000, 's'));
  EXPECT_EQ(ModeOf(t / "dst"), 0640u);
  qiv::testing::WriteFile(t / "taken", "first");
  // An existing destination gives IsExist and keeps its content.
  EXPECT_TRUE(IsExist(CopyFile(t / "src", t / "taken", 0600, true)));
  EXPECT_EQ(qiv::testing::ReadFile(t / "taken"), "first");
  Error cut;
  qiv::testing::WithFileSizeLimit(1024, [&] { cut = CopyFile(t / "src", t / "cut", 0600, true); });
  // A copy cut short by the size limit leaves nothing under the destination name. Copying a FIFO
  // fails, and no ".tmp-" names remain afterwards.
  EXPECT_EQ(cut.errnum(), EFBIG);
  EXPECT_FALSE(Exists(t / "cut")) << "a partial copy under the real name";
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(CopyFile(t / "fifo", t / "f2", 0600, true));
  auto names = ListDir(t.path());
  ASSERT_TRUE(names.ok());
  for (const auto& n : *names) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}

TEST(WriteFileAtomic, RenameFailureCleansUp) {
  TempDir t;
  ASSERT_FALSE(MkdirAll(t / "target/inner", 0755));
  // The rename cannot replace a non-empty directory, so the write fails. The directory survives,
  // and the temporary file is removed, leaving one entry.
  Error e = WriteFileAtomic(t / "target", "x");
  EXPECT_TRUE(e);
  EXPECT_TRUE(IsDir(t / "target/inner"));
  auto names = ListDir(t.path());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names->size(), 1u) << "the temporary file must be removed";
}

TEST(CreateExclusive, NeverReplacesAnything) {
  TempDir t;
  // The new file gets 0755 exactly as asked. A second create on the same name gives IsExist and
  // leaves "1" in place.
  ASSERT_FALSE(CreateExclusive(t / "a", "1", 0755));
  EXPECT_EQ(ModeOf(t / "a"), 0755u);
  Error again = CreateExclusive(t / "a", "2", 0644);
  EXPECT_TRUE(IsExist(again)) << again.message();
  EXPECT_EQ(qiv::testing::ReadFile(t / "a"), "1");
  ASSERT_EQ(::symlink("nowhere", (t / "dangling").c_str()), 0);
  // A dangling link counts as existing, and its missing target is not created through it.
  EXPECT_TRUE(IsExist(CreateExclusive(t / "dangling", "x", 0644)));
  EXPECT_FALSE(Exists(t / "nowhere"));
  // Cut short, it leaves nothing that a later run would take as complete.
  Error cut;
  // A create cut short by the size limit leaves no AGENTS.md behind, only a and dangling.
  qiv::testing::WithFileSizeLimit(1024, [&] { cut = CreateExclusive(t / "AGENTS.md", std::string(4096, 'a'), 0644); });
  EXPECT_EQ(cut.errnum(), EFBIG);
  auto names = ListDir(t.path());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "dangling"}));
}

TEST(Paths, LexicalOperations) {
  EXPECT_EQ(CleanPath("/a//b/./c/../d/"), "/a/b/d");
  // A relative path keeps its leading "..". At the root, ".." stays at the root, and an empty path
  // cleans to ".".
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
  // RelPath needs two absolute paths and fails on a relative one.
  EXPECT_FALSE(RelPath("/r", "rel").ok());
}

TEST(ReadFile, ErrorsNameThePath) {
  auto r = ReadFile("/nonexistent/qiv/x");
  ASSERT_FALSE(r.ok());
  // The message has the form "open <path>: <error text>".
  EXPECT_EQ(r.error().message(), "open /nonexistent/qiv/x: no such file or directory");
  EXPECT_TRUE(IsNotExist(r.error()));
}

TEST(ReadFileIfExists, NothingThereIsNoneOtherFailuresAreErrors) {
  TempDir t;
  // A missing file is not an error: it gives an empty optional, while an empty file gives the
  // value "".
  auto none = ReadFileIfExists(t / "missing");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  qiv::testing::WriteFile(t / "f", "");
  EXPECT_EQ(ReadFileIfExists(t / "f")->value(), "") << "an empty file exists";
  qiv::testing::WriteFile(t / "dir/x", "x");
  auto dir = ReadFileIfExists(t / "dir");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().errnum(), EISDIR);
  // A directory gives EISDIR, and a regular file in the way of a path gives an error rather than
  // "missing".
  EXPECT_FALSE(ReadFileIfExists(t / "f/under").ok()) << "a file in the way is not a missing file";
}

// A folder that is a link is resolved, a ".." after it leaves the link's
// target, and the last element stays as it is.
TEST(ResolveParents, WalksFoldersAsTheKernelDoes) {
  TempDir t;
  ASSERT_FALSE(MkdirAll(t / "real/sub", 0755));
  ASSERT_EQ(::symlink((t / "real/sub").c_str(), (t / "via").c_str()), 0);
  ASSERT_EQ(::symlink("elsewhere", (t / "real/last").c_str()), 0);
  // root is the temporary folder resolved itself, so the expectations hold even when that folder
  // lies under a link.
  std::string root = ResolveParents(t.path());
  EXPECT_EQ(ResolveParents(t / "via/f"), root + "/real/sub/f");
  // via resolves to real/sub, and ".." then leaves that target for real. last is itself a link but
  // stays as written.
  EXPECT_EQ(ResolveParents(t.path() + "/via/../last"), root + "/real/last");
  // Missing folders are kept as written, and a relative path is only cleaned lexically.
  EXPECT_EQ(ResolveParents(t / "no/such/f"), root + "/no/such/f");
  EXPECT_EQ(ResolveParents("a/./b/../c"), "a/c");
}

// A folder locked as it is: a second holder waits and is refused, and
// nothing is created or removed.
TEST(FileLock, AnExistingFolderLeavesNoTrace) {
  TempDir t;
  {
    auto first = FileLock::AcquireExisting(t.path(), 0);
    ASSERT_TRUE(first.ok()) << first.error().message();
    // The second holder waits briefly and is refused with EWOULDBLOCK. Only a missing folder gives
    // ENOENT, and nothing is created in or around the folder.
    auto second = FileLock::AcquireExisting(t.path(), 20);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().errnum(), EWOULDBLOCK);
  }
  EXPECT_TRUE(IsDir(t.path()));
  EXPECT_EQ(*ListDir(t.path()), std::vector<std::string>{});
  EXPECT_TRUE(FileLock::AcquireExisting(t.path(), 0).ok());
  EXPECT_EQ(FileLock::AcquireExisting(t / "missing", 0).error().errnum(), ENOENT);
}

}  // namespace
}  // namespace qiv
