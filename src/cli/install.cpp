/*
 * Installs the tool into the user's home. RunInstall parses the flags into install::InstallOptions
 * and adds the running binary's path, the embedded manifest and base prompt, the prompt version,
 * CLAUDE_CONFIG_DIR and PATH, and a 30-second lock wait. It also adds callbacks for downloads,
 * Codex verification, feature enabling and hook trust. It then resolves the home layout and passes
 * everything to installOn. installOn takes on the home owner's identity, runs InstallAll, prints
 * warnings and the result text, and exits 1 on any failure. Flag errors exit 2 with the usage
 * text.
 */
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "base/assets.h"
#include "base/files.h"
#include "base/strfmt.h"
#include "base/timefmt.h"
#include "cli/handlers.h"
#include "cli/progress.h"
#include "cli/usage.h"
#include "codex/cli.h"
#include "codex/codex_probe.h"
#include "install/install.h"
#include "skillsrc/manifest.h"

namespace qiv::cli {
namespace {

Result<std::string> runningExecutable() {
  std::string buf(4096, '\0');
  // readlink does not add a terminating NUL and cuts long paths short without error, so a result
  // that fills the whole 4096-byte buffer is rejected as possibly truncated.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return Error::Path("readlink", "/proc/self/exe", errno);
  if (static_cast<size_t>(n) >= buf.size()) return Error("readlink /proc/self/exe: path too long");
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::string embedded(std::string_view path) {
  auto data = assets::Read(path);
  // A missing asset yields an empty string, not an error.
  return data ? std::string(*data) : std::string();
}

// Runs the install and prints its report; the exit status.
int installOn(const home::Layout& layout, TimePoint now, const install::InstallOptions& opts, Io io) {
  install::InstallResult result;
  if (auto owner = install::ActAsHomeOwner(layout.Home()); !owner.ok()) {
    Write(io.err, Sprintf("qiv install: %v\n", owner.error()));
    return 1;
  }
  Error err = install::InstallAll(layout, now, opts, &result);
  // failed is set before InstallResultText reads the result.
  result.failed = static_cast<bool>(err);
  for (const auto& w : result.warnings) Write(io.err, Sprintf("qiv install: WARN: %s\n", w));
  // The backup folder is mentioned only when InstallAll named one and that folder exists on disk.
  Write(io.out, install::InstallResultText(result, !result.backupDir.empty() && IsDir(result.backupDir)));
  if (err) {
    Write(io.err, Sprintf("qiv install: %v\n", err));
    return 1;
  }
  return 0;
}

}  // namespace

int RunInstall(const Args& args, Io io) {
  install::InstallOptions opts;
  if (std::string msg = install::ParseInstallFlags(args, &opts); !msg.empty()) {
    Write(io.err, Sprintf("qiv install: %s\n\n%s", msg, InstallUsage()));
    return 2;
  }
  auto binary = runningExecutable();
  if (!binary.ok()) {
    Write(io.err, Sprintf("qiv install: cannot tell which file this process is running from, so the launcher "
                          "cannot be placed: %v\n",
                          binary.error()));
    return 1;
  }
  opts.binary = *binary;
  opts.manifest = embedded(skillsrc::manifest::kManifestName);
  opts.prompt = embedded("prompt/base.md");
  opts.promptVersion = PromptVersion();
  if (const char* dir = ::getenv("CLAUDE_CONFIG_DIR")) opts.configDirEnv = dir;
  if (const char* path = ::getenv("PATH")) opts.processPath = path;
  opts.lockWait = Duration::Seconds(30);
  // External skills show how far their downloads got on a terminal.
  auto progress = std::make_shared<DownloadProgress>(io.err, "qiv install: ");
  // Off a terminal, opts.client is left unset.
  if (progress->active())
    opts.client = [progress](const std::string& url, size_t max, Duration timeout) {
      return GetWithProgress(*progress, url, max, timeout);
    };
  opts.verify = [](const std::string& surface, const std::string& file) { return codex::verifyCodex(surface, file); };
  codex::CodexCli codex;
  codex.clientVersion = opts.promptVersion;
  // codex is captured by copy, so its clientVersion goes with each callback.
  opts.feature = [codex](backup::Session& s, const std::string& config, const std::string& name) {
    return codex::EnableCodexFeature(codex, s, config, name);
  };
  auto layout = home::Layout::Default();
  if (!layout.ok()) {
    Write(io.err, Sprintf("qiv install: cannot resolve the home directory: %v\n", layout.error()));
    return 1;
  }
  std::string homeDir = layout->Home();
  opts.trust = [codex, homeDir](backup::Session& s, const home::Surface& surface) {
    return codex::TrustCodexHooks(codex, s, surface.HookConfig, surface.Config, homeDir);
  };
  return installOn(*layout, Now(), opts, io);
}

}  // namespace qiv::cli
