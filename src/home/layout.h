// Where every file outside a project lives: the user's home plus the extra
// Claude config dirs, and the per-host file sets (surfaces).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/surface.h"

namespace qiv::home {

// One host's files. An empty string means the surface has no such file.
struct Surface {
  SurfaceKind Kind = SurfaceKind::kClaude;
  std::string Name;                     // SurfaceName(Kind): "claude", "codex" or "antigravity"
  std::string Prompt;                   // global prompt file
  std::vector<std::string> SkillsDirs;  // one link per skill lands in each
  std::string HookConfig;               // JSON file with the hook entries
  std::string Statusline;               // file with the status-line setting
  std::string Config;                   // host settings file for a feature switch
};

class Layout {
 public:
  // A layout for this home and no extra Claude dirs.
  static Layout New(std::string home);
  // The home directory from the operating system, no extra dirs. The lookup's
  // error is returned unchanged.
  static Result<Layout> Default();

  // A copy whose extra Claude dirs are built from `dirs` alone: each cleaned,
  // the home's own .claude dropped, repeats dropped, order kept.
  Layout WithClaudeDirs(const std::vector<std::string>& dirs) const;

  const std::string& Home() const { return home_; }
  const std::vector<std::string>& ClaudeDirs() const { return claudeDirs_; }
  std::string CanonicalSkills() const;    // <home>/.agents/skills
  std::string Launcher() const;           // <home>/.local/bin/qiv
  std::string BackupRoot() const;         // <home>/.qiv-backups
  std::string WinPathBackup() const;      // <home>/.local/bin/.qiv-path.bak
  std::string AccountVaults() const;      // <home>/.claude-accounts
  std::string ClaudeCredentials() const;  // <home>/.claude/.credentials.json
  std::string ClaudeState() const;        // <home>/.claude.json
  std::string ClaudeSessions() const;     // <home>/.claude/sessions
  std::string ClaudeDaemonLock() const;   // <home>/.claude/daemon.lock
  std::string LockFile() const;           // <home>/.agents/.skill-lock.json
  std::string ClaudeDirsRecord() const;   // <home>/.agents/.claude-dirs.json

  // claude, codex, antigravity, then one claude surface per extra dir.
  std::vector<Surface> Surfaces() const;

 private:
  std::string home_;
  std::vector<std::string> claudeDirs_;
};

// The launcher's file name on this platform.
constexpr const char* kLauncherName = "qiv";

}  // namespace qiv::home
