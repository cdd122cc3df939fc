// Self-update: fetch the latest release for this machine from the release
// site, verify it against the digest the site publishes, compare it with the
// installed launcher, and prove it behaves like qiv before anything installs
// it. The release site lays a release out as
//   <base>/latest/qiv-<os>-<arch>[.exe]          the executable
//   <base>/latest/qiv-<os>-<arch>[.exe].sha256   its SHA-256, sha256sum style
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/http.h"
#include "base/process.h"

namespace qiv::install::update {

// How the release site is reached; tests pass their own. The real one is
// HttpGet without a time limit of its own.
using HttpClient = std::function<Result<HttpResponse>(const std::string& url, size_t maxBytes)>;

// The largest release executable we accept: 256 MiB.
constexpr uint64_t kDefaultMaxDownload = 256ull << 20;
// How long the download gets to answer `version`.
constexpr Duration kProveTimeout = Duration::Seconds(30);

// "qiv-<os>-<arch>", with ".exe" on windows.
std::string AssetName(const std::string& os, const std::string& arch);
// <base without trailing slashes>/latest/<asset>, and the digest beside it.
std::string AssetURL(const std::string& base, const std::string& asset);
std::string DigestURL(const std::string& base, const std::string& asset);
// The 64 lower-case hex digits of a published digest file: the digest alone
// or a sha256sum line naming `asset`.
Result<std::string> ParseDigest(std::string_view text, const std::string& asset);

struct FetchOptions {
  std::string BaseURL;
  std::string Asset;
  std::string Launcher;  // the installed launcher the download is compared with
  std::string StageDir;  // where the download lands
  HttpClient Client;     // empty: HttpGet
  int64_t MaxBytes = 0;  // 0 or less: kDefaultMaxDownload
};

struct FetchResult {
  bool UpToDate = false;  // the download has the launcher's exact bytes
  std::string Path;       // the verified, executable download when not up to date
};

// Fetches the published digest (from the release site itself, over https)
// and, when the launcher's bytes do not have it, downloads the asset into
// StageDir, verifies it, and compares it with the launcher. Nothing is made
// executable or run before the digest matches; the download is removed on
// every way out but a successful, not-up-to-date result. Only https is used,
// except plain http to a loopback address (a local release site).
Result<FetchResult> Fetch(const FetchOptions& o);

// GETs url through client and insists on a 200 answer of at most max bytes.
Result<HttpResponse> download(const HttpClient& client, const std::string& url, uint64_t max);

// A private temporary directory (mode 0700) named qiv-update-<random> under
// `parent` ($TMPDIR or /tmp when empty). It and everything in it are removed
// when the object goes away.
class StageDir {
 public:
  StageDir() = default;
  static Result<StageDir> Create(const std::string& parent);
  ~StageDir();
  StageDir(StageDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  StageDir& operator=(StageDir&& o) noexcept;
  StageDir(const StageDir&) = delete;
  StageDir& operator=(const StageDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  void remove();
  std::string path_;
};

// Runs `<path> version` with `timeout`; returns what it printed, trimmed and
// without control characters.
// A failure is "running `version` on it: ..."; empty output is
// "its `version` printed nothing".
Result<std::string> proveBinary(const std::string& path, const ProcessRunner& run, Duration timeout = kProveTimeout);

// Runs `<path> install` with no time limit, the environment inherited and its
// output going straight to our own standard output and error (flushed first).
Error runChildInstall(const std::string& path, const ProcessRunner& run, std::FILE* out, std::FILE* err);

// The error a build without a release site gets; its text is the whole
// explanation, two lines, shown after "qiv update: ".
const Error& ErrNoBaseURL();

struct UpdateOptions {
  bool check = false;  // only say whether an update is available
  std::string os, arch;
  std::string base;                                                   // release base URL
  HttpClient client;                                                  // empty: HttpGet
  std::string stageParent;                                            // empty: the system's temp dir
  std::function<Result<std::string>(const std::string& path)> prove;  // path -> version text
  // Whether programs may run from a folder; empty: CanExecuteIn.
  std::function<bool(const std::string& dir)> canExecuteIn;
};

// What the update found. A staged release lives in `stage`, which is removed
// with this report.
struct Staged {
  bool upToDate = false;
  bool available = false;          // with check: a different release is published
  std::string path;                // the proven download, ready to install itself
  std::string newVersion;          // what it printed for `version`, control characters removed
  std::vector<std::string> notes;  // what the user should know (a temp folder that could not be used)
  StageDir stage;
};

// Everything an update does before the new executable installs itself: the
// temp dir, the verified download, the comparison with `launcher`, and
// (unless checking) the proof that it answers `version`. Errors read as the
// line after "qiv update: ".
Result<Staged> StageUpdate(const std::string& launcher, const UpdateOptions& o);

}  // namespace qiv::install::update
