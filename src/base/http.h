// HTTP(S) GET through the `curl` program, run as a child process: a static
// executable cannot load libcurl, and no other command pays for a network
// library at start-up.
#pragma once

#include <functional>
#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "base/process.h"

namespace qiv {

struct HttpResponse {
  long status = 0;       // HTTP status code of the final response
  std::string body;      // at most the size limit
  std::string sha256;    // lower-case hex digest of body
  std::string finalURL;  // where the body came from, after redirects (empty if unknown)
};

struct HttpOptions {
  Duration timeout;  // zero: none
  // Called as the body arrives with the bytes received so far (a progress
  // display); empty: nothing is reported.
  std::function<void(size_t bytes)> onProgress;
  ProcessRunner run;  // empty: RunProcess
};

// GETs url with curl, following up to 10 redirects, each of which must go to
// https. Only http and https addresses are fetched, TLS certificates are
// verified, and no curl configuration file of the user's is read. A body
// larger than maxBytes fails with "<url> exceeds the <max> byte limit" and
// stops the transfer. Without curl the error says which package to install.
Result<HttpResponse> HttpGet(const std::string& url, size_t maxBytes, Duration timeout = {});
Result<HttpResponse> HttpGet(const std::string& url, size_t maxBytes, const HttpOptions& opts);

// The error of a machine without curl (compare with Is).
const Error& ErrCurlMissing();

// The standard reason phrase of an HTTP status ("Not Found"), empty if unknown.
std::string HttpStatusText(long status);

}  // namespace qiv
