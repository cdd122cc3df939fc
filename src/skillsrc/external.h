// External skills: downloading a pinned archive, checking its digest while
// it arrives, unpacking it without trusting its entries, and finding the
// skill folder inside. Also the copying of skills from a real directory.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/http.h"
#include "home/skipnote.h"
#include "skillsrc/manifest.h"

namespace qiv::skillsrc::manifest {

// Fetches `url` with at most maxBytes of body and the given timeout (zero:
// none), as HttpGet does; tests pass their own.
using HttpClient = std::function<Result<HttpResponse>(const std::string& url, size_t maxBytes, Duration timeout)>;

using Clock = std::chrono::steady_clock;

inline constexpr int64_t kDefaultMaxBytes = 64ll << 20;              // one download
inline constexpr int64_t kUnpackBudget = 256ll << 20;                // file content of one archive
inline constexpr Duration kDownloadDeadline = Duration::Minutes(5);  // all downloads of a run

struct Installer {
  HttpClient Client;     // empty: HttpGet
  std::string StageDir;  // partial downloads
  std::string DestDir;   // verified archives, one file per skill
  int64_t MaxBytes = 0;  // 0 or less: kDefaultMaxBytes

  // Downloads e's archive into StageDir, refuses it unless its digest is the
  // pinned one (HashMismatchError), and moves it to DestDir/<name>. Returns
  // that path. Nothing is left in StageDir on any way out. The download must
  // end before `deadline`.
  Result<std::string> Install(const Entry& e, Clock::time_point deadline = Clock::time_point::max()) const;
};

// Unpacks the gzip-compressed tar `tarball` into dest. Entries whose path
// would leave dest are refused; links, devices and the like are skipped; file
// content beyond `limit` bytes in total stops the unpacking.
Error ExtractTarball(const std::string& tarball, const std::string& dest, int64_t limit);

// The folder of skill `name` inside an unpacked tree: the shallowest folder
// named `name` holding a SKILL.md, else the only folder holding one. When
// there is none to take, the folder is empty and `reason` says why.
struct Root {
  std::string folder;
  std::string reason;
};
Root FindRoot(const std::string& stageDir, const std::string& name);

// Unpacks `tarball` into stageDir, finds the skill folder and moves it to
// dest (replacing whatever was there). A tarball without a usable folder
// gives the reason, not an error.
Result<std::string> Place(const std::string& tarball, const std::string& stageDir, const std::string& name,
                          const std::string& dest, int64_t limit = kUnpackBudget);

// Copies every subdirectory of `from` that holds a regular SKILL.md into
// dest/<its name>, whole (folders 0755, files with their own permission bits,
// links and other entries skipped). Returns how many skills were copied.
Result<int> CopySkills(const std::string& from, const std::string& dest);

struct ExternalOptions {
  HttpClient client;                      // empty: HttpGet
  Duration deadline = kDownloadDeadline;  // for all downloads together
  int64_t unpackBudget = kUnpackBudget;   // file content per archive
};

struct ExternalResult {
  std::vector<std::string> installed;   // downloaded, checked and placed in the source
  std::vector<std::string> notFetched;  // to be kept in the store as they were
  std::vector<SkipNote> skipped;
};

// Fetches every skill of `manifestText` into source/<name>, working under
// tempDir (stage/, download/, unpack/<name>/). A skill that cannot be had
// lands in notFetched with a skip note; every real failure is also part of
// the returned error (one message per line). A manifest that does not parse
// fetches nothing and returns its error.
Error InstallExternalSkills(const std::string& tempDir, const std::string& source, std::string_view manifestText,
                            const ExternalOptions& opts, ExternalResult* result);

}  // namespace qiv::skillsrc::manifest
