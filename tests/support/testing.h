// Test helpers: temporary folders that clean up after themselves, small file
// helpers, and running the built qiv binary as a user would.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qiv::testing {

// A fresh folder under the system temp dir, removed with everything in it
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() joined with rel.
  std::string operator/(const std::string& rel) const;

 private:
  std::string path_;
};

// Writes a file, creating missing folders; fails the test on error.
void WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644);
// Reads a whole file; fails the test on error.
std::string ReadFile(const std::string& path);
// Every file under root (folder links followed) with its content: two equal
// snapshots prove a call changed nothing there.
std::map<std::string, std::string> FileSnapshot(const std::string& root);
// Everything under root as it lies, keyed by the path relative to root:
// regular files with their bytes, links (never followed) as "-> target",
// and with withFolders every folder as "dir".
std::map<std::string, std::string> TreeSnapshot(const std::string& root, bool withFolders = false);
// Permission bits of path (links not followed).
mode_t ModeOf(const std::string& path);

// Runs fn with the file-size limit at `bytes` and SIGXFSZ ignored, so any
// write past it fails with EFBIG whatever the privileges (CI runs as root,
// which read-only modes do not stop); both are restored afterwards.
void WithFileSizeLimit(size_t bytes, const std::function<void()>& fn);

struct Output {
  std::string out, err;
  int code = -1;
};

struct QivCall {
  std::vector<std::string> args;
  std::string stdinData;
  std::map<std::string, std::string> env;  // added to (or replacing) the test's environment; "" values are kept
  std::vector<std::string> unset;          // removed from the environment
  std::string dir;                         // working folder
  int timeoutSeconds = 60;
  std::string binary;  // empty: the built executable
};

// Runs the built qiv executable.
Output RunQiv(const QivCall& call);
// Shorthand: args only, HOME set to `home` when it is not empty.
Output RunQiv(std::vector<std::string> args, const std::string& home = "", const std::string& stdinData = "");

// Path of the built executable.
std::string QivBinary();

}  // namespace qiv::testing
