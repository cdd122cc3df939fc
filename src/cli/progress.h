// A one-line download progress display on a terminal.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "base/http.h"

namespace qiv::cli {

// Draws "<prefix>downloading <name>: 1.2 MB" in place on `to` as bytes come
// in, and clears the line when done (or destroyed). Draws nothing unless
// `to` is a terminal.
class DownloadProgress {
 public:
  explicit DownloadProgress(std::FILE* to, std::string prefix = "");
  ~DownloadProgress();
  DownloadProgress(const DownloadProgress&) = delete;
  DownloadProgress& operator=(const DownloadProgress&) = delete;

  bool active() const { return tty_; }
  // The bytes received so far of the download named `name`.
  void Update(const std::string& name, size_t bytes);
  // Clears the line, if anything was drawn.
  void Done();

 private:
  std::FILE* to_;
  std::string prefix_;
  bool tty_ = false;
  bool drawn_ = false;
  size_t lastTenths_ = SIZE_MAX;
};

// HttpGet, drawing its progress on `p` under the last element of the URL.
Result<HttpResponse> GetWithProgress(DownloadProgress& p, const std::string& url, size_t maxBytes,
                                     Duration timeout = {});

}  // namespace qiv::cli
