/*
 * Draws a one-line download counter on a terminal. GetWithProgress hooks DownloadProgress::Update
 * into HttpGet's progress callback, then calls Done, which clears the line; the destructor also
 * calls Done. Update redraws only when the shown tenth of a megabyte changes.
 */
#include "cli/progress.h"

#include <unistd.h>

#include "base/files.h"
#include "base/strfmt.h"
#include "cli/command.h"

namespace qiv::cli {

namespace {

// "1.2 MB", "0.3 MB", "812.0 MB": tenths of a mebibyte, rounded down.
std::string MegabytesText(size_t bytes) {
  // For example, 1,300,000 bytes gives 13,000,000 / 1,048,576 = 12 tenths, which prints as "1.2
  // MB".
  uint64_t tenths = static_cast<uint64_t>(bytes) * 10 / (1024 * 1024);
  return Sprintf("%d.%d MB", tenths / 10, tenths % 10);
}

}  // namespace

DownloadProgress::DownloadProgress(std::FILE* to, std::string prefix) : to_(to), prefix_(std::move(prefix)) {
  tty_ = to_ && ::isatty(::fileno(to_)) == 1;
}

DownloadProgress::~DownloadProgress() { Done(); }

void DownloadProgress::Update(const std::string& name, size_t bytes) {
  // A digest file or a small archive is done before a line would help.
  if (!tty_ || (!drawn_ && bytes < 64 * 1024)) return;
  size_t tenths = bytes * 10 / (1024 * 1024);
  if (drawn_ && tenths == lastTenths_) return;
  lastTenths_ = tenths;
  drawn_ = true;
  Write(to_, Sprintf("\r\x1b[K%sdownloading %s: %s", prefix_, name, MegabytesText(bytes)));
  std::fflush(to_);
}

void DownloadProgress::Done() {
  if (!drawn_) return;
  drawn_ = false;
  lastTenths_ = SIZE_MAX;
  Write(to_, "\r\x1b[K");
  std::fflush(to_);
}

Result<HttpResponse> GetWithProgress(DownloadProgress& p, const std::string& url, size_t maxBytes, Duration timeout) {
  HttpOptions h;
  h.timeout = timeout;
  // Query and fragment are cut off before the last path element is taken, so a URL ending in
  // a.tgz?x=1 is shown as a.tgz.
  std::string name = BaseName(url.substr(0, url.find_first_of("?#")));
  if (p.active()) h.onProgress = [&](size_t bytes) { p.Update(name, bytes); };
  auto r = HttpGet(url, maxBytes, h);
  p.Done();
  return r;
}

}  // namespace qiv::cli
