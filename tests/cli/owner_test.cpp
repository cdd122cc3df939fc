// Root running `qiv install` on another user's home (sudo, a provisioning
// script): everything the run leaves there belongs to that home's owner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/testing.h"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using qiv::testing::Output;
using qiv::testing::QivCall;
using qiv::testing::TempDir;

TEST(HomeOwner, RootInstallingIntoAUsersHomeLeavesEverythingTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a home for another uid";
  constexpr uid_t kUid = 54321;
  constexpr gid_t kGid = 54322;
  TempDir t;
  // The user reaches their home through the test's folder.
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  const std::string home = t / "home";
  fs::create_directories(home);
  ASSERT_EQ(::chown(home.c_str(), kUid, kGid), 0);
  QivCall call;
  call.args = {"install", "--wire-only"};
  call.env["HOME"] = home;
  call.env["PATH"] = "/usr/bin:/bin";
  call.dir = home;
  Output o = qiv::testing::RunQiv(call);
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  int seen = 0;
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st;
    ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUid) << it->path();
    EXPECT_EQ(st.st_gid, kGid) << it->path();
    seen++;
  }
  EXPECT_GT(seen, 5);
  EXPECT_TRUE(fs::exists(home + "/.claude/settings.json"));

  // Uninstall as root writes the host files back without qiv's entries: they
  // stay the user's too.
  call.args = {"uninstall", "--yes"};
  o = qiv::testing::RunQiv(call);
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st;
    ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUid) << "after uninstall: " << it->path();
  }
}

}  // namespace
}  // namespace qiv
