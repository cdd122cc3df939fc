/*
 * Backs the test helpers with the platform and qiv's base library. TempDir is made by mkdtemp and
 * removed by two nftw passes, the file helpers turn base errors into gtest failures, and RunQiv
 * starts the built binary through env -i with a rebuilt environment.
 */
#include "support/testing.h"

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "base/files.h"
#include "base/process.h"

extern char** environ;

namespace qiv::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp fills in the XXXXXX of the buffer in
  // place, so tmpl ends up holding the created path.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qiv-test-XXXXXX";
  char* p = ::mkdtemp(tmpl.data());
  if (!p) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

// The removal pass is depth-first, so a folder is emptied before remove is called on it; FTW_PHYS
// keeps both passes off symbolic links, which are removed as links.
TempDir::~TempDir() {
  // Make every folder writable first so read-only fixtures can be removed.
  ::nftw(
      path_.c_str(),
      [](const char* p, const struct stat* st, int type, struct FTW*) {
        // Keeps the folder's own bits and adds owner read, write and search.
        if (type == FTW_D) ::chmod(p, (st->st_mode & 07777) | 0700);
        return 0;
      },
      32, FTW_PHYS);
  ::nftw(
      path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 32,
      FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::operator/(const std::string& rel) const { return qiv::JoinPath(path_, rel); }

void WriteFile(const std::string& path, const std::string& data, mode_t mode) {
  // ASSERT_* returns from this void function at the first failure, so later steps are skipped.
  ASSERT_FALSE(qiv::MkdirAll(qiv::DirName(path), 0755)) << path;
  ::unlink(path.c_str());
  // The unlink above makes open create a new file rather than write through an existing file or
  // link; open's mode is cut by the umask, hence the fchmod.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::fchmod(fd, mode);
  ::close(fd);
}

std::string ReadFile(const std::string& path) {
  auto r = qiv::ReadFile(path);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : std::string();
}

std::map<std::string, std::string> FileSnapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  // A std::function so the lambda can call itself; keys are full paths, and a folder that cannot
  // be listed is skipped without a failure.
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    auto names = ListDir(dir);
    if (!names.ok()) return;
    for (const auto& n : *names) {
      std::string p = JoinPath(dir, n);
      if (IsDir(p))
        walk(p);
      else
        files[p] = ReadFile(p);
    }
  };
  walk(root);
  return files;
}

std::map<std::string, std::string> TreeSnapshot(const std::string& root, bool withFolders) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The error_code overloads keep bad entries from throwing; a root that cannot be opened gives an
  // empty map.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root, ec).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
      // Links are tested first because is_regular_file and is_directory follow them.
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      out[rel] = ReadFile(it->path().string());
    } else if (withFolders && it->is_directory()) {
      out[rel] = "dir";
    }
  }
  return out;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  // A missing path reads as 0, like a file with no permission bits.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string QivBinary() { return QIV_BINARY; }

Output RunQiv(const QivCall& call) {
  // The child's environment is built explicitly: the test's own, minus the
  // removed names, plus the additions.
  std::vector<std::string> env;
  // env -i empties the environment and then sets each NAME=value that follows, so this list is the
  // child's whole environment.
  std::vector<std::string> args = {"/usr/bin/env", "-i"};
  for (char** e = environ; e && *e; e++) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    // A name in call.env is dropped here and appended below, so its new value replaces the
    // inherited one.
    bool drop = call.env.count(key) > 0;
    for (const auto& u : call.unset) drop = drop || u == key;
    if (!drop) args.push_back(kv);
  }
  for (const auto& [k, v] : call.env) args.push_back(k + "=" + v);
  args.push_back(call.binary.empty() ? QivBinary() : call.binary);
  args.insert(args.end(), call.args.begin(), call.args.end());
  qiv::RunSpec spec;
  spec.argv = args;
  spec.stdinData = call.stdinData;
  spec.dir = call.dir;
  spec.timeout = qiv::Duration::Seconds(call.timeoutSeconds);
  qiv::RunResult r = qiv::RunProcess(spec);
  EXPECT_TRUE(r.started) << r.error.message();
  EXPECT_FALSE(r.timedOut) << "qiv did not finish in time";
  Output o;
  o.out = r.out;
  o.err = r.err;
  // A death by signal is reported as a shell does: SIGKILL, signal 9, gives 137.
  o.code = r.signal ? 128 + r.signal : r.exitCode;
  return o;
}

Output RunQiv(std::vector<std::string> args, const std::string& home, const std::string& stdinData) {
  QivCall c;
  c.args = std::move(args);
  c.stdinData = stdinData;
  if (!home.empty()) c.env["HOME"] = home;
  return RunQiv(c);
}

void WithFileSizeLimit(size_t bytes, const std::function<void()>& fn) {
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  // Only the soft limit changes, so the saved one can be put back after fn.
  lim.rlim_cur = bytes;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  fn();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
}

}  // namespace qiv::testing
