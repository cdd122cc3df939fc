// HTTP(S) GET through libcurl, loaded with dlopen on first use so that no
// other command pays for it at start-up.
#pragma once

#include <string>

#include "base/duration.h"
#include "base/error.h"

namespace qiv {

struct HttpResponse {
  long status = 0;     // HTTP status code of the final response
  std::string body;    // at most the size limit
  std::string sha256;  // lower-case hex digest of body, computed while it streamed in
};

// GETs url, following up to 10 redirects over http/https only. A body larger
// than maxBytes fails with "<url> exceeds the <max> byte limit"; a zero
// timeout means none. A missing libcurl is a clear error, not a crash.
Result<HttpResponse> HttpGet(const std::string& url, size_t maxBytes, Duration timeout = {});

// The standard reason phrase of an HTTP status ("Not Found"), empty if unknown.
std::string HttpStatusText(long status);

}  // namespace qiv
