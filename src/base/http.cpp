#include "base/http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>

#include "base/sha256.h"
#include "base/strfmt.h"

namespace qiv {
namespace {

// The handful of libcurl entry points we use, resolved at run time.
struct Curl {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLcode (*global_init)(long);
};

Result<const Curl*> loadCurl() {
  static Curl curl;
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    void* h = nullptr;
    for (const char* name : {"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so"}) {
      h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (h) break;
    }
    if (!h) {
      const char* why = ::dlerror();
      failure =
          Sprintf("http: libcurl is not installed (%s); install the libcurl4 package", why ? why : "dlopen failed");
      return;
    }
    auto sym = [&](const char* n) { return ::dlsym(h, n); };
    curl.easy_init = reinterpret_cast<decltype(curl.easy_init)>(sym("curl_easy_init"));
    curl.easy_setopt = reinterpret_cast<decltype(curl.easy_setopt)>(sym("curl_easy_setopt"));
    curl.easy_perform = reinterpret_cast<decltype(curl.easy_perform)>(sym("curl_easy_perform"));
    curl.easy_getinfo = reinterpret_cast<decltype(curl.easy_getinfo)>(sym("curl_easy_getinfo"));
    curl.easy_cleanup = reinterpret_cast<decltype(curl.easy_cleanup)>(sym("curl_easy_cleanup"));
    curl.easy_strerror = reinterpret_cast<decltype(curl.easy_strerror)>(sym("curl_easy_strerror"));
    curl.global_init = reinterpret_cast<decltype(curl.global_init)>(sym("curl_global_init"));
    if (!curl.easy_init || !curl.easy_setopt || !curl.easy_perform || !curl.easy_getinfo || !curl.easy_cleanup ||
        !curl.easy_strerror || !curl.global_init) {
      failure = "http: the installed libcurl lacks the functions qiv needs";
      return;
    }
    curl.global_init(CURL_GLOBAL_DEFAULT);
  });
  if (!failure.empty()) return Error(failure);
  return &curl;
}

struct Sink {
  std::string* body;
  Sha256* digest;
  size_t max;
  bool overflow = false;
};

size_t onData(char* ptr, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t len = size * n;
  if (s->body->size() + len > s->max) {
    s->overflow = true;
    return 0;  // makes curl stop with a write error
  }
  s->body->append(ptr, len);
  s->digest->Update(std::string_view(ptr, len));
  return len;
}

}  // namespace

Result<HttpResponse> HttpGet(const std::string& url, size_t maxBytes, Duration timeout) {
  auto lib = loadCurl();
  if (!lib.ok()) return lib.error();
  const Curl& c = **lib;
  CURL* h = c.easy_init();
  if (!h) return Error("http: cannot start a transfer");
  HttpResponse resp;
  Sha256 digest;
  Sink sink{&resp.body, &digest, maxBytes};
  c.easy_setopt(h, CURLOPT_URL, url.c_str());
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  c.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Only web addresses are fetched, also behind a redirect: never file://,
  // scp:// or the like. A libcurl that cannot restrict this is not used.
  if (c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      c.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    c.easy_cleanup(h);
    return Error("http: the installed libcurl is too old to restrict downloads to http and https");
  }
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_USERAGENT, "qiv");
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &onData);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (timeout.ns > 0) c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.ns / 1000000));
  CURLcode rc = c.easy_perform(h);
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
  c.easy_cleanup(h);
  if (sink.overflow) return Errorf("%s exceeds the %d byte limit", url, static_cast<uint64_t>(maxBytes));
  if (rc != CURLE_OK) return Errorf("download %s: %s", url, c.easy_strerror(rc));
  resp.sha256 = digest.HexDigest();
  return resp;
}

std::string HttpStatusText(long s) {
  switch (s) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace qiv
