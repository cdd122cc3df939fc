#include "install/update.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "install/launcher.h"

namespace qiv::install::update {
namespace {

// A published digest file is a line or two; anything bigger is not one.
constexpr size_t kMaxDigestBytes = 4096;

HttpClient orDefault(const HttpClient& c) {
  if (c) return c;
  return [](const std::string& url, size_t max) { return HttpGet(url, max); };
}

std::string trimSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The host part of an http(s) URL, lower-cased, without port or user.
std::string hostOf(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return ToLowerASCII(rest.substr(0, rest.find(']') + 1));
  return ToLowerASCII(rest.substr(0, rest.find(':')));
}

// The digest check only means something when nobody on the way can swap both
// files: the release site is https, and plain http is for a site on this
// machine.
Error checkSite(const std::string& base) {
  std::string lower = ToLowerASCII(base);
  if (HasPrefix(lower, "https://") && !hostOf(base).empty()) return Error();
  if (HasPrefix(lower, "http://")) {
    std::string host = hostOf(base);
    if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return Error();
    return Errorf("the release site %s is not https; plain http is only used for a site on this machine", base);
  }
  return Errorf("the release site %s is not an https address", base);
}

bool isHex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Removes a file this fetch created unless told to keep it.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace

std::string AssetName(const std::string& os, const std::string& arch) {
  std::string name = "qiv-" + os + "-" + arch;
  if (os == "windows") name += ".exe";
  return name;
}

std::string AssetURL(const std::string& base, const std::string& asset) {
  return trimSlashes(base) + "/latest/" + asset;
}

std::string DigestURL(const std::string& base, const std::string& asset) { return AssetURL(base, asset) + ".sha256"; }

Result<std::string> ParseDigest(std::string_view text, const std::string& asset) {
  auto bad = [&] { return Errorf("verify %s: its published digest is not a SHA-256 digest", asset); };
  std::vector<std::string_view> lines;
  for (std::string_view line : Split(text, "\n"))
    if (!TrimSpace(line).empty()) lines.push_back(line);
  if (lines.size() != 1) return bad();
  std::vector<std::string_view> f = Fields(lines[0]);
  if (f.empty() || f.size() > 2 || f[0].size() != 64 || !isHex(f[0])) return bad();
  if (f.size() == 2) {
    std::string_view name = f[1];
    if (!name.empty() && name.front() == '*') name.remove_prefix(1);  // sha256sum's binary mark
    if (name != asset) return Errorf("verify %s: its published digest names %q instead", asset, name);
  }
  return ToLowerASCII(f[0]);
}

Result<HttpResponse> download(const HttpClient& client, const std::string& url, uint64_t max) {
  // The client stops reading past max bytes and says so in our words.
  size_t cap = max >= SIZE_MAX ? SIZE_MAX : static_cast<size_t>(max);
  auto r = orDefault(client)(url, cap);
  if (!r.ok()) return r.error();
  if (r->status != 200) {
    std::string text = HttpStatusText(r->status);
    if (text.empty()) return Errorf("download %s: the server returned %d", url, r->status);
    return Errorf("download %s: the server returned %d %s", url, r->status, text);
  }
  if (r->body.size() > max) return Errorf("%s exceeds the %d byte limit", url, max);
  return r;
}

// The digest is the trust anchor, so it must come from the configured site
// itself over https (or from the same local site), wherever a redirect led.
Error checkServedFrom(const std::string& served, const std::string& base) {
  if (served.empty()) return Error();  // a client that does not say; it asked the site
  std::string lower = ToLowerASCII(served);
  bool secure = HasPrefix(lower, "https://");
  bool sameLocal = HasPrefix(lower, "http://") && HasPrefix(ToLowerASCII(base), "http://");
  if ((secure || sameLocal) && hostOf(served) == hostOf(base)) return Error();
  return Errorf("it was served from %s, not over https from the release site %s", served, base);
}

Result<FetchResult> Fetch(const FetchOptions& o) {
  if (o.BaseURL.empty()) return Error("missing BaseURL");
  if (o.Asset.empty()) return Error("missing Asset");
  if (o.Launcher.empty()) return Error("missing Launcher");
  if (o.StageDir.empty()) return Error("missing StageDir");
  if (Error e = checkSite(o.BaseURL)) return e;
  uint64_t max = o.MaxBytes <= 0 ? kDefaultMaxDownload : static_cast<uint64_t>(o.MaxBytes);
  std::string url = AssetURL(o.BaseURL, o.Asset);

  // The published digest first: when the launcher already has it, there is
  // nothing to download.
  auto published = download(o.Client, DigestURL(o.BaseURL, o.Asset), kMaxDigestBytes);
  if (!published.ok()) return Errorf("verify %s: cannot fetch its published digest: %w", o.Asset, published.error());
  if (Error e = checkServedFrom(published->finalURL, o.BaseURL))
    return Errorf("verify %s: refusing its published digest: %v", o.Asset, e);
  auto want = ParseDigest(published->body, o.Asset);
  if (!want.ok()) return want.error();
  if (auto mine = ReadRegularFile(o.Launcher, max); mine.ok() && Sha256Hex(*mine) == *want)
    return FetchResult{true, ""};

  std::string tmp = JoinPath(o.StageDir, o.Asset + "." + RandomHex(8) + ".part");
  if (Error e = CreateExclusive(tmp, "", 0600)) return Errorf("create a temp file in %s: %w", o.StageDir, e);
  TempFile cleanup(tmp);

  auto got = download(o.Client, url, max);
  if (!got.ok()) return got.error();
  // The name was claimed above, in the fetch's own 0700 folder.
  if (Error e = WriteFileAtomic(tmp, got->body, WriteOptions{.mode = 0600, .keepMode = false})) return e;
  std::string actual = got->sha256.empty() ? Sha256Hex(got->body) : got->sha256;
  got->body.clear();
  got->body.shrink_to_fit();

  // Until the digest matches, the download is only data.
  if (*want != actual)
    return Errorf("verify %s: the download's SHA-256 is %s but the release publishes %s — refusing it", o.Asset, actual,
                  *want);

  auto current = launcher::IsCurrent(tmp, o.Launcher);
  if (!current.ok()) return current.error();
  if (*current) return FetchResult{true, ""};

  if (::chmod(tmp.c_str(), 0755) != 0) {
    int e = errno;
    return Errorf("set permissions on %s: %w", tmp, Error::Errno(ErrnoText(e), e));
  }
  cleanup.keep();
  return FetchResult{false, tmp};
}

namespace {

// Whether the filesystem of `dir` lets programs run from it (not noexec).
bool CanExecuteIn(const std::string& dir) {
  struct statvfs st;
  if (::statvfs(dir.c_str(), &st) != 0) return true;  // unknown: let the run itself tell
  return (st.f_flag & ST_NOEXEC) == 0;
}

}  // namespace

Result<StageDir> StageDir::Create(const std::string& parent) {
  std::string dir = parent;
  if (dir.empty()) {
    const char* t = std::getenv("TMPDIR");
    dir = t && *t ? t : "/tmp";
  }
  std::string pattern = JoinPath(dir, "qiv-update-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return Error::Path("mkdir", JoinPath(dir, "qiv-update-*"), errno);
  StageDir s;
  s.path_ = pattern;
  return s;
}

StageDir& StageDir::operator=(StageDir&& o) noexcept {
  if (this != &o) {
    remove();
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

StageDir::~StageDir() { remove(); }

void StageDir::remove() {
  if (path_.empty()) return;
  // Only this program writes here, and only plain files.
  if (auto names = ListDir(path_); names.ok())
    for (const std::string& n : *names) (void)RemoveIfExists(JoinPath(path_, n));
  (void)RemoveIfExists(path_);
  path_.clear();
}

Result<std::string> proveBinary(const std::string& path, const ProcessRunner& run, Duration timeout) {
  RunSpec spec;
  spec.argv = {path, "version"};
  spec.timeout = timeout;
  spec.maxOutput = 4096;
  RunResult r = run(spec);
  if (!r.ok()) {
    Error why = r.error ? r.error : Error("it did not run");
    return Errorf("running `version` on it: %w", why);
  }
  // It is someone else's output until proven: no escape sequence of it
  // reaches the terminal.
  std::string v(TrimSpace(StripControl(TrimSpace(r.out))));
  if (v.empty()) return Error("its `version` printed nothing");
  return v;
}

Error runChildInstall(const std::string& path, const ProcessRunner& run, std::FILE* out, std::FILE* err) {
  // The child writes to the same descriptors; what we printed goes first.
  if (out) std::fflush(out);
  if (err) std::fflush(err);
  RunSpec spec;
  spec.argv = {path, "install"};
  spec.inheritOutput = true;
  RunResult r = run(spec);
  if (r.ok()) return Error();
  return r.error ? r.error : Error("it did not run");
}

const Error& ErrNoBaseURL() {
  static const Error e = Error::Sentinel(
      "this build carries no download site and QIV_BASE_URL is not set, so there is nowhere to look for a release.\n"
      "Download the new binary from where this one came from and run its install, or set QIV_BASE_URL to your "
      "download site.");
  return e;
}

Result<Staged> StageUpdate(const std::string& launcher, const UpdateOptions& o) {
  if (o.base.empty()) return ErrNoBaseURL();
  auto stage = StageDir::Create(o.stageParent);
  if (!stage.ok()) return Errorf("create a temp directory: %v", stage.error());
  Staged s;
  s.stage = std::move(*stage);

  // The download has to run (`version`, then `install`): a temp folder on a
  // noexec mount cannot hold it, the launcher's own folder can.
  auto canExec = o.canExecuteIn ? o.canExecuteIn : CanExecuteIn;
  if (!canExec(s.stage.path())) {
    std::string tmpParent = DirName(s.stage.path());
    std::string beside = DirName(launcher);
    if (Error e = MkdirAll(beside, 0755)) return Errorf("create a temp directory: %v", e);
    auto near = StageDir::Create(beside);
    if (!near.ok()) return Errorf("create a temp directory: %v", near.error());
    s.stage = std::move(*near);
    if (!canExec(s.stage.path()))
      return Errorf(
          "neither the temporary folder %s nor %s allows running programs (mounted noexec), and the download has to "
          "run: set TMPDIR to a folder that does",
          tmpParent, beside);
    s.notes.push_back(Sprintf("the temporary folder %s does not allow running programs (mounted noexec); using %s",
                              tmpParent, beside));
  }

  FetchOptions f;
  f.BaseURL = o.base;
  f.Asset = AssetName(o.os, o.arch);
  f.Launcher = launcher;
  f.StageDir = s.stage.path();
  f.Client = o.client;
  auto got = Fetch(f);
  if (!got.ok()) return got.error();
  if (got->UpToDate) {
    s.upToDate = true;
    return s;
  }
  s.path = got->Path;

  // On Windows the new executable runs under the launcher's own file name.
  if (o.os == "windows") {
    std::string named = JoinPath(s.stage.path(), "qiv.exe");
    if (::rename(s.path.c_str(), named.c_str()) != 0)
      return Errorf("prepare the download to run: %v", Error::Path("rename", s.path, errno));
    s.path = named;
  }

  // A check names the new version too, so it asks the verified download;
  // nothing is installed.
  if (!o.prove)
    return Error("the download does not behave like qiv (nothing to prove it with) — refusing to install it.");
  auto v = o.prove(s.path);
  if (!v.ok()) return Errorf("the download does not behave like qiv (%v) — refusing to install it.", v.error());
  s.newVersion = *v;
  s.available = o.check;
  return s;
}

}  // namespace qiv::install::update
