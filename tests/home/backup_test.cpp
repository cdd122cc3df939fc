/*
 * Tests the backup session that copies a config file aside before a command changes it, so that a
 * later restore can put the old bytes back. Each test builds a session under a temporary root at a
 * fixed instant. It then calls Save on sources in different states: present, missing, a directory,
 * a symlink, clashing tags, a copy cut short, or a copy already on disk. It checks where each copy
 * lands, its bytes and mode, and what Restore does with the result. InstallSession and
 * UninstallSession return a Result and can fail. Session::New is used directly where no failure is
 * expected.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/files.h"
#include "home/backup.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::ModeOf;
using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

class Backup : public ::testing::Test {
 protected:
  TempDir t;
  // Session folders sit under this root and are named after local time to the second; dirFor
  // rebuilds the expected name.
  std::string root = t / ".qiv-backups";
  TimePoint now = FromUnixSeconds(1700000000);
  // dirFor(plus) names the folder for `now` shifted by `plus` seconds, so dirFor(1) is the name a
  // session takes when second 0 is already used.
  std::string dirFor(int plus) {
    return JoinPath(root, FormatLocal(now + std::chrono::seconds(plus), "%Y%m%d-%H%M%S"));
  }
};

TEST_F(Backup, SavesOnceWithModeAndTag) {
  std::string src = t / ".claude/settings.json";
  WriteFile(src, "v1", 0640);
  // A 077 umask would strip group bits from anything created with default permissions. The checks
  // below show the copy keeps the source's 0640 and the folder is 0700 whatever the umask. The
  // umask is restored straight after Save.
  mode_t old = ::umask(077);
  auto s = backup::InstallSession(root, now);
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(Exists(s->Dir())) << "no folder until the first copy";
  auto r = s->Save(src);
  ::umask(old);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_TRUE(r.saved);
  // The tag is the source's parent folder without its leading dot, a dash, then the file name:
  // ".claude/settings.json" gives "claude-settings.json".
  EXPECT_EQ(r.dest, dirFor(0) + "/claude-settings.json");
  EXPECT_EQ(ReadFile(r.dest), "v1");
  EXPECT_EQ(ModeOf(r.dest), 0640u);
  EXPECT_EQ(ModeOf(s->Dir()), 0700u);
  WriteFile(src, "v2");
  // A source saved once in this session returns the same dest, and the copy is not taken again.
  auto again = s->Save(src);
  EXPECT_EQ(again.dest, r.dest);
  EXPECT_EQ(ReadFile(r.dest), "v1") << "the first copy holds the state before the command";
}

TEST_F(Backup, ACopyCutShortLeavesNoBackupUnderItsName) {
  // The file-size limit stops the copy for root too: no partial copy may
  // sit under the name a later restore would trust.
  std::string src = t / ".claude/settings.json";
  WriteFile(src, std::string(8192, 's'));
  auto s = backup::InstallSession(root, now);
  ASSERT_TRUE(s.ok());
  backup::SaveResult r;
  // Save runs inside WithFileSizeLimit, so a write past 1024 bytes fails with EFBIG partway
  // through the 8192-byte copy.
  qiv::testing::WithFileSizeLimit(1024, [&] { r = s->Save(src); });
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.errnum(), EFBIG) << r.err.message();
  EXPECT_FALSE(r.saved);
  auto names = ListDir(s->Dir());
  ASSERT_TRUE(names.ok());
  // The folder exists but is empty, so the partial copy was removed rather than left under its
  // tag.
  EXPECT_TRUE(names->empty());
  // The next attempt copies it whole.
  r = s->Save(src);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(ReadFile(r.dest), std::string(8192, 's'));
}

TEST_F(Backup, MissingSourceStaysMissingForUndo) {
  auto s = backup::Session::New(root, now);
  std::string src = t / ".codex/config.toml";
  // A missing source is no error: nothing is copied and dest stays empty, which Restore later
  // reads as "did not exist".
  auto r = s.Save(src);
  EXPECT_FALSE(r.err);
  EXPECT_FALSE(r.saved);
  EXPECT_EQ(r.dest, "");
  WriteFile(src, "written by us");
  // The session remembers the source was missing at the first Save. A later Save does not copy the
  // file the command created.
  auto r2 = s.Save(src);
  EXPECT_FALSE(r2.saved);
  EXPECT_FALSE(Exists(s.Dir()));
  // Restore given a result that saved nothing deletes the source, returning to the state of no
  // file at all.
  EXPECT_FALSE(backup::Restore(src, r2));
  EXPECT_FALSE(Exists(src)) << "undo deletes what the command created";
}

TEST_F(Backup, RestorePutsTheSavedBytesBack) {
  std::string src = t / ".codex/config.toml";
  WriteFile(src, "before", 0600);
  auto s = backup::Session::New(root, now);
  auto r = s.Save(src);
  WriteFile(src, "broken", 0600);
  // Restore copies the saved bytes from r.dest back over the source.
  ASSERT_FALSE(backup::Restore(src, r));
  EXPECT_EQ(ReadFile(src), "before");
}

TEST_F(Backup, DirectoryIsRefused) {
  auto s = backup::Session::New(root, now);
  ASSERT_FALSE(MkdirAll(t / "d", 0755));
  auto r = s.Save(t / "d");
  // A directory is refused with an error that names the path and a mode string. No session folder
  // is created for it.
  EXPECT_EQ(r.err.message(), "backup: " + (t / "d") + " is not a regular file (d---------)");
  EXPECT_FALSE(Exists(s.Dir()));
}

TEST_F(Backup, ClashingTagsKeepEachCopy) {
  std::string a = t / ".claude/settings.json", b = t / "other/.claude/settings.json";
  WriteFile(a, "A");
  WriteFile(b, "B");
  auto s = backup::Session::New(root, now);
  // Both sources produce the tag "claude-settings.json", so the second copy gets a numbered suffix
  // instead of overwriting the first.
  auto ra = s.Save(a), rb = s.Save(b);
  ASSERT_FALSE(ra.err);
  ASSERT_FALSE(rb.err);
  EXPECT_NE(ra.dest, rb.dest);
  EXPECT_EQ(ReadFile(ra.dest), "A");
  EXPECT_EQ(ReadFile(rb.dest), "B");
  // The session maps each source to its own dest, so saving b again returns its suffixed name and
  // not the unsuffixed one.
  EXPECT_EQ(s.Save(b).dest, rb.dest);
  EXPECT_EQ(BaseName(rb.dest), "claude-settings-2.json");
}

TEST_F(Backup, HomeFileTagAndLinkFollowed) {
  std::string state = t / ".claude.json";
  WriteFile(t / "real.json", "S");
  ASSERT_EQ(::symlink("real.json", state.c_str()), 0);
  auto s = backup::Session::New(root, now);
  auto r = s.Save(state);
  ASSERT_FALSE(r.err);
  // A file directly in the home folder has no dotted parent to use. Its tag is the home folder's
  // base name, a dash, then the file name. The symlink is followed, so the copy holds the target's
  // bytes.
  EXPECT_EQ(BaseName(r.dest), BaseName(t.path()) + "-.claude.json");
  EXPECT_EQ(ReadFile(r.dest), "S");
}

TEST_F(Backup, SessionNamesSkipOccupiedSecondsUpTo120) {
  ASSERT_FALSE(MkdirAll(dirFor(0), 0700));
  auto s = backup::InstallSession(root, now);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Dir(), dirFor(1));
  // With second 0 taken and 1 through 119 added, all 120 candidate names are in use, so the search
  // fails rather than reusing a folder.
  for (int i = 1; i < 120; i++) ASSERT_FALSE(MkdirAll(dirFor(i), 0700));
  auto full = backup::UninstallSession(root, now);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().message(), "cannot find a free backup session directory under " + root +
                                        " — stopping so an older backup is not overwritten");
}

TEST_F(Backup, ExistingCopyOfAnotherRunIsNeverOverwritten) {
  std::string src = t / ".claude/settings.json";
  WriteFile(src, "now");
  auto s = backup::Session::New(root, now);
  // Session::New does not create the folder; WriteFile creates it here, which puts a copy from an
  // earlier run at the expected name.
  WriteFile(s.Dir() + "/claude-settings.json", "earlier run");
  auto r = s.Save(src);
  EXPECT_TRUE(r.saved);
  // An existing file at the dest counts as the backup and is left as it was.
  EXPECT_EQ(ReadFile(r.dest), "earlier run");
}

}  // namespace
}  // namespace qiv
