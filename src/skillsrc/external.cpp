/*
 * Fetches, checks, unpacks and places the external skills a manifest lists, and copies skill
 * folders out of a local directory. InstallExternalSkills walks the parsed entries. For each one,
 * Installer::Install downloads the tarball within a deadline shared by all entries, compares its
 * SHA-256 with the entry, and renames it into DestDir. Place then extracts it into a per-skill
 * unpack folder with ExtractTarball, picks the skill folder with FindRoot, and moves it into the
 * source tree. A failing entry is recorded and the loop continues, and all errors are joined at
 * the end. CopySkills serves --from.
 */
#include "skillsrc/external.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/archive.h"
#include "base/files.h"
#include "base/random.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::skillsrc::manifest {
namespace {

// Closes a descriptor and removes a path on every way out unless released.
struct TempFile {
  // An empty path means there is nothing to unlink. writeEntry uses the struct only to guard its
  // descriptor.
  std::string path;
  int fd = -1;
  // Callers set fd to -1 before closing it themselves, which keeps the destructor from closing a
  // descriptor a second time.
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// write may accept fewer bytes than asked, so the rest is sent again. EINTR retries without
// consuming any data.
Error writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Errno(ErrnoText(errno), errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error osError(int errnum) { return Error::Errno(ErrnoText(errnum), errnum); }

struct fetched {
  std::string body, sha256;  // the digest as the body came in
};

// The body of `url`, at most max bytes.
Result<fetched> download(const HttpClient& client, const std::string& url, size_t max, Duration timeout) {
  auto resp = client(url, max, timeout);
  if (!resp.ok()) return Errorf("manifest: %w", resp.error());
  if (resp->status != 200) {
    std::string text = HttpStatusText(resp->status);
    // A status with no known reason phrase is reported by its number alone.
    if (text.empty()) return Errorf("manifest: download %s: the server returned %d", url, resp->status);
    return Errorf("manifest: download %s: the server returned %d %s", url, resp->status, text);
  }
  // The size is checked again after the client returns, so a client that hands back more than max
  // is still refused.
  if (resp->body.size() > max) return Errorf("manifest: %s exceeds the %d byte limit", url, max);
  return fetched{std::move(resp->body), std::move(resp->sha256)};
}

// The entry's path below the extraction directory, or the refusal.
Result<std::string> safePath(const std::string& tarball, const std::string& dest, const std::string& name) {
  std::string clean = CleanPath(name);
  // The tests run on the cleaned name, so they refuse what is still absolute or starts with a
  // parent step after CleanPath.
  if (IsAbsPath(clean) || clean == ".." || HasPrefix(clean, "../")) {
    return Errorf("%s holds a path that escapes the extraction directory: %q", tarball, name);
  }
  return JoinPath(dest, clean);
}

// Copies the current entry's data into target, at most budget + 1 bytes, and
// returns how many were written.
Result<int64_t> writeEntry(TarGzReader& r, const std::string& target, int64_t budget) {
  // O_NOFOLLOW makes open fail when the target is already a symlink, so data is never written
  // through one. O_TRUNC replaces a file that an earlier entry of the same name left.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Errorf("create %s: %w", target, osError(errno));
  TempFile closer{"", fd};
  // fchmod sets 0644 exactly: the mode passed to open is reduced by the umask and is ignored for a
  // file that already exists.
  if (::fchmod(fd, 0644) != 0) return Errorf("create %s: %w", target, osError(errno));
  // Reading one byte past the budget lets the caller see the limit was crossed: with budget 10, an
  // 11-byte entry returns 11 and ExtractTarball's budget drops to -1.
  int64_t allowed = budget + 1, written = 0;
  char buf[65536];
  while (written < allowed) {
    size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buf, allowed - written));
    auto n = r.Read(buf, want);
    if (!n.ok()) return Errorf("write %s: %w", target, n.error());
    if (*n == 0) break;
    if (Error err = writeAll(fd, std::string_view(buf, *n))) return Errorf("write %s: %w", target, err);
    written += static_cast<int64_t>(*n);
  }
  // Released before the explicit close, so a close error is reported here and the destructor does
  // not close the descriptor again.
  closer.fd = -1;
  if (::close(fd) != 0) return Errorf("write %s: %w", target, osError(errno));
  return written;
}

// Counts separators, so in FindRoot a folder nearer the stage directory sorts ahead of a deeper
// one.
int depth(const std::string& p) { return static_cast<int>(std::count(p.begin(), p.end(), '/')); }

// Every folder under dir that directly holds a regular SKILL.md. Folders
// that cannot be read are passed over.
void skillFolders(const std::string& dir, std::vector<std::string>* out) {
  auto names = ListDir(dir);
  if (!names.ok()) return;
  bool holds = false;
  for (const std::string& n : *names) {
    std::string p = JoinPath(dir, n);
    auto st = Lstat(p);
    if (!st.ok()) continue;
    // Lstat does not follow links, so the walk never enters a folder through a symlink. Every
    // subfolder is searched whether or not this folder holds a SKILL.md.
    if (S_ISDIR(st->st_mode)) skillFolders(p, out);
    if (n == "SKILL.md" && S_ISREG(st->st_mode)) holds = true;
  }
  // A folder is added after its subfolders, so the list comes out children first. FindRoot
  // re-sorts it.
  if (holds) out->push_back(dir);
}

Error removeAll(const std::string& path) {
  RemoveAll(path);
  // Success is judged by whether the path still exists afterwards, and anything left is reported
  // as ENOTEMPTY.
  if (Exists(path)) return Error::Path("remove", path, ENOTEMPTY);
  return Error();
}

// One regular file copied with its permission bits, synced.
Error copyFile(const std::string& src, const std::string& dst) {
  auto st = Lstat(src);
  if (!st.ok()) return Errorf("stat %s: %w", src, st.error());
  // The rwx bits only: a set-id bit has no business in a skill folder.
  if (Error err = CopyFile(src, dst, st->st_mode & 0777, false)) return Errorf("copy %s -> %s: %w", src, dst, err);
  return Error();
}

// Recreates the tree at src under dst, in lexical order.
Error copyTree(const std::string& src, const std::string& dst) {
  if (Error err = MkdirAll(dst, 0755)) return Errorf("create %s: %w", dst, err);
  auto names = ListDir(src);
  if (!names.ok()) return Errorf("walk %s: %w", src, names.error());
  for (const std::string& n : *names) {
    std::string from = JoinPath(src, n), to = JoinPath(dst, n);
    auto st = Lstat(from);
    if (!st.ok()) return Errorf("walk %s: %w", from, st.error());
    // Entries that are neither folders nor regular files, such as symlinks, are skipped without an
    // error.
    if (S_ISDIR(st->st_mode)) {
      if (Error err = copyTree(from, to)) return err;
    } else if (S_ISREG(st->st_mode)) {
      if (Error err = copyFile(from, to)) return err;
    }
  }
  return Error();
}

Duration remaining(Clock::time_point deadline) {
  // time_point::max() stands for no deadline and gives a zero Duration. Any other deadline gives
  // the time left, which Install checks against one millisecond.
  if (deadline == Clock::time_point::max()) return {};
  auto left = deadline - Clock::now();
  return Duration::From(left);
}

}  // namespace

// Missing directories, a name CheckName refuses, or a deadline less than a millisecond away all
// fail before any download. The body's digest must equal the entry's SHA256 string exactly.
Result<std::string> Installer::Install(const Entry& e, Clock::time_point deadline) const {
  if (StageDir.empty()) return Error("manifest: missing StageDir");
  if (DestDir.empty()) return Error("manifest: missing DestDir");
  if (std::string m = CheckName(e.Name); !m.empty()) return Error("manifest: " + m);
  if (Error err = MkdirAll(StageDir, 0700)) return Errorf("manifest: create %s: %w", StageDir, err);
  size_t max = static_cast<size_t>(MaxBytes > 0 ? MaxBytes : kDefaultMaxBytes);
  Duration timeout = remaining(deadline);
  // Below a millisecond libcurl would read the timeout as none at all.
  if (deadline != Clock::time_point::max() && timeout.ns < 1000000) {
    return Errorf("manifest: download %s: %w", e.URL, Error("the deadline for downloads has passed"));
  }
  // An unset Client falls back to HttpGet with the same limit and timeout.
  HttpClient client =
      Client ? Client : HttpClient([](const std::string& u, size_t m, Duration t) { return HttpGet(u, m, t); });
  auto got = download(client, e.URL, max, timeout);
  if (!got.ok()) return got.error();
  if (got->sha256 != e.SHA256) return HashMismatchError(e.Name, e.SHA256, got->sha256);
  if (Error err = MkdirAll(DestDir, 0755)) return Errorf("manifest: create %s: %w", DestDir, err);
  // Written and synced under a name of its own, then moved into place whole.
  std::string part = JoinPath(StageDir, e.Name + "." + RandomHex(8) + ".part");
  if (Error err = CreateExclusive(part, got->body, WriteOptions{.mode = 0644}))
    return Errorf("manifest: create a temp file in %s: %w", StageDir, err);
  std::string dest = JoinPath(DestDir, e.Name);
  // rename replaces dest in one step on the same filesystem, so DestDir holds either the previous
  // file or the whole new one. On failure the staged file is removed.
  if (::rename(part.c_str(), dest.c_str()) != 0) {
    int errnum = errno;
    ::unlink(part.c_str());
    return Errorf("manifest: move %s into %s (are both directories on the same filesystem?): %w", part, DestDir,
                  osError(errnum));
  }
  // Syncing the folder makes the rename itself durable.
  SyncDir(DestDir);
  return dest;
}

// The whole tarball is read into memory before decompression. budget is shared by every file
// entry, so limit caps the total expanded size, not each file.
Error ExtractTarball(const std::string& tarball, const std::string& dest, int64_t limit) {
  auto data = ReadFile(tarball);
  if (!data.ok()) return data.error();
  auto reader = TarGzReader::Open(*data);
  if (!reader.ok()) return Errorf("%s is not gzip: %w", tarball, reader.error());
  if (Error err = MkdirAll(dest, 0755)) return Errorf("create %s: %w", dest, err);
  TarGzReader& r = **reader;
  int64_t budget = limit;
  while (true) {
    TarEntry entry;
    auto more = r.Next(&entry);
    if (!more.ok()) return Errorf("read %s: %w", tarball, more.error());
    if (!*more) return Error();
    // Every entry's path, folders included, is checked before anything is created for it.
    auto target = safePath(tarball, dest, entry.name);
    if (!target.ok()) return target.error();
    if (entry.type == TarEntry::Type::kDir) {
      if (Error err = MkdirAll(*target, 0755)) return Errorf("create %s: %w", *target, err);
    } else if (entry.type == TarEntry::Type::kFile) {
      std::string parent = DirName(*target);
      if (Error err = MkdirAll(parent, 0755)) return Errorf("create %s: %w", parent, err);
      auto n = writeEntry(r, *target, budget);
      if (!n.ok()) return n.error();
      budget -= *n;
      if (budget < 0) return Errorf("%s expands past the %d byte limit", tarball, limit);
    }
    // Links, devices and FIFOs are never created: a skill needs none, and a
    // link is how an archive would reach outside the extraction directory.
  }
}

// The sort puts shallower folders first, then byte order, so of several folders named after the
// skill the one nearest the top wins. When exactly one folder holds a SKILL.md, it is taken
// whatever its name.
Root FindRoot(const std::string& stageDir, const std::string& name) {
  std::vector<std::string> found;
  skillFolders(stageDir, &found);
  if (found.empty()) return {"", "the downloaded tarball holds no SKILL.md, so there is no skill to install"};
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    int da = depth(a), db = depth(b);
    return da != db ? da < db : a < b;
  });
  for (const std::string& f : found) {
    if (BaseName(f) == name) return {f, ""};
  }
  if (found.size() == 1) return {found[0], ""};
  return {"", Sprintf("the tarball holds %d directories with a SKILL.md but none of them is named %q — the four-field "
                      "manifest format cannot say which subdirectory to take",
                      found.size(), name)};
}

// An empty string means success. A non-empty string is a reason to skip the skill rather than an
// error.
Result<std::string> Place(const std::string& tarball, const std::string& stageDir, const std::string& name,
                          const std::string& dest, int64_t limit) {
  if (Error err = ExtractTarball(tarball, stageDir, limit)) return err;
  Root root = FindRoot(stageDir, name);
  if (root.folder.empty()) return root.reason;
  // dest is cleared first because rename cannot replace a non-empty folder.
  if (Error err = removeAll(dest)) return Errorf("clear %s: %w", dest, err);
  std::string parent = DirName(dest);
  if (Error err = MkdirAll(parent, 0755)) return Errorf("create %s: %w", parent, err);
  if (::rename(root.folder.c_str(), dest.c_str()) != 0) {
    return Errorf("move %s to %s: %w", root.folder, dest, osError(errno));
  }
  return std::string();
}

// Only top-level folders count, and a link to a folder is skipped because Lstat does not follow
// it. BuildSource uses the count to refuse a directory with no skills.
Result<int> CopySkills(const std::string& from, const std::string& dest) {
  auto names = ListDir(from);
  if (!names.ok()) return Errorf("read %s: %w", from, names.error());
  int copied = 0;
  for (const std::string& n : *names) {
    std::string dir = JoinPath(from, n);
    auto st = Lstat(dir);
    if (!st.ok() || !S_ISDIR(st->st_mode) || !IsRegular(JoinPath(dir, "SKILL.md"))) continue;
    if (Error err = copyTree(dir, JoinPath(dest, n))) return err;
    copied++;
  }
  return copied;
}

Error InstallExternalSkills(const std::string& tempDir, const std::string& source, std::string_view manifestText,
                            const ExternalOptions& opts, ExternalResult* result) {
  // A blank manifest means there are no external skills, and it is not an error.
  if (TrimSpace(manifestText).empty()) return Error();
  auto entries = Parse(kManifestName, manifestText);
  if (!entries.ok()) return entries.error();
  Installer in;
  in.Client = opts.client;
  in.StageDir = JoinPath(tempDir, "stage");
  in.DestDir = JoinPath(tempDir, "download");
  // One deadline covers every download together, so a slow early entry leaves less time for the
  // later ones.
  Clock::time_point deadline = Clock::now() + opts.deadline.chrono();
  std::vector<Error> errors;
  // Every entry that is not installed appears in both skipped and notFetched. Only hard failures
  // add to the joined error.
  auto fail = [&](const Entry& e, const Error& err) {
    result->skipped.push_back({e.Name, err.message()});
    errors.push_back(err);
    result->notFetched.push_back(e.Name);
  };
  for (const Entry& e : *entries) {
    auto tarball = in.Install(e, deadline);
    if (!tarball.ok()) {
      fail(e, tarball.error());
      continue;
    }
    auto reason = Place(*tarball, JoinPath(JoinPath(tempDir, "unpack"), e.Name), e.Name, JoinPath(source, e.Name),
                        opts.unpackBudget);
    if (!reason.ok()) {
      fail(e, reason.error());
    } else if (!reason->empty()) {
      result->skipped.push_back({e.Name, *reason});
      result->notFetched.push_back(e.Name);
    } else {
      result->installed.push_back(e.Name);
    }
  }
  return JoinErrors(errors);
}

}  // namespace qiv::skillsrc::manifest
