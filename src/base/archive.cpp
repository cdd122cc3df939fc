/*
 * Turns an in-memory .tar.gz into TarEntry values through libarchive, either all at once with
 * ReadTarGz or one entry at a time with TarGzReader. Both paths set up a reader for the gzip
 * filter and the tar format only. Both then share fillHeader to map each header's name, permission
 * bits, type and link target. TarGzReader owns its libarchive handle and frees it when destroyed,
 * and a failure to open the stream is kept in pending_ until the first Next reports it. ReadTarGz
 * frees its handle on every return path and stops as soon as the running total of file bytes
 * passes maxTotal.
 */
#include "base/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include "base/strfmt.h"

namespace qiv {
namespace {

// The header fields of one entry; the data is read separately.
void fillHeader(struct archive_entry* e, TarEntry* t) {
  *t = TarEntry{};
  // archive_entry_pathname can return null, and that case becomes an empty name.
  const char* name = archive_entry_pathname(e);
  t->name = name ? name : "";
  // Keeps the permission, set-id and sticky bits only, so mode never carries file-type bits.
  t->mode = archive_entry_perm(e) & 07777;
  const char* hard = archive_entry_hardlink(e);
  mode_t ft = archive_entry_filetype(e);
  // The hard-link test comes first, so a hard-link entry is classed as a link whatever file type
  // its header carries. Types not matched below stay kOther from the reset at the top.
  if (hard) {
    t->type = TarEntry::Type::kHardlink;
    t->linkTarget = hard;
  } else if (ft == AE_IFREG) {
    t->type = TarEntry::Type::kFile;
  } else if (ft == AE_IFDIR) {
    t->type = TarEntry::Type::kDir;
  } else if (ft == AE_IFLNK) {
    t->type = TarEntry::Type::kSymlink;
    const char* s = archive_entry_symlink(e);
    t->linkTarget = s ? s : "";
  }
}

// Every failure message names the step and, when libarchive has one, its own reason.
Error libError(struct archive* ar, const char* what) {
  const char* why = archive_error_string(ar);
  return Errorf("archive: %s: %s", what, why ? why : "unknown error");
}

}  // namespace

// Open can return before ar_ is set, so the handle may be null here.
TarGzReader::~TarGzReader() {
  if (ar_) archive_read_free(ar_);
}

Result<std::unique_ptr<TarGzReader>> TarGzReader::Open(std::string_view data) {
  // libarchive reads data without a known compression as is; only a stream
  // with the gzip signature is taken here.
  if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x1f || static_cast<unsigned char>(data[1]) != 0x8b) {
    return Error("archive: the data does not start with the gzip signature");
  }
  // The constructor is private, which rules out make_unique, hence the bare new.
  std::unique_ptr<TarGzReader> r(new TarGzReader());
  r->ar_ = archive_read_new();
  if (!r->ar_) return Error("archive: cannot start reading");
  // Only gzip and tar are registered, so other compressions and formats fail at open or at the
  // first header.
  archive_read_support_filter_gzip(r->ar_);
  archive_read_support_format_tar(r->ar_);
  // Opening already reads the first block; a stream that is cut short or is
  // no tar inside fails here, which is a read error of the first entry.
  if (archive_read_open_memory(r->ar_, data.data(), data.size()) != ARCHIVE_OK) {
    // The reader is still returned. Next hands back this stored error on every call, so an open
    // failure reaches callers the same way later read errors do.
    r->pending_ = libError(r->ar_, "read an entry");
  } else if (archive_filter_code(r->ar_, 0) != ARCHIVE_FILTER_GZIP) {
    return Error("archive: not a gzip stream");
  }
  return r;
}

Result<bool> TarGzReader::Next(TarEntry* t) {
  // Once set, pending_ is returned on each call, so a reader that failed to open never reads
  // through ar_ again.
  if (pending_) return pending_;
  struct archive_entry* e = nullptr;
  int rc = archive_read_next_header(ar_, &e);
  if (rc == ARCHIVE_EOF) return false;
  // ARCHIVE_WARN still gives a usable header and counts as success; any other non-OK code is an
  // error.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return libError(ar_, "read an entry");
  fillHeader(e, t);
  return true;
}

Result<size_t> TarGzReader::Read(char* buf, size_t n) {
  // Reads from whichever entry the last Next selected; a negative count is libarchive's failure
  // signal.
  la_ssize_t got = archive_read_data(ar_, buf, n);
  if (got < 0) return libError(ar_, "read entry data");
  return static_cast<size_t>(got);
}

Result<std::vector<TarEntry>> ReadTarGz(std::string_view data, size_t maxTotal) {
  struct archive* ar = archive_read_new();
  if (!ar) return Error("archive: cannot start reading");
  archive_read_support_filter_gzip(ar);
  archive_read_support_format_tar(ar);
  // The message is built before archive_read_free because the error text belongs to the handle
  // being freed.
  auto fail = [&](const char* what) -> Error {
    const char* why = archive_error_string(ar);
    Error e = Errorf("archive: %s: %s", what, why ? why : "unknown error");
    archive_read_free(ar);
    return e;
  };
  if (archive_read_open_memory(ar, data.data(), data.size()) != ARCHIVE_OK)
    return fail("not a gzip-compressed tar archive");
  std::vector<TarEntry> out;
  size_t total = 0;
  char buf[65536];
  while (true) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(ar, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail("read an entry");
    TarEntry t;
    fillHeader(e, &t);
    // Only regular files have their data read; folders and links keep an empty data string.
    if (t.type == TarEntry::Type::kFile) {
      while (true) {
        la_ssize_t n = archive_read_data(ar, buf, sizeof buf);
        if (n < 0) return fail("read entry data");
        if (n == 0) break;
        total += static_cast<size_t>(n);
        // The limit covers the file bytes of all entries together and is checked after each block.
        // With maxTotal 100 and two 64-byte blocks, the second makes total 128 and fails before it
        // is appended.
        if (total > maxTotal) {
          archive_read_free(ar);
          return Errorf("archive: unpacked contents exceed the %d byte limit", static_cast<uint64_t>(maxTotal));
        }
        t.data.append(buf, static_cast<size_t>(n));
      }
    }
    out.push_back(std::move(t));
  }
  archive_read_free(ar);
  return out;
}

}  // namespace qiv
