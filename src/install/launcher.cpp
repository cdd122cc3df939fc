/*
 * Puts the running executable at the fixed launcher path and manages the user-PATH entry for the
 * launcher's folder. PlaceLauncher decides by inode and then by bytes whether anything must
 * change, and saves the old launcher in the backup session before Place copies the binary to a
 * synced temporary beside the target and renames it in. When that rename fails, Place moves the
 * old file to a numbered .old-<n> sideline and puts it back if the new file still cannot go in.
 * EnsureUserPathHasBinDir and RemoveUserPathBinDir pair through a marker file: install writes the
 * marker just before it changes the user PATH, and uninstall edits the PATH only while the marker
 * exists.
 */
#include "install/launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::install::launcher {
namespace {

// IsCurrent reads both files in blocks of this size and compares them block by block, so memory
// stays fixed whatever the binary's size.
constexpr size_t kChunk = 64 * 1024;
// Random hex digits in the name earlier releases gave a launcher copy on its way in.
constexpr size_t kTempDigits = 16;

Error osError(int errnum) { return Error::Errno(ErrnoText(errnum), errnum); }

Error osRename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return Error::Errno(Sprintf("rename %s %s: %s", from, to, ErrnoText(errno)), errno);
  return Error();
}

Error osRemove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Error::Path("remove", path, errno);
  return Error();
}

// Fills buf from fd until it is full or the file ends.
Result<size_t> readChunk(int fd, char* buf, size_t n, const std::string& path) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Errorf("read %s: %w", path, osError(errno));
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// Puts tmp at dst, moving a dst that cannot be replaced in place aside.
Error replaceLauncher(const std::string& tmp, const std::string& dst, const FileOps& ops) {
  // Empty FileOps members fall back to the real rename(2) and unlink(2).
  auto rename = ops.rename ? ops.rename : osRename;
  auto remove = ops.remove ? ops.remove : osRemove;
  std::string dir = DirName(dst), sidePrefix = BaseName(dst) + ".old-";
  // Old sidelines go now if they can; one still running stays for a later run.
  if (auto names = ListDir(dir); names.ok()) {
    for (const std::string& n : *names) {
      // Failures are ignored on purpose: a sideline that cannot be removed yet is tried again on
      // the next placement.
      if (HasPrefix(n, sidePrefix)) (void)remove(JoinPath(dir, n));
    }
  }
  // Fast path: the rename replaced dst in place and no sideline is needed.
  if (!rename(tmp, dst)) return Error();
  std::string side;
  // Takes the first free .old-<n>; for example, with qiv.old-1 still held by a running process,
  // the new sideline is qiv.old-2.
  for (int n = 1; n <= 1000 && side.empty(); n++) {
    std::string candidate = dst + ".old-" + std::to_string(n);
    struct stat st;
    // lstat treats a dangling symlink as taken, so an existing name is never renamed over.
    if (::lstat(candidate.c_str(), &st) == 0) continue;
    // Only ENOENT proves a name free; any other lstat failure stops the search rather than risk
    // overwriting something.
    if (errno != ENOENT) return Errorf("check %s: %w", candidate, osError(errno));
    side = candidate;
  }
  if (side.empty()) return Errorf("no free sideline name beside %s after 1000 tries", dst);
  // If moving dst aside fails, dst is still in place and the temporary is left for Place to
  // unlink.
  if (Error err = rename(dst, side)) return Errorf("move %s aside: %w", dst, err);
  Error placing = rename(tmp, dst);
  if (!placing) return Error();
  // The new file could not go in, so the old launcher goes back to its name; only when that also
  // fails do both errors reach the caller.
  if (Error restoring = rename(side, dst)) {
    return Errorf("place %s failed (%v) and %s could not be restored: %w", dst, placing, side, restoring);
  }
  return Errorf("place %s: %w", dst, placing);
}

bool onPath(std::string_view processPath, const std::string& dir) {
  // Both sides go through CleanPath, so a PATH entry with a trailing slash or a "./" still matches
  // the launcher folder.
  std::string want = CleanPath(dir);
  for (std::string_view entry : Split(processPath, ":")) {
    if (!entry.empty() && CleanPath(entry) == want) return true;
  }
  return false;
}

// The shell-profile line that puts dir in front of $PATH, quoted so that
// any character of dir stays itself.
std::string exportLine(const std::string& dir) {
  // Plain when every character is one a double-quoted shell string leaves alone; for example
  // "/home/u/.local/bin" gives export PATH="/home/u/.local/bin:$PATH".
  bool plain = true;
  for (char c : dir) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
              c == '_' || c == '-' || c == '+' || c == '@' || c == '%' || c == ',';
    plain = plain && ok;
  }
  if (plain) return "export PATH=\"" + dir + ":$PATH\"";
  // Any other character, such as a space or "$", makes the folder and its colon go through
  // ShellSingleQuote, while "$PATH" stays in double quotes so it still expands.
  return "export PATH=" + ShellSingleQuote(dir + ":") + "\"$PATH\"";
}

}  // namespace

Result<bool> IsCurrent(const std::string& binary, const std::string& dest) {
  struct stat ds, bs;
  if (::stat(dest.c_str(), &ds) != 0) {
    if (errno == ENOENT) return false;
    return Errorf("stat %s: %w", dest, osError(errno));
  }
  // A directory or other non-regular file at dest counts as not current, so the caller goes on to
  // replace it.
  if (!S_ISREG(ds.st_mode)) return false;
  if (::stat(binary.c_str(), &bs) != 0) return Errorf("stat %s: %w", binary, osError(errno));
  // Sizes that differ decide the answer without reading either file.
  if (bs.st_size != ds.st_size) return false;
  Fd b{::open(binary.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!b.valid()) return Errorf("open %s: %w", binary, osError(errno));
  Fd d{::open(dest.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!d.valid()) return Errorf("open %s: %w", dest, osError(errno));
  std::string bb(kChunk, '\0'), db(kChunk, '\0');
  while (true) {
    auto nb = readChunk(b.get(), bb.data(), kChunk, binary);
    if (!nb.ok()) return nb.error();
    auto nd = readChunk(d.get(), db.data(), kChunk, dest);
    if (!nd.ok()) return nd.error();
    if (*nb != *nd || bb.compare(0, *nb, db, 0, *nd) != 0) return false;
    // Sizes were equal and every block matched, so a short block ends both files; a 100 KiB binary
    // is read as 65536 bytes and then 36864 bytes, and the second, shorter block returns true.
    if (*nb < kChunk) return true;
  }
}

void CleanStaleTemps(const std::string& launcherPath) {
  std::string dir = DirName(launcherPath), prefix = BaseName(launcherPath) + ".";
  (void)RemoveWriterTemps(dir, BaseName(launcherPath));
  // The names earlier releases gave a copy on its way in.
  auto names = ListDir(dir);
  if (!names.ok()) return;
  for (const auto& n : *names) {
    // A match is exactly the prefix, 16 digits and ".tmp"; for a launcher named qiv that is 4 + 16
    // + 4 = 24 characters.
    if (n.size() != prefix.size() + kTempDigits + 4 || !HasPrefix(n, prefix) || !HasSuffix(n, ".tmp")) continue;
    std::string hex = n.substr(prefix.size(), kTempDigits);
    if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    std::string p = JoinPath(dir, n);
    struct stat st;
    // Only regular files go; a directory or symlink that happens to match the name pattern stays.
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)RemoveIfExists(p);
  }
}

Error Place(const std::string& src, const std::string& dst, const FileOps& ops) {
  std::string dir = DirName(dst);
  // The launcher folder may not exist yet on a first install.
  if (Error err = MkdirAll(dir, 0755)) return Errorf("create %s: %w", dir, err);
  // Synced before it takes the launcher's name: after a power cut the hosts
  // find the old launcher or the new one, never an empty file that lets
  // every call through.
  auto tmp = CopyToTemp(src, dir, "." + BaseName(dst) + ".tmp-", 0755);
  if (!tmp.ok()) return tmp.error();
  Error err = replaceLauncher(*tmp, dst, ops);
  if (err) err = Errorf("move %s to %s: %w", *tmp, dst, err);
  // After a successful replacement the name is gone; otherwise this cleans up.
  ::unlink(tmp->c_str());
  // Syncing the folder only after success makes the rename itself survive a crash.
  if (!err) SyncDir(dir);
  return err;
}

Error PlaceLauncher(const home::Layout& layout, const std::string& binary, backup::Session& session,
                    std::string* launcher, std::vector<SkipNote>* skipped, const FileOps& ops) {
  std::string path = layout.Launcher();
  if (binary.empty()) return Error("no binary was given to place as the launcher");
  struct stat bs, ls;
  // Same device and inode means the binary running this command is the launcher; copying it would
  // replace the running file with itself.
  if (::stat(binary.c_str(), &bs) == 0 && ::stat(path.c_str(), &ls) == 0 && bs.st_dev == ls.st_dev &&
      bs.st_ino == ls.st_ino) {
    skipped->push_back({path,
                        "the launcher is the very binary running this command, so it is left alone rather "
                        "than copied over itself"});
  } else {
    auto current = IsCurrent(binary, path);
    if (!current.ok()) return current.error();
    // When the bytes already match, nothing is saved or written, so a repeated install leaves the
    // launcher and the backup session untouched.
    if (!*current) {
      // The old launcher is saved before it is replaced so the session can restore it; a failed
      // save stops the step before anything is written.
      backup::SaveResult saved = session.Save(path);
      if (saved.err) return saved.err;
      if (Error err = Place(binary, path, ops)) return err;
    }
  }
  *launcher = path;
  return Error();
}

std::string ProfileLine(const std::string& dir) { return exportLine(dir); }

void EnsureUserPathHasBinDir(const home::Layout& layout, const UserPathIO& io, std::string_view processPath,
                             std::string* added, std::vector<SkipNote>* skipped) {
  std::string dir = DirName(layout.Launcher());
  // Without a reader and writer the step only reports; it never edits a shell profile.
  if (!io.present()) {
    // No persistent user PATH to edit here: the shell profile is the user's.
    if (!onPath(processPath, dir)) {
      skipped->push_back({dir, Sprintf("this directory is not on your PATH, so qiv cannot be typed by name in a "
                                       "terminal; add this line to your shell profile (~/.profile, ~/.bashrc or "
                                       "~/.zshrc) and open a new terminal: %s",
                                       exportLine(dir))});
    }
    return;
  }
  auto current = io.read();
  if (!current.ok()) {
    skipped->push_back({dir, "could not read the user PATH to add this directory: " + current.error().message()});
    return;
  }
  winpath::Edit edit = winpath::Add(*current, dir);
  // An unchanged PATH sets neither *added nor the marker, so a later uninstall leaves a folder the
  // user added themselves on the PATH.
  if (!edit.changed) return;
  std::string marker = layout.WinPathBackup();
  if (Error err = MkdirAll(DirName(marker), 0755)) {
    skipped->push_back({dir, "could not prepare to save the current PATH, so it was left unchanged: " + err.message()});
    return;
  }
  // The old value is written to the marker before the PATH changes; without the marker, uninstall
  // would not know the entry is install's to remove.
  if (Error err = WriteFileAtomic(marker, *current, WriteOptions{.mode = 0600, .keepMode = false})) {
    skipped->push_back(
        {dir, "could not save the current PATH before changing it, so it was left unchanged: " + err.message()});
    return;
  }
  if (Error err = io.write(edit.value)) {
    skipped->push_back({dir, "could not write the user PATH: " + err.message()});
    return;
  }
  *added = dir;
}

void RemoveUserPathBinDir(const home::Layout& layout, const UserPathIO& io, std::string* removed,
                          std::vector<SkipNote>* skipped) {
  if (!io.present()) return;
  std::string dir = DirName(layout.Launcher());
  std::string marker = layout.WinPathBackup();
  // No marker means install never added the folder, so the PATH is left alone even when the folder
  // is on it.
  if (!Lstat(marker).ok()) return;
  auto current = io.read();
  if (!current.ok()) {
    skipped->push_back({dir, "could not read the user PATH to remove this directory: " + current.error().message()});
    return;
  }
  winpath::Edit edit = winpath::Remove(*current, dir);
  // When the folder is already gone from the PATH, nothing is written, but the marker is still
  // deleted below.
  if (edit.changed) {
    if (Error err = io.write(edit.value)) {
      skipped->push_back({dir, "could not write the user PATH: " + err.message()});
      return;
    }
    *removed = dir;
  }
  // The marker goes last, so a failed PATH write keeps it for the next uninstall.
  if (Error err = RemoveIfExists(marker)) {
    skipped->push_back({marker, "could not remove the PATH marker: " + err.message()});
  }
}

}  // namespace qiv::install::launcher
