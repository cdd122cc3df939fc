#include "base/http.h"

#include <cinttypes>

#include "base/sha256.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv {
namespace {

// curl appends this after the body (-w): the status, always three digits
// ("000" when there was no answer), and the address the body came from.
// A URL holds no line feed, so the last mark in the output is curl's.
constexpr std::string_view kStatusMark = "\nqiv-http-status:";
// The mark, the status, a space and a URL of up to 8 KiB.
constexpr size_t kTrailerMax = kStatusMark.size() + 4 + 8192;

bool isWebURL(const std::string& url) {
  std::string lower = ToLowerASCII(url.substr(0, 8));
  return HasPrefix(lower, "http://") || HasPrefix(lower, "https://");
}

// curl's own complaint ("curl: (6) Could not resolve host: x"), without the
// program name and with control characters gone.
std::string curlReason(const RunResult& r) {
  std::string_view last;
  for (std::string_view line : Split(r.err, "\n"))
    if (!TrimSpace(line).empty()) last = TrimSpace(line);
  if (HasPrefix(last, "curl: ")) last.remove_prefix(6);
  std::string out;
  for (char c : last)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  if (!out.empty()) return out;
  return r.error ? r.error.message() : "curl failed";
}

}  // namespace

const Error& ErrCurlMissing() {
  static const Error e = Error::Sentinel(
      "downloads need the curl program, which is not installed or not on $PATH: install the curl package");
  return e;
}

Result<HttpResponse> HttpGet(const std::string& url, size_t maxBytes, Duration timeout) {
  HttpOptions o;
  o.timeout = timeout;
  return HttpGet(url, maxBytes, o);
}

Result<HttpResponse> HttpGet(const std::string& url, size_t maxBytes, const HttpOptions& o) {
  if (!isWebURL(url)) return Errorf("download %s: only http and https addresses are fetched", url);
  RunSpec spec;
  // -q first: no ~/.curlrc can turn off certificate checks or add options.
  // Redirects are followed only to https, whatever the first address was.
  spec.argv = {"curl",           "-q",
               "--silent",       "--show-error",
               "--globoff",      "--location",
               "--max-redirs",   "10",
               "--proto",        "=http,https",
               "--proto-redir",  "=https",
               "--user-agent",   "qiv",
               "--max-filesize", std::to_string(maxBytes),
               "--write-out",    std::string(kStatusMark) + "%{http_code} %{url_effective}"};
  if (o.timeout.ns > 0) {
    spec.argv.push_back("--max-time");
    spec.argv.push_back(Sprintf("%d.%03d", static_cast<int64_t>(o.timeout.ns / 1000000000),
                                static_cast<int64_t>(o.timeout.ns / 1000000 % 1000)));
    // curl's own limit ends the transfer; ours only catches a curl that hangs.
    spec.timeout = Duration{o.timeout.ns + Duration::Seconds(5).ns};
  }
  spec.argv.push_back("--");
  spec.argv.push_back(url);
  spec.env = {"LC_ALL=C"};
  // One byte past the limit is enough to know the body is too big; the size
  // curl was told covers answers that announce their length.
  size_t limit = maxBytes > SIZE_MAX - kTrailerMax - 1 ? SIZE_MAX - 1 : maxBytes + kTrailerMax;
  spec.maxOutput = limit + 1;
  bool overflow = false;
  spec.onOutput = [&](size_t got) {
    if (o.onProgress) o.onProgress(got);
    if (got > limit) {
      overflow = true;
      return false;
    }
    return true;
  };
  RunResult r = o.run ? o.run(spec) : RunProcess(spec);
  if (!r.started) {
    if (Is(r.error, ErrExecNotFound())) return ErrCurlMissing();
    return Errorf("download %s: cannot run curl: %w", url, r.error);
  }
  if (overflow || r.exitCode == 63) return Errorf("%s exceeds the %d byte limit", url, static_cast<uint64_t>(maxBytes));
  if (r.exitCode == 1)
    return Errorf("download %s: refused a redirect to an address that is not https (%s)", url, curlReason(r));
  if (r.exitCode == 47) return Errorf("download %s: more than 10 redirects", url);
  if (!r.ok()) return Errorf("download %s: %s", url, curlReason(r));
  size_t mark = r.out.rfind(kStatusMark);
  std::string_view trailer = mark == std::string::npos ? "" : std::string_view(r.out).substr(mark + kStatusMark.size());
  HttpResponse resp;
  if (trailer.size() < 3) return Errorf("download %s: curl did not report the HTTP status", url);
  for (char c : trailer.substr(0, 3)) {
    if (c < '0' || c > '9') return Errorf("download %s: curl did not report the HTTP status", url);
    resp.status = resp.status * 10 + (c - '0');
  }
  if (trailer.size() > 4) resp.finalURL = std::string(trailer.substr(4));
  r.out.resize(mark);
  if (r.out.size() > maxBytes) return Errorf("%s exceeds the %d byte limit", url, static_cast<uint64_t>(maxBytes));
  resp.body = std::move(r.out);
  resp.sha256 = Sha256Hex(resp.body);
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
