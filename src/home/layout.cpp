/*
 * Builds every path qiv uses outside a project from one home directory and a list of extra Claude
 * config dirs. A Layout is made with New or Default and then copied with WithClaudeDirs. Its path
 * getters join fixed relative paths under the home. Surfaces turns the layout into per-host file
 * sets, ending with one Claude surface per extra dir so that later wiring treats those dirs like
 * the home's own .claude.
 */
#include "home/layout.h"

#include "base/files.h"

namespace qiv::home {

Layout Layout::New(std::string home) {
  Layout l;
  l.home_ = std::move(home);
  return l;
}

Result<Layout> Layout::Default() {
  auto h = UserHomeDir();
  if (!h.ok()) return h.error();
  return New(*h);
}

// The copy keeps the home and replaces only the extra dirs, so calling this twice does not stack
// the two lists.
Layout Layout::WithClaudeDirs(const std::vector<std::string>& dirs) const {
  Layout l = *this;
  l.claudeDirs_.clear();
  std::string own = JoinPath(home_, ".claude");
  for (const auto& d : dirs) {
    std::string c = CleanPath(d);
    // Cleaned forms are compared, so the home's own .claude is dropped however it was spelled; the
    // built-in claude surface already covers it.
    if (c == own) continue;
    bool seen = false;
    // A linear search over what is kept so far, not a set, so the first occurrence keeps its
    // position and the input order survives.
    for (const auto& e : l.claudeDirs_) seen = seen || e == c;
    if (!seen) l.claudeDirs_.push_back(c);
  }
  return l;
}

std::string Layout::CanonicalSkills() const { return JoinPath(home_, ".agents/skills"); }
std::string Layout::Launcher() const { return JoinPath(home_, std::string(".local/bin/") + kLauncherName); }
std::string Layout::BackupRoot() const { return JoinPath(home_, ".qiv-backups"); }
std::string Layout::WinPathBackup() const { return JoinPath(home_, ".local/bin/.qiv-path.bak"); }
std::string Layout::AccountVaults() const { return JoinPath(home_, ".claude-accounts"); }
std::string Layout::ClaudeCredentials() const { return JoinPath(home_, ".claude/.credentials.json"); }
std::string Layout::ClaudeState() const { return JoinPath(home_, ".claude.json"); }
std::string Layout::ClaudeSessions() const { return JoinPath(home_, ".claude/sessions"); }
std::string Layout::ClaudeDaemonLock() const { return JoinPath(home_, ".claude/daemon.lock"); }
// The lockfile and the claude-dirs record sit beside the canonical skills folder, in
// <home>/.agents.
std::string Layout::LockFile() const { return JoinPath(DirName(CanonicalSkills()), ".skill-lock.json"); }
std::string Layout::ClaudeDirsRecord() const { return JoinPath(DirName(CanonicalSkills()), ".claude-dirs.json"); }

std::vector<Surface> Layout::Surfaces() const {
  auto h = [&](const char* rel) { return JoinPath(home_, rel); };
  auto make = [](SurfaceKind k, std::string prompt, std::vector<std::string> skills, std::string hooks,
                 std::string statusline, std::string config) {
    return Surface{k,
                   std::string(SurfaceName(k)),
                   std::move(prompt),
                   std::move(skills),
                   std::move(hooks),
                   std::move(statusline),
                   std::move(config)};
  };
  std::vector<Surface> s;
  // The built-in surfaces follow kSurfaceKinds order. A kind with no case here adds no surface.
  for (SurfaceKind k : kSurfaceKinds) {
    switch (k) {
      case SurfaceKind::kClaude:
        s.push_back(make(k, h(".claude/CLAUDE.md"), {h(".claude/skills")}, h(".claude/settings.json"),
                         h(".claude/settings.json"), ""));
        break;
      case SurfaceKind::kCodex:
        s.push_back(make(k, h(".codex/AGENTS.md"), {h(".codex/skills")}, h(".codex/hooks.json"),
                         h(".codex/config.toml"), h(".codex/config.toml")));
        break;
      case SurfaceKind::kAntigravity:
        // Antigravity has no prompt file and two skills dirs, so each skill gets a link in both.
        s.push_back(make(k, "", {h(".gemini/antigravity/skills"), h(".gemini/antigravity-cli/skills")},
                         h(".gemini/config/hooks.json"), h(".gemini/antigravity-cli/settings.json"), ""));
        break;
    }
  }
  // Extra dirs get no prompt and no config file, only skills, and hooks and status line both in
  // their own settings.json.
  for (const auto& d : claudeDirs_)
    s.push_back(make(SurfaceKind::kClaude, "", {JoinPath(d, "skills")}, JoinPath(d, "settings.json"),
                     JoinPath(d, "settings.json"), ""));
  return s;
}

}  // namespace qiv::home
