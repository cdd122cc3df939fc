// Properties of the built executable itself: what it links against, how the
// build stamps its version.
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::TempDir;

TEST(Binary, DynamicDependenciesAreGlibcAlone) {
#ifdef QIV_SANITIZED
  GTEST_SKIP() << "sanitizer builds link their runtimes";
#endif
  RunSpec s;
  s.argv = {"ldd", qiv::testing::QivBinary()};
  RunResult r = RunProcess(s);
  ASSERT_TRUE(r.ok()) << r.err;
  const char* glibc[] = {"linux-vdso.so",   "libc.so.6",  "libm.so.6", "ld-linux-x86-64.so.2",
                         "libpthread.so.0", "libdl.so.2", "librt.so.1"};
  size_t libs = 0;
  for (auto line : Split(r.out, "\n")) {
    auto f = Fields(line);
    if (f.empty()) continue;
    std::string name(BaseName(f[0]));
    bool ok = false;
    for (const char* g : glibc) ok = ok || HasPrefix(name, g);
    EXPECT_TRUE(ok) << "unexpected dynamic dependency: " << line;
    // libm is one more library loaded at every hook and status-line start;
    // nothing the program does needs it (std::to_chars on doubles drags it in).
    EXPECT_FALSE(HasPrefix(name, "libm.so")) << "libm came back: " << line;
    libs++;
  }
  EXPECT_GT(libs, 0u);
}

// Runs the stamping step of the build against a source tree and returns the
// record it writes.
std::string stamp(const std::string& src, const std::string& tag = "") {
  TempDir out;
  RunSpec s;
  s.argv = {"cmake",
            "-DSRC=" + src,
            "-DOUT=" + (out / "v.cpp"),
            "-DTAG=" + tag,
            "-DBASE_URL=",
            "-P",
            std::string(QIV_SOURCE_DIR) + "/cmake/stamp_version.cmake"};
  RunResult r = RunProcess(s);
  EXPECT_TRUE(r.ok()) << r.err;
  return qiv::testing::ReadFile(out / "v.cpp");
}

std::string git(const std::string& dir, std::vector<std::string> args) {
  RunSpec s;
  s.argv = {"git", "-C", dir, "-c", "user.name=t", "-c", "user.email=t@e.invalid", "-c", "commit.gpgsign=false"};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  RunResult r = RunProcess(s);
  EXPECT_TRUE(r.ok()) << r.err;
  return std::string(TrimSpace(r.out));
}

TEST(VersionStamp, TagRevisionModifiedAndOutsideGit) {
  TempDir repo;
  qiv::testing::WriteFile(repo / "a.txt", "a");
  git(repo.path(), {"init", "-q"});
  git(repo.path(), {"add", "a.txt"});
  git(repo.path(), {"commit", "-qm", "first"});
  std::string rev = git(repo.path(), {"rev-parse", "HEAD"});
  EXPECT_NE(stamp(repo.path()).find("{true, \"\", \"" + rev + "\", false, \"\"}"), std::string::npos);
  qiv::testing::WriteFile(repo / "a.txt", "changed");
  EXPECT_NE(stamp(repo.path()).find("{true, \"\", \"" + rev + "\", true, \"\"}"), std::string::npos);
  EXPECT_NE(stamp(repo.path(), "v1.2.3").find("{true, \"v1.2.3\", \"" + rev + "\", true, \"\"}"), std::string::npos);

  TempDir plain;  // a tree that is not a repository of its own
  ASSERT_FALSE(MkdirAll(repo / "sub", 0755));
  EXPECT_NE(stamp(plain.path()).find("{true, \"\", \"\", false, \"\"}"), std::string::npos);
  EXPECT_NE(stamp(repo / "sub").find("{true, \"\", \"\", false, \"\"}"), std::string::npos)
      << "a folder inside another repository was still built outside its own git";
}

}  // namespace
}  // namespace qiv
