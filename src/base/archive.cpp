#include "base/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <mutex>

#include "base/strfmt.h"

namespace qiv {
namespace {

struct Lib {
  struct archive* (*read_new)();
  int (*support_filter_gzip)(struct archive*);
  int (*support_format_tar)(struct archive*);
  int (*open_memory)(struct archive*, const void*, size_t);
  int (*next_header)(struct archive*, struct archive_entry**);
  la_ssize_t (*read_data)(struct archive*, void*, size_t);
  const char* (*error_string)(struct archive*);
  int (*read_free)(struct archive*);
  const char* (*entry_pathname)(struct archive_entry*);
  mode_t (*entry_filetype)(struct archive_entry*);
  mode_t (*entry_perm)(struct archive_entry*);
  const char* (*entry_symlink)(struct archive_entry*);
  const char* (*entry_hardlink)(struct archive_entry*);
  int (*filter_code)(struct archive*, int);
};

Result<const Lib*> load() {
  static Lib lib;
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    void* h = nullptr;
    for (const char* name : {"libarchive.so.13", "libarchive.so"}) {
      h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (h) break;
    }
    if (!h) {
      const char* why = ::dlerror();
      failure = Sprintf("archive: libarchive is not installed (%s); install the libarchive13 package",
                        why ? why : "dlopen failed");
      return;
    }
    bool ok = true;
    auto sym = [&](auto& fn, const char* n) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, n));
      ok = ok && fn;
    };
    sym(lib.read_new, "archive_read_new");
    sym(lib.support_filter_gzip, "archive_read_support_filter_gzip");
    sym(lib.support_format_tar, "archive_read_support_format_tar");
    sym(lib.open_memory, "archive_read_open_memory");
    sym(lib.next_header, "archive_read_next_header");
    sym(lib.read_data, "archive_read_data");
    sym(lib.error_string, "archive_error_string");
    sym(lib.read_free, "archive_read_free");
    sym(lib.entry_pathname, "archive_entry_pathname");
    sym(lib.entry_filetype, "archive_entry_filetype");
    sym(lib.entry_perm, "archive_entry_perm");
    sym(lib.entry_symlink, "archive_entry_symlink");
    sym(lib.entry_hardlink, "archive_entry_hardlink");
    sym(lib.filter_code, "archive_filter_code");
    if (!ok) failure = "archive: the installed libarchive lacks the functions qiv needs";
  });
  if (!failure.empty()) return Error(failure);
  return &lib;
}

// The header fields of one entry; the data is read separately.
void fillHeader(const Lib& a, struct archive_entry* e, TarEntry* t) {
  *t = TarEntry{};
  const char* name = a.entry_pathname(e);
  t->name = name ? name : "";
  t->mode = a.entry_perm(e) & 07777;
  const char* hard = a.entry_hardlink(e);
  mode_t ft = a.entry_filetype(e);
  if (hard) {
    t->type = TarEntry::Type::kHardlink;
    t->linkTarget = hard;
  } else if (ft == AE_IFREG) {
    t->type = TarEntry::Type::kFile;
  } else if (ft == AE_IFDIR) {
    t->type = TarEntry::Type::kDir;
  } else if (ft == AE_IFLNK) {
    t->type = TarEntry::Type::kSymlink;
    const char* s = a.entry_symlink(e);
    t->linkTarget = s ? s : "";
  }
}

Error libError(const Lib& a, struct archive* ar, const char* what) {
  const char* why = a.error_string(ar);
  return Errorf("archive: %s: %s", what, why ? why : "unknown error");
}

}  // namespace

TarGzReader::~TarGzReader() {
  if (ar_) (*load())->read_free(ar_);
}

Result<std::unique_ptr<TarGzReader>> TarGzReader::Open(std::string_view data) {
  auto l = load();
  if (!l.ok()) return l.error();
  const Lib& a = **l;
  // libarchive reads data without a known compression as is; only a stream
  // with the gzip signature is taken here.
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b) {
    return Error("archive: the data does not start with the gzip signature");
  }
  std::unique_ptr<TarGzReader> r(new TarGzReader());
  r->ar_ = a.read_new();
  if (!r->ar_) return Error("archive: cannot start reading");
  a.support_filter_gzip(r->ar_);
  a.support_format_tar(r->ar_);
  // Opening already reads the first block; a stream that is cut short or is
  // no tar inside fails here, which is a read error of the first entry.
  if (a.open_memory(r->ar_, data.data(), data.size()) != ARCHIVE_OK) {
    r->pending_ = libError(a, r->ar_, "read an entry");
  } else if (a.filter_code(r->ar_, 0) != ARCHIVE_FILTER_GZIP) {
    return Error("archive: not a gzip stream");
  }
  return r;
}

Result<bool> TarGzReader::Next(TarEntry* t) {
  if (pending_) return pending_;
  const Lib& a = **load();
  struct archive_entry* e = nullptr;
  int rc = a.next_header(ar_, &e);
  if (rc == ARCHIVE_EOF) return false;
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return libError(a, ar_, "read an entry");
  fillHeader(a, e, t);
  return true;
}

Result<size_t> TarGzReader::Read(char* buf, size_t n) {
  const Lib& a = **load();
  la_ssize_t got = a.read_data(ar_, buf, n);
  if (got < 0) return libError(a, ar_, "read entry data");
  return static_cast<size_t>(got);
}

Result<std::vector<TarEntry>> ReadTarGz(std::string_view data, size_t maxTotal) {
  auto l = load();
  if (!l.ok()) return l.error();
  const Lib& a = **l;
  struct archive* ar = a.read_new();
  if (!ar) return Error("archive: cannot start reading");
  a.support_filter_gzip(ar);
  a.support_format_tar(ar);
  auto fail = [&](const char* what) -> Error {
    const char* why = a.error_string(ar);
    Error e = Errorf("archive: %s: %s", what, why ? why : "unknown error");
    a.read_free(ar);
    return e;
  };
  if (a.open_memory(ar, data.data(), data.size()) != ARCHIVE_OK) return fail("not a gzip-compressed tar archive");
  std::vector<TarEntry> out;
  size_t total = 0;
  char buf[65536];
  while (true) {
    struct archive_entry* e = nullptr;
    int rc = a.next_header(ar, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail("read an entry");
    TarEntry t;
    fillHeader(a, e, &t);
    if (t.type == TarEntry::Type::kFile) {
      while (true) {
        la_ssize_t n = a.read_data(ar, buf, sizeof buf);
        if (n < 0) return fail("read entry data");
        if (n == 0) break;
        total += static_cast<size_t>(n);
        if (total > maxTotal) {
          a.read_free(ar);
          return Errorf("archive: unpacked contents exceed the %d byte limit", static_cast<uint64_t>(maxTotal));
        }
        t.data.append(buf, static_cast<size_t>(n));
      }
    }
    out.push_back(std::move(t));
  }
  a.read_free(ar);
  return out;
}

}  // namespace qiv
