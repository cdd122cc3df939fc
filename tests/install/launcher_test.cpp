/*
 * Tests for installing and removing the launcher. IsCurrent is checked with byte comparisons.
 * Place gets ScriptedOps, whose rename and remove hooks can be made to fail, to exercise
 * sidelining, restoring and cleanup. PlaceLauncher is run against a home layout and backup
 * sessions. The user PATH helpers run through winpath editing and through a fake UserPathIO whose
 * read and write closures share the UserPath fixture's fields. Those fields can be flipped between
 * calls to script failures.
 */
#include "install/launcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "support/testing.h"

namespace qiv::install::launcher {
namespace {

using qiv::testing::ModeOf;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// Returns an empty list when ListDir fails, so a directory that does not exist compares equal to
// an empty one.
std::vector<std::string> names(const std::string& dir) {
  auto n = ListDir(dir);
  return n.ok() ? *n : std::vector<std::string>{};
}

// The 200 KiB file differs from "lastbyte" only in its final byte, so a match is only reported if
// the comparison reads to the very end. "short" differs in length. A symlink to an equal file
// counts as current. A directory or missing destination is a plain false, not an error.
TEST(IsCurrent, ComparesBytes) {
  TempDir t;
  std::string big(200 * 1024, 'q');
  std::string changed = big;
  changed.back() = 'r';
  WriteFile(t / "bin", big);
  WriteFile(t / "same", big);
  WriteFile(t / "short", big.substr(1));
  WriteFile(t / "lastbyte", changed);
  ::mkdir((t / "dir").c_str(), 0755);
  ASSERT_EQ(::symlink((t / "same").c_str(), (t / "link").c_str()), 0);
  struct Case {
    const char* dest;
    bool want;
  };
  for (Case c : {Case{"same", true}, Case{"link", true}, Case{"short", false}, Case{"lastbyte", false},
                 Case{"dir", false}, Case{"missing", false}}) {
    auto r = IsCurrent(t / "bin", t / c.dest);
    ASSERT_TRUE(r.ok()) << c.dest << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.dest;
  }
  WriteFile(t / "empty1", "");
  WriteFile(t / "empty2", "");
  // Two empty files are equal, so zero-length content is current.
  EXPECT_TRUE(*IsCurrent(t / "empty1", t / "empty2"));
  // Unlike a missing destination, a missing source binary is an error, reported with the stat call
  // and path.
  auto noBinary = IsCurrent(t / "nope", t / "same");
  ASSERT_FALSE(noBinary.ok());
  EXPECT_EQ(noBinary.error().message(), "stat " + (t / "nope") + ": no such file or directory");
}

// Renames through the real system call unless the test says otherwise.
struct ScriptedOps {
  // Counts every rename call, including ones that failFrename refuses.
  int renames = 0;
  // When set and returning true for a pair, the rename fails with a "text file busy" message and
  // the disk is left untouched.
  std::function<bool(const std::string& from, const std::string& to)> failRename;
  std::function<bool(const std::string& path)> failRemove;
  FileOps ops() {
    FileOps o;
    // The closures capture this, so the ScriptedOps must outlive every FileOps it hands out. Hooks
    // changed between calls take effect on the next operation.
    o.rename = [this](const std::string& from, const std::string& to) -> Error {
      renames++;
      if (failRename && failRename(from, to)) return Error(Sprintf("rename %s %s: text file busy", from, to));
      if (::rename(from.c_str(), to.c_str()) != 0) return Error("rename failed");
      return Error();
    };
    o.remove = [this](const std::string& path) -> Error {
      if (failRemove && failRemove(path)) return Error("busy");
      return RemoveIfExists(path);
    };
    return o;
  }
};

// The source is written with mode 0600, yet the placed launcher and the bin directory Place
// creates both end up 0755. Overwriting an existing launcher leaves no temporary file beside it.
TEST(Place, CopiesWithTheLauncherMode) {
  TempDir t;
  WriteFile(t / "new", "new bytes", 0600);
  ASSERT_FALSE(Place(t / "new", t / "bin/qiv"));
  EXPECT_EQ(qiv::testing::ReadFile(t / "bin/qiv"), "new bytes");
  EXPECT_EQ(ModeOf(t / "bin/qiv"), 0755u);
  EXPECT_EQ(ModeOf(t / "bin"), 0755u);
  WriteFile(t / "newer", "newer bytes");
  ASSERT_FALSE(Place(t / "newer", t / "bin/qiv"));
  EXPECT_EQ(qiv::testing::ReadFile(t / "bin/qiv"), "newer bytes");
  EXPECT_EQ(names(t / "bin"), std::vector<std::string>{"qiv"}) << "no temporary file is left";

  Error missing = Place(t / "nope", t / "bin/qiv");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.message(), "open " + (t / "nope") + ": no such file or directory");
}

TEST(Place, SidelinesALauncherThatCannotBeReplaced) {
  TempDir t;
  std::string dst = t / "bin/qiv";
  WriteFile(dst, "old");
  WriteFile(t / "new", "new");
  ScriptedOps s;
  // The running launcher refuses to be overwritten once; moving it works.
  bool refused = false;
  // Refuses only the first rename aimed at dst. Place must then move the old launcher aside to
  // ".old-1" and retry, and the retry succeeds.
  s.failRename = [&](const std::string&, const std::string& to) {
    if (to != dst || refused) return false;
    refused = true;
    return true;
  };
  ASSERT_FALSE(Place(t / "new", dst, s.ops()));
  EXPECT_EQ(qiv::testing::ReadFile(dst), "new");
  EXPECT_EQ(qiv::testing::ReadFile(dst + ".old-1"), "old");
  EXPECT_EQ(names(t / "bin"), (std::vector<std::string>{"qiv", "qiv.old-1"}));

  // Still running: the sideline cannot be deleted, so the next one is old-2.
  refused = false;
  // The ".old-1" sideline cannot be deleted, so Place skips that name and sidelines the current
  // launcher as ".old-2".
  s.failRemove = [&](const std::string& p) { return p == dst + ".old-1"; };
  WriteFile(t / "newer", "newer");
  ASSERT_FALSE(Place(t / "newer", dst, s.ops()));
  EXPECT_EQ(qiv::testing::ReadFile(dst), "newer");
  EXPECT_EQ(qiv::testing::ReadFile(dst + ".old-2"), "new");

  // Once nothing runs them, the next replacement deletes both.
  s.failRemove = nullptr;
  // refused is still true from the previous call, so this rename goes straight in. Place still
  // deletes the leftover ".old-1" and ".old-2", leaving only "qiv".
  ASSERT_FALSE(Place(t / "new", dst, s.ops()));
  EXPECT_EQ(names(t / "bin"), std::vector<std::string>{"qiv"});
}

TEST(Place, PutsTheOldLauncherBackWhenTheNewOneCannotGoIn) {
  TempDir t;
  std::string dst = t / "bin/qiv";
  WriteFile(dst, "old");
  WriteFile(t / "new", "new");
  ScriptedOps s;
  // Every rename onto dst fails except the one coming back from ".old-1". The new file never
  // lands, and the old launcher is restored from its sideline. The error names the hidden temp
  // file ".qiv.tmp-…" and dst.
  s.failRename = [&](const std::string& from, const std::string& to) { return to == dst && from != dst + ".old-1"; };
  Error err = Place(t / "new", dst, s.ops());
  ASSERT_TRUE(err);
  EXPECT_TRUE(HasPrefix(err.message(), "move " + (t / "bin/.qiv.tmp-"))) << err.message();
  EXPECT_TRUE(Contains(err.message(), " to " + dst + ": place " + dst + ": rename ")) << err.message();
  EXPECT_EQ(qiv::testing::ReadFile(dst), "old");
  EXPECT_EQ(names(t / "bin"), std::vector<std::string>{"qiv"}) << "old launcher restored, temp file gone";

  // Restoring fails too: both paths are named.
  s.failRename = [&](const std::string&, const std::string& to) { return to == dst; };
  // Now the restore is refused as well. The message reports both failures, and the old bytes stay
  // at ".old-1".
  err = Place(t / "new", dst, s.ops());
  ASSERT_TRUE(err);
  EXPECT_TRUE(Contains(err.message(), ": place " + dst + " failed (rename ")) << err.message();
  EXPECT_TRUE(Contains(err.message(), ") and " + dst + ".old-1 could not be restored: rename " + dst + ".old-1 " + dst))
      << err.message();
  EXPECT_EQ(qiv::testing::ReadFile(dst + ".old-1"), "old");
}

TEST(Place, NoFreeSidelineName) {
  TempDir t;
  std::string dst = t / "bin/qiv";
  WriteFile(dst, "old");
  WriteFile(t / "new", "new");
  // Fills ".old-1" through ".old-1000" with undeletable files. Place tries all 1000 names, gives
  // up, and leaves dst holding "old".
  for (int n = 1; n <= 1000; n++) WriteFile(dst + ".old-" + std::to_string(n), "");
  ScriptedOps s;
  s.failRemove = [](const std::string&) { return true; };
  s.failRename = [&](const std::string&, const std::string& to) { return to == dst; };
  Error err = Place(t / "new", dst, s.ops());
  ASSERT_TRUE(err);
  EXPECT_TRUE(HasSuffix(err.message(), ": no free sideline name beside " + dst + " after 1000 tries")) << err.message();
  EXPECT_EQ(qiv::testing::ReadFile(dst), "old");
}

class PlaceLauncherTest : public ::testing::Test {
 protected:
  PlaceLauncherTest() : layout(home::Layout::New(t / "home")) {}
  backup::Session session() { return backup::Session::New(layout.BackupRoot(), Now()); }
  // t is declared before layout, so the temp directory exists before the constructor builds the
  // layout inside it. Reordering these fields would use t before it is constructed.
  TempDir t;
  home::Layout layout;
};

// With nothing at the launcher path, no backup is made and the session directory is never created.
// Placing identical bytes again keeps the same inode, showing no copy happened. Placing different
// bytes saves the replaced launcher into that run's session.
TEST_F(PlaceLauncherTest, CopiesOnceAndBacksUpWhatItReplaces) {
  WriteFile(t / "release-1", "one");
  backup::Session s1 = session();
  std::string launcher;
  std::vector<SkipNote> skipped;
  ASSERT_FALSE(PlaceLauncher(layout, t / "release-1", s1, &launcher, &skipped));
  EXPECT_EQ(launcher, t / "home/.local/bin/qiv");
  EXPECT_EQ(qiv::testing::ReadFile(launcher), "one");
  EXPECT_FALSE(Exists(s1.Dir())) << "nothing was there to save";
  struct stat before;
  ASSERT_EQ(::stat(launcher.c_str(), &before), 0);

  backup::Session s2 = session();
  ASSERT_FALSE(PlaceLauncher(layout, t / "release-1", s2, &launcher, &skipped));
  struct stat after;
  ASSERT_EQ(::stat(launcher.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "the same bytes are not copied again";
  EXPECT_FALSE(Exists(s2.Dir()));

  WriteFile(t / "release-2", "two");
  backup::Session s3 = session();
  ASSERT_FALSE(PlaceLauncher(layout, t / "release-2", s3, &launcher, &skipped));
  EXPECT_EQ(qiv::testing::ReadFile(launcher), "two");
  // Reads the backed-up copy through the destination path the session reports for the launcher.
  EXPECT_EQ(qiv::testing::ReadFile(s3.Save(launcher).dest), "one") << "the replaced launcher is in the session";
  EXPECT_TRUE(skipped.empty());
}

// The launcher is given as its own path and, in a second pass, through a symlink. Both resolve to
// the installed file, so it is left untouched with a skip note and no backup. An empty binary path
// is an error, and launcher stays empty.
TEST_F(PlaceLauncherTest, RunningFromTheLauncherLeavesItAlone) {
  WriteFile(t / "home/.local/bin/qiv", "installed", 0755);
  ASSERT_EQ(::symlink((t / "home/.local/bin/qiv").c_str(), (t / "via-link").c_str()), 0);
  for (std::string binary : {t / "home/.local/bin/qiv", t / "via-link"}) {
    backup::Session s = session();
    std::string launcher;
    std::vector<SkipNote> skipped;
    ASSERT_FALSE(PlaceLauncher(layout, binary, s, &launcher, &skipped));
    EXPECT_EQ(launcher, t / "home/.local/bin/qiv");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0], (SkipNote{t / "home/.local/bin/qiv",
                                    "the launcher is the very binary running this command, so it is left alone rather "
                                    "than copied over itself"}));
    EXPECT_FALSE(Exists(s.Dir()));
  }
  backup::Session s = session();
  std::string launcher;
  std::vector<SkipNote> skipped;
  Error none = PlaceLauncher(layout, "", s, &launcher, &skipped);
  ASSERT_TRUE(none);
  EXPECT_EQ(none.message(), "no binary was given to place as the launcher");
  EXPECT_TRUE(launcher.empty());
}

TEST(WinPath, AddAndRemove) {
  struct Case {
    bool add;
    std::string current, dir, want;
    bool changed;
  };
  // Each case gives the current PATH, the directory, the expected value, and whether it changed.
  const std::string d = "C:\\Users\\dev\\.local\\bin";
  // Matching ignores letter case, trailing backslashes and spaces around entries. Add prepends, so
  // "A;B" becomes d + ";A;B", while a blank or empty PATH becomes just d. Remove drops every
  // matching entry but keeps empty ones: "A;d;;B;c:\…\\\\" becomes "A;;B".
  const Case cases[] = {
      {true, "c:\\users\\dev\\.local\\bin\\", d, "c:\\users\\dev\\.local\\bin\\", false},
      {true, "A; C:\\USERS\\dev\\.local\\bin  ;B", d, "A; C:\\USERS\\dev\\.local\\bin  ;B", false},
      {true, "", d, d, true},
      {true, "  ", d, d, true},
      {true, "A;B", d, d + ";A;B", true},
      {true, "A;B", "", "A;B", false},
      {false, "A;" + d + ";;B;c:\\users\\dev\\.local\\bin\\\\", d, "A;;B", true},
      {false, "A;;B", d, "A;;B", false},
      {false, "", d, "", false},
      {false, d, d, "", true},
  };
  for (const Case& c : cases) {
    winpath::Edit e = c.add ? winpath::Add(c.current, c.dir) : winpath::Remove(c.current, c.dir);
    EXPECT_EQ(e.value, c.want) << c.current;
    EXPECT_EQ(e.changed, c.changed) << c.current;
  }
}

class UserPath : public ::testing::Test {
 protected:
  UserPath() : layout(home::Layout::New(t / "home")), dir(t / "home/.local/bin") {}
  UserPathIO io() {
    UserPathIO p;
    // value stands in for the stored user PATH. readFails and writeFails make the closures return
    // an error without touching value, and writes counts successful writes.
    p.read = [this]() -> Result<std::string> {
      if (readFails) return Error("powershell: access denied");
      return value;
    };
    p.write = [this](const std::string& v) -> Error {
      if (writeFails) return Error("powershell: access denied");
      value = v;
      writes++;
      return Error();
    };
    return p;
  }
  TempDir t;
  home::Layout layout;
  std::string dir;
  std::string value = "C:\\Windows";
  bool readFails = false, writeFails = false;
  int writes = 0;
};

TEST_F(UserPath, WithoutAWriterOnlyNotesTheLineToAdd) {
  std::string added;
  std::vector<SkipNote> skipped;
  // Without a writer, a PATH already holding the directory, even with a trailing slash, records
  // nothing. Otherwise a single note gives the export line to run. Nothing is written and no
  // marker file is made.
  EnsureUserPathHasBinDir(layout, {}, "/usr/bin:" + dir + "/:/bin", &added, &skipped);
  EXPECT_TRUE(skipped.empty()) << "already on PATH";
  EnsureUserPathHasBinDir(layout, {}, "/usr/bin:/bin", &added, &skipped);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].path, dir);
  EXPECT_TRUE(HasSuffix(skipped[0].reason, "open a new terminal: export PATH=\"" + dir + ":$PATH\""))
      << skipped[0].reason;
  EXPECT_TRUE(added.empty());
  EXPECT_FALSE(Exists(layout.WinPathBackup()));

  home::Layout odd = home::Layout::New(t / "it's home");
  std::vector<SkipNote> oddSkips;
  EnsureUserPathHasBinDir(odd, {}, "/usr/bin", &added, &oddSkips);
  ASSERT_EQ(oddSkips.size(), 1u);
  // The apostrophe in the home path is written as '\'' inside single quotes, so the suggested
  // export line stays valid shell.
  EXPECT_TRUE(HasSuffix(oddSkips[0].reason, "export PATH='" + t.path() + "/it'\\''s home/.local/bin:'\"$PATH\""))
      << oddSkips[0].reason;

  std::string removed;
  RemoveUserPathBinDir(layout, {}, &removed, &skipped);
  EXPECT_TRUE(removed.empty());
}

// The WinPathBackup file is the marker that this code added the entry. When the user added it
// themselves, nothing is written, no marker is made, and removal leaves it in place. When the code
// adds it, the previous PATH is saved with mode 0600, and removal restores it and deletes the
// marker.
TEST_F(UserPath, AddsFirstAndRemovesOnlyWhatItAdded) {
  std::string added, removed;
  std::vector<SkipNote> skipped;
  // The user put it there: no marker, so uninstall leaves it.
  value = "C:\\Windows;" + dir;
  EnsureUserPathHasBinDir(layout, io(), "", &added, &skipped);
  EXPECT_EQ(writes, 0);
  EXPECT_FALSE(Exists(layout.WinPathBackup()));
  RemoveUserPathBinDir(layout, io(), &removed, &skipped);
  EXPECT_EQ(value, "C:\\Windows;" + dir);

  value = "C:\\Windows";
  EnsureUserPathHasBinDir(layout, io(), "", &added, &skipped);
  EXPECT_EQ(value, dir + ";C:\\Windows");
  EXPECT_EQ(added, dir);
  EXPECT_EQ(qiv::testing::ReadFile(layout.WinPathBackup()), "C:\\Windows");
  EXPECT_EQ(ModeOf(layout.WinPathBackup()), 0600u);

  RemoveUserPathBinDir(layout, io(), &removed, &skipped);
  EXPECT_EQ(value, "C:\\Windows");
  EXPECT_EQ(removed, dir);
  EXPECT_FALSE(Exists(layout.WinPathBackup()));
  EXPECT_TRUE(skipped.empty());
}

TEST_F(UserPath, FailuresLeaveThePathAsItWas) {
  std::string added, removed;
  std::vector<SkipNote> skipped;
  readFails = true;
  // Read and write failures each add one note naming the directory and the error. value stays
  // "C:\\Windows" and added stays empty.
  EnsureUserPathHasBinDir(layout, io(), "", &added, &skipped);
  readFails = false;
  writeFails = true;
  EnsureUserPathHasBinDir(layout, io(), "", &added, &skipped);
  EXPECT_EQ(value, "C:\\Windows");
  EXPECT_TRUE(added.empty());
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0],
            (SkipNote{dir, "could not read the user PATH to add this directory: powershell: access denied"}));
  EXPECT_EQ(skipped[1], (SkipNote{dir, "could not write the user PATH: powershell: access denied"}));

  // A marker with a failing write is kept for the next try.
  skipped.clear();
  WriteFile(layout.WinPathBackup(), "C:\\Windows", 0600);
  value = dir + ";C:\\Windows";
  // The write fails, so the marker is kept for a later attempt. A failed read on the next removal
  // also keeps it and leaves removed empty.
  RemoveUserPathBinDir(layout, io(), &removed, &skipped);
  EXPECT_TRUE(Exists(layout.WinPathBackup()));
  EXPECT_EQ(skipped, (std::vector<SkipNote>{{dir, "could not write the user PATH: powershell: access denied"}}));
  writeFails = false;
  readFails = true;
  skipped.clear();
  RemoveUserPathBinDir(layout, io(), &removed, &skipped);
  EXPECT_EQ(skipped, (std::vector<SkipNote>{
                         {dir, "could not read the user PATH to remove this directory: powershell: access denied"}}));
  EXPECT_TRUE(Exists(layout.WinPathBackup()));
  EXPECT_TRUE(removed.empty());

  // Something in the way of the marker's folder: the PATH is not touched.
  TempDir other;
  home::Layout blocked = home::Layout::New(other / "home");
  // A file sits where the marker's ".local" folder would go. The marker cannot be prepared, so the
  // PATH is never written.
  WriteFile(other / "home/.local", "a file where the folder should be");
  readFails = false;
  value = "C:\\Windows";
  skipped.clear();
  EnsureUserPathHasBinDir(blocked, io(), "", &added, &skipped);
  EXPECT_EQ(value, "C:\\Windows");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_TRUE(HasPrefix(skipped[0].reason, "could not prepare to save the current PATH, so it was left unchanged: "))
      << skipped[0].reason;
}

}  // namespace
}  // namespace qiv::install::launcher
