#include "store/rundir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "base/files.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::store {
namespace {

// The home id (a digest of the home's path) in the folder's name lets the
// next run for that home find what a killed run left, even one killed before
// it wrote anything inside.
constexpr std::string_view kRunPrefix = "qiv-install-";
constexpr std::string_view kRunHomeNote = ".qiv-home";

std::string runDirPrefix(const std::string& home) {
  return std::string(kRunPrefix) + Sha256Hex(home).substr(0, 16) + "-";
}

}  // namespace

std::string SystemTempDir() {
  const char* t = ::getenv("TMPDIR");
  return t && *t ? std::string(t) : std::string("/tmp");
}

void RemoveRunDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

Result<std::string> MakeRunDir(const std::string& parent, const std::string& home) {
  std::string dir = JoinPath(parent, runDirPrefix(home) + RandomHex(8));
  if (::mkdir(dir.c_str(), 0700) != 0) return Errorf("create a temp directory: %w", Error::Path("mkdir", dir, errno));
  if (Error e = CreateExclusive(JoinPath(dir, kRunHomeNote), home, 0600)) {
    RemoveRunDir(dir);
    return Errorf("create a temp directory: %w", e);
  }
  return dir;
}

void CleanStaleRunDirs(const std::string& parent, const std::string& home) {
  auto names = ListDir(parent);
  if (!names.ok()) return;
  const std::string ours = runDirPrefix(home);
  for (const auto& n : *names) {
    if (!HasPrefix(n, kRunPrefix)) continue;
    std::string dir = JoinPath(parent, n);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    auto note = ReadFile(JoinPath(dir, kRunHomeNote));
    if (note.ok() ? *note == home : HasPrefix(n, ours)) RemoveRunDir(dir);
  }
}

}  // namespace qiv::store
