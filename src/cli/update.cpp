/*
 * Runs `qiv update`: it parses the flags, fills the update options from the environment, the build
 * and the platform, and asks install::update::StageUpdate for a staged binary. It then either
 * reports the outcome or hands the staged path to an install callback. updateOn takes that
 * callback as a parameter, so the reporting branches do not depend on RunProcess, and RunUpdate
 * supplies the real child install.
 */
#include <cstdlib>
#include <functional>
#include <memory>

#include "base/files.h"
#include "base/platform.h"
#include "base/strfmt.h"
#include "cli/handlers.h"
#include "cli/progress.h"
#include "cli/usage.h"
#include "home/layout.h"
#include "install/update.h"

namespace qiv::cli {
namespace {

namespace update = install::update;

using InstallFn = std::function<Error(const std::string& path, std::FILE* out, std::FILE* err)>;

// The one flag is --check, which may repeat. Returns the complaint, or empty.
std::string parseUpdateFlags(const Args& args, update::UpdateOptions* o) {
  // Any argument other than --check stops parsing with a complaint. Repeats just set the flag
  // again, so `--check --check` is accepted, and an empty args list leaves o->check untouched.
  for (const std::string& a : args) {
    if (a != "--check") return Sprintf("unknown argument %q", a);
    o->check = true;
  }
  // An empty return means success, and RunUpdate tests for exactly that with empty().
  return "";
}

int updateOn(const home::Layout& layout, Io io, const update::UpdateOptions& o, const InstallFn& installNew) {
  // Staging works from the launcher path in the home layout. If it fails, the run ends with 1
  // before anything is written to stdout.
  auto staged = update::StageUpdate(layout.Launcher(), o);
  if (!staged.ok()) {
    Write(io.err, Sprintf("qiv update: %v\n", staged.error()));
    return 1;
  }
  // Staging notes go to stderr, prefixed, before any outcome line, including when the result is up
  // to date.
  for (const std::string& note : staged->notes) Write(io.err, Sprintf("qiv update: %s\n", note));
  std::string running = BuildVersion();
  // upToDate is tested before available, so a result carrying both reports up to date. Both
  // branches return 0, so the exit code never signals whether an update exists.
  if (staged->upToDate) {
    Write(io.out, Sprintf("qiv is up to date (running %s).\n", running));
    return 0;
  }
  if (staged->available) {
    Write(io.out, Sprintf("an update is available: %s (running %s). Run `qiv update` to install it.\n",
                          staged->newVersion, running));
    return 0;
  }
  // Reaching this line means neither flag was set and a new binary is staged at staged->path.
  Write(io.out, Sprintf("updating qiv %s -> %s\n", running, staged->newVersion));
  // The callback writes to the same streams, so the child's output lands between these lines. Its
  // Error gives exit 1, and "updated to" is then never printed.
  if (Error e = installNew(staged->path, io.out, io.err)) {
    Write(io.err, Sprintf("qiv update: the new binary's install failed: %v\n", e));
    return 1;
  }
  Write(io.out, Sprintf("updated to %s.\n", staged->newVersion));
  return 0;
}

}  // namespace

int RunUpdate(const Args& args, Io io) {
  update::UpdateOptions o;
  if (std::string msg = parseUpdateFlags(args, &o); !msg.empty()) {
    Write(io.err, Sprintf("qiv update: %s\n\n%s", msg, kUpdateUsage));
    return 2;
  }
  // An unset or empty QIV_BASE_URL falls back to the base stamped at build time; for example
  // `QIV_BASE_URL=` counts as unset.
  const char* env = std::getenv("QIV_BASE_URL");
  o.base = env && *env ? env : buildinfo::kBuild.baseURL;
  o.os = std::string(OSName());
  o.arch = std::string(ArchName());
  o.prove = [](const std::string& path) { return update::proveBinary(path, RunProcess); };
  // On a terminal the download shows how far it got (a slow site takes a
  // while); anywhere else the output stays as it was.
  auto progress = std::make_shared<DownloadProgress>(io.err, "qiv update: ");
  if (progress->active()) {
    // The lambda holds its own shared_ptr copy, so the DownloadProgress lives as long as o.client
    // does and the callable stays copyable. When progress is inactive, o.client is left as
    // constructed.
    o.client = [progress](const std::string& url, size_t max) { return GetWithProgress(*progress, url, max); };
  }

  // The layout is resolved after the flags, so a bad flag exits 2 even when the home directory
  // cannot be resolved.
  auto layout = home::Layout::Default();
  if (!layout.ok()) {
    Write(io.err, Sprintf("qiv update: cannot resolve the home directory: %v\n", layout.error()));
    return 1;
  }
  return updateOn(*layout, io, o, [](const std::string& path, std::FILE* out, std::FILE* err) {
    return update::runChildInstall(path, RunProcess, out, err);
  });
}

}  // namespace qiv::cli
