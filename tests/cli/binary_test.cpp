// Properties of the built executable itself: that it is one static
// executable, how the build stamps its version.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::TempDir;

// The program headers of an ELF file: whether it asks for a loader
// (PT_INTERP) and whether it has a dynamic section (PT_DYNAMIC).
struct ElfKind {
  bool elf64 = false;
  bool interp = false;
  bool dynamic = false;
  uint16_t type = 0;  // ET_EXEC or ET_DYN
};

ElfKind readElf(const std::string& bytes) {
  ElfKind k;
  if (bytes.size() < sizeof(Elf64_Ehdr) ||
      bytes.compare(0, 4,
                    "\x7f"
                    "ELF") != 0 ||
      bytes[EI_CLASS] != ELFCLASS64)
    return k;
  Elf64_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  k.elf64 = true;
  k.type = eh.e_type;
  for (size_t i = 0; i < eh.e_phnum; i++) {
    size_t off = eh.e_phoff + i * eh.e_phentsize;
    if (off + sizeof(Elf64_Phdr) > bytes.size()) break;
    Elf64_Phdr ph;
    std::memcpy(&ph, bytes.data() + off, sizeof ph);
    k.interp = k.interp || ph.p_type == PT_INTERP;
    k.dynamic = k.dynamic || ph.p_type == PT_DYNAMIC;
  }
  return k;
}

// What ships must start on any Linux of its processor, whatever C library
// (if any) the system has: no loader, no shared object, no relocation.
TEST(Binary, IsOneStaticExecutable) {
#ifdef QIV_SANITIZED
  GTEST_SKIP() << "sanitizer builds link their runtimes dynamically";
#endif
  auto bytes = ReadFile(qiv::testing::QivBinary());
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  ElfKind k = readElf(*bytes);
  ASSERT_TRUE(k.elf64) << "not a 64-bit ELF file";
  EXPECT_EQ(k.type, ET_EXEC) << "a position-independent executable relocates itself at every start";
  EXPECT_FALSE(k.interp) << "the executable names a dynamic loader";
  EXPECT_FALSE(k.dynamic) << "the executable has a dynamic section";
  // The same verdict from the system's own tool, when it is there.
  if (LookPath("ldd").ok()) {
    RunSpec s;
    s.argv = {"ldd", qiv::testing::QivBinary()};
    RunResult r = RunProcess(s);
    EXPECT_NE((r.out + r.err).find("not a dynamic executable"), std::string::npos) << r.out << r.err;
  }
}

// The check above is only as good as its reader: a dynamically linked
// executable (the test program itself) must read as one.
TEST(Binary, ElfReaderSeesADynamicExecutable) {
  auto bytes = ReadFile("/proc/self/exe");
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  ElfKind k = readElf(*bytes);
  ASSERT_TRUE(k.elf64);
#ifndef QIV_SANITIZED
  EXPECT_TRUE(k.interp);
  EXPECT_TRUE(k.dynamic);
#endif
  EXPECT_FALSE(readElf("#!/bin/sh\n").elf64);
}

// The static link must not take back what makes the executable portable: a
// call that loads shared objects at run time (dlopen, NSS behind getpwuid*
// and getaddrinfo). The C library marks those calls, the link treats the
// marks as errors, and the linker must be one that honours them.
TEST(Binary, TheLinkRefusesCallsThatLoadSharedObjects) {
#ifdef QIV_SANITIZED
  GTEST_SKIP() << "sanitizer builds are not static";
#endif
  RunSpec cmds;
  cmds.argv = {"ninja", "-C", QIV_BUILD_DIR, "-t", "commands", "qiv"};
  RunResult r = RunProcess(cmds);
  if (!r.started) GTEST_SKIP() << "ninja is not on PATH";
  ASSERT_TRUE(r.ok()) << r.err;
  std::string link;
  for (std::string_view line : Split(r.out, "\n"))
    if (Contains(line, " -o qiv ")) link = std::string(line);
  ASSERT_FALSE(link.empty()) << r.out;
  EXPECT_TRUE(Contains(link, " -static ")) << link;
  EXPECT_TRUE(Contains(link, "-Wl,--fatal-warnings")) << link;
  EXPECT_FALSE(Contains(link, "lld")) << "lld drops the C library's link warnings: " << link;

  // The same options refuse each call; without them the probe links.
  TempDir t;
  struct Probe {
    const char* name;
    const char* code;
  } probes[] = {
      {"dlopen", "#include <dlfcn.h>\nint main() { return dlopen(\"x\", 0) != 0; }\n"},
      {"getpwuid", "#include <pwd.h>\n#include <unistd.h>\nint main() { return getpwuid(getuid()) != 0; }\n"},
      {"getpwuid_r",
       "#include <pwd.h>\n#include <unistd.h>\nint main() { passwd p, *o; char b[64];\n"
       "  return getpwuid_r(getuid(), &p, b, sizeof b, &o); }\n"},
      {"getaddrinfo", "#include <netdb.h>\nint main() { addrinfo* a; return getaddrinfo(\"x\", 0, 0, &a); }\n"},
  };
  for (const Probe& p : probes) {
    std::string src = t / (std::string(p.name) + ".cpp");
    qiv::testing::WriteFile(src, p.code);
    RunSpec c;
    c.argv = {"c++", "-static", "-Wl,--fatal-warnings", src, "-o", t / p.name};
    RunResult refused = RunProcess(c);
    EXPECT_FALSE(refused.ok()) << p.name << " linked statically without complaint";
    EXPECT_TRUE(Contains(refused.err, "statically linked")) << p.name << ": " << refused.err;
    c.argv = {"c++", "-static", src, "-o", t / p.name};
    EXPECT_TRUE(RunProcess(c).ok()) << p.name << ": the probe itself does not build";
  }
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
