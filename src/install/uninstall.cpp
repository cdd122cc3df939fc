/*
 * Plans, confirms and carries out removing qiv from a home, then renders the report. PlanUninstall
 * only reads host files and the lockfile to list what would be touched. UninstallAll takes the
 * home lock, sweeps stale temporaries, unwires each surface through a Wirer backed by a backup
 * session, re-keys Codex hook trust, removes recorded links and store copies, the PATH entry and
 * the claude-dirs record, and finally what install created. Errors from single steps are collected
 * so later steps still run; any of them keeps the lockfile and the record so a later uninstall can
 * finish.
 */
#include "install/uninstall.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "codex/trust.h"
#include "home/backup.h"
#include "home/claudedirs.h"
#include "install/created.h"
#include "store/homelock.h"
#include "store/link.h"
#include "store/lock.h"
#include "store/rundir.h"
#include "store/store.h"
#include "wire/prompt_block.h"
#include "wire/toml_block.h"
#include "wire/toml_check.h"

namespace qiv::install {

using codex::editTrust;
using codex::handlerPos;
using codex::preToolUseHandlers;
using codex::trustEdit;
using codex::trustKey;
using store::CleanStaleRunDirs;
using store::CleanStaleTemps;
using store::HomeLock;
using store::isDirectChild;
using store::LoadLock;
using store::LockPath;
using store::pointsAt;
using store::readTarget;
using store::SystemTempDir;
using wire::Change;
using wire::checkToml;
using wire::FindPromptBlock;
using wire::LockLedger;
using wire::readFile;
using wire::resolveLink;
using wire::Wirer;
namespace {

constexpr std::string_view kArrow = " \xE2\x86\x92 ";  // " → "

// Keeps the first-seen order and drops repeats, so a file shared by two surfaces is listed once.
void addOnce(std::vector<std::string>& list, const std::string& s) {
  for (const auto& x : list)
    if (x == s) return;
  list.push_back(s);
}

// Errors collected while the other steps go on; returned one per line.
struct collected {
  std::vector<Error> errs;
  // Empty errors are dropped, so callers can pass any step's result without checking it first;
  // any() then means a real failure happened.
  void add(const Error& e) {
    if (e) errs.push_back(e);
  }
  bool any() const { return !errs.empty(); }
  Error joined() const { return JoinErrors(errs); }
};

// Every host file of the layout, for the stale-temporary sweep.
std::vector<std::string> hostFiles(const home::Layout& layout) {
  std::vector<std::string> files;
  for (const auto& s : layout.Surfaces())
    for (const std::string* f : {&s.Prompt, &s.HookConfig, &s.Statusline, &s.Config})
      if (!f->empty()) addOnce(files, *f);
  return files;
}

// An empty list prints nothing, not even its title.
void list(std::string& out, std::string_view title, const std::vector<std::string>& items) {
  if (items.empty()) return;
  out += std::string(title) + ":\n";
  for (const auto& i : items) out += "  " + i + "\n";
}

// After the codex surface was unwired: drops the trust of our hooks and
// re-keys the user's, saving config.toml first.
void retrust(const Wirer& w, const home::Surface& s, const std::string& before, UninstallResult* result,
             collected* errs) {
  // Unreadable hooks after the unwire skip the trust step silently; it only acts when some of the
  // handlers present before were qiv's.
  auto afterFile = readFile(s.HookConfig);
  if (!afterFile.ok()) return;
  auto was = preToolUseHandlers(before);
  auto now = preToolUseHandlers(afterFile->data);
  std::vector<handlerPos> users;
  for (const auto& h : was)
    if (!h.ours) users.push_back(h);
  bool anyOurs = users.size() != was.size();
  if (!anyOurs) return;
  // Without a Config file the Statusline file stands in as the one holding the trust entries.
  std::string config = s.Config.empty() ? s.Statusline : s.Config;
  if (config.empty()) return;
  auto file = readFile(config);
  if (!file.ok()) {
    errs->add(file.error());
    return;
  }
  if (!file->exists) return;
  // The key names hooks.json as Codex reaches it: CODEX_HOME/hooks.json.
  std::vector<std::string> names = {s.HookConfig};
  if (auto real = resolveLink(s.HookConfig); real.ok() && *real != s.HookConfig) names.push_back(*real);
  std::set<std::string> drop;
  std::map<std::string, std::string> moves;
  // User handlers are re-keyed only when they survive with the same commands in the same order;
  // otherwise qiv's keys are dropped and the user's are left as they are.
  bool matched = users.size() == now.size();
  for (size_t i = 0; matched && i < users.size(); i++) matched = users[i].command == now[i].command;
  for (const auto& n : names) {
    for (const auto& h : was)
      if (h.ours) drop.insert(trustKey(n, h.group, h.handler));
    // Example: before, qiv at group 0 handler 0 and the user's at group 0 handler 1; after, the
    // user's alone at 0/0; the 0/0 key is dropped and 0/1 moves to 0/0.
    for (size_t i = 0; matched && i < users.size(); i++) {
      if (users[i].group != now[i].group || users[i].handler != now[i].handler)
        moves[trustKey(n, users[i].group, users[i].handler)] = trustKey(n, now[i].group, now[i].handler);
    }
  }
  trustEdit edit = editTrust(file->data, drop, moves);
  // A refusal from editTrust becomes a skip note and nothing is written.
  if (!edit.refusal.empty()) {
    result->skipped.push_back({config, "Codex's trust entries for qiv's hooks were left in place: " + edit.refusal});
    return;
  }
  if (!edit.changed) return;
  // The edit is checked before anything is saved, so a change that would break config.toml never
  // reaches disk.
  if (Error e = checkToml(edit.text)) {
    result->skipped.push_back({config,
                               "Codex's trust entries for qiv's hooks were left in place: taking them out "
                               "would not leave valid TOML (" +
                                   e.message() + ")"});
    return;
  }
  // The file is backed up before it is written; a failed backup means no write.
  auto saved = w.Backup->Save(config);
  Error err = saved.err;
  if (!err) err = w.write(config, edit.text);
  if (err) {
    errs->add(Errorf("surface %s: %w", s.Name, err));
    return;
  }
  addOnce(result->configsWritten, config);
}

}  // namespace

UninstallPlan PlanUninstall(const home::Layout& layout) {
  UninstallPlan plan;
  std::vector<std::string> seen;
  for (const auto& s : layout.Surfaces()) {
    for (const std::string* f : {&s.HookConfig, &s.Statusline}) {
      // seen keeps a file shared by several surfaces from being read or listed twice.
      if (f->empty() || std::find(seen.begin(), seen.end(), *f) != seen.end()) continue;
      seen.push_back(*f);
      auto data = ReadFile(*f);
      // A hook or status-line file is listed only when it names the launcher.
      if (data.ok() && Contains(*data, home::kLauncherName)) plan.configs.push_back(*f);
    }
    if (!s.Prompt.empty() && std::find(seen.begin(), seen.end(), s.Prompt) == seen.end()) {
      seen.push_back(s.Prompt);
      auto data = ReadFile(s.Prompt);
      if (data.ok()) {
        auto block = FindPromptBlock(*data);
        // A prompt file is listed only when it holds a qiv block that was not edited by hand.
        if (block.ok() && block->has_value() && !(*block)->Edited) plan.configs.push_back(s.Prompt);
      }
    }
  }
  std::string lockPath = LockPath(layout);
  auto lock = LoadLock(lockPath);
  // With no readable lockfile the plan lists configs only; skills, links and later notes are left
  // out, matching RemoveFromStore failing on the same lockfile.
  if (!lock.ok()) {
    plan.notes.push_back("lockfile " + lockPath + " cannot be read (" + lock.error().message() +
                         ") — this uninstall stops after the config part and leaves the canonical store alone");
    return plan;
  }
  for (const auto& e : lock->Skills) {
    plan.skills.push_back(e.Name + std::string(kArrow) + e.Canonical);
    plan.links.insert(plan.links.end(), e.Links.begin(), e.Links.end());
  }
  // Matches RemoveUserPathBinDir, which touches the PATH only while this marker exists.
  if (Exists(layout.WinPathBackup()))
    plan.notes.push_back("the launcher directory will be removed from your user PATH");
  if (!lock->Created.empty())
    plan.notes.push_back(
        "the host files and folders install created are removed too, each only once it holds nothing else");
  return plan;
}

std::string UninstallPlanText(const UninstallPlan& plan) {
  std::string out = "qiv uninstall will touch:\n";
  auto section = [&](std::string_view title, const std::vector<std::string>& items) {
    if (items.empty()) return;
    out += "\n";
    list(out, title, items);
  };
  section("configs — only the blocks carrying qiv's marker are taken out; the rest of each file stays byte for byte",
          plan.configs);
  section("skill symlinks on the surfaces", plan.links);
  section("skills in the canonical store", plan.skills);
  section("notes", plan.notes);
  out += "\nNever touched: existing backups, skills you installed yourself, and any config block that is not qiv's.\n";
  return out;
}

std::string_view ConfirmQuestion() {
  return "\nType `yes` to remove — anything else cancels; use --yes to skip this prompt: ";
}

// Surrounding whitespace is trimmed, but nothing else is forgiven: "Yes" or "y" cancels.
bool ConfirmAnswer(std::string_view line) { return TrimSpace(line) == "yes"; }

namespace {

Result<RemoveOutcome> removeOneLink(const std::string& link, const std::string& canonical) {
  struct stat st;
  if (::lstat(link.c_str(), &st) != 0) {
    // A link already gone, or a parent that is no longer a folder, is not an error; the result
    // records it neither as removed nor as skipped.
    if (errno == ENOENT || errno == ENOTDIR) return RemoveOutcome{};
    return Errorf("stat %s: %w", link, Error::Path("lstat", link, errno));
  }
  if (!S_ISLNK(st.st_mode)) {
    return RemoveOutcome{false, S_ISDIR(st.st_mode) ? "now a real directory, not a symlink from qiv"
                                                    : "now a real file, not a symlink from qiv"};
  }
  auto target = readTarget(link);
  if (!target.ok()) return target.error();
  auto ours = pointsAt(link, canonical);
  if (!ours.ok()) return ours.error();
  if (!*ours) return RemoveOutcome{false, "the symlink now points at " + *target};
  // ENOENT at unlink means the link vanished after the checks, which counts as done.
  if (::unlink(link.c_str()) != 0 && errno != ENOENT)
    return Errorf("remove symlink %s: %w", link, Error::Path("remove", link, errno));
  return RemoveOutcome{true, ""};
}

Result<RemoveOutcome> removeOneSkill(const std::string& canonical) {
  struct stat st;
  if (::lstat(canonical.c_str(), &st) != 0) {
    // A canonical copy already gone counts as removed, so the skill is reported and the lockfile
    // can still go.
    if (errno == ENOENT || errno == ENOTDIR) return RemoveOutcome{true, ""};
    return Errorf("stat %s: %w", canonical, Error::Path("lstat", canonical, errno));
  }
  if (S_ISLNK(st.st_mode))
    return RemoveOutcome{false, "this spot in the canonical store is now a symlink, not a real directory from qiv"};
  if (!S_ISDIR(st.st_mode)) return RemoveOutcome{false, "this spot in the canonical store is not a directory anymore"};
  std::error_code ec;
  // The error_code overload reports failure without throwing.
  std::filesystem::remove_all(std::filesystem::path(canonical), ec);  // links inside are removed, never followed
  if (ec) return Errorf("remove %s: %w", canonical, Error::Errno(ec.message(), ec.value()));
  return RemoveOutcome{true, ""};
}

// Removes the recorded links and canonical copies, then the lockfile when
// everything came off and `keepLock` (something earlier could not be
// removed) is false. Problems with single entries are collected.
Error RemoveFromStore(const home::Layout& layout, bool keepLock, UninstallResult* result) {
  std::string lockPath = LockPath(layout);
  auto lock = LoadLock(lockPath);
  if (!lock.ok()) return lock.error();
  std::string store = layout.CanonicalSkills();
  // With no skills recorded the lockfile is not dropped and nothing is deleted; a non-empty store
  // only earns a skip note.
  if (lock->Skills.empty()) {
    auto names = ListDir(store);
    if (names.ok() && !names->empty()) {
      result->skipped.push_back({store, "lockfile " + lockPath +
                                            " records no skills, so nothing proves what is in the canonical store "
                                            "belongs to qiv — both the store and the surface symlinks are left alone"});
    }
    return Error();
  }

  std::vector<std::string> skillDirs;
  for (const auto& s : layout.Surfaces())
    for (const auto& d : s.SkillsDirs) addOnce(skillDirs, CleanPath(d));

  collected errs;
  bool clean = !keepLock;
  for (const auto& e : lock->Skills) {
    // Entries are checked before any deletion: a canonical path must sit directly in the store.
    if (!isDirectChild(store, e.Canonical)) {
      result->skipped.push_back(
          {e.Canonical, "the lockfile records a path outside the canonical store — the whole entry is skipped"});
      clean = false;
      continue;
    }
    for (const auto& link : e.Links) {
      // A link must sit directly in one of the surfaces' skills folders, compared as cleaned
      // paths; /h/.claude/skills/foo passes when /h/.claude/skills is one of them.
      if (std::find(skillDirs.begin(), skillDirs.end(), DirName(CleanPath(link))) == skillDirs.end()) {
        result->skipped.push_back({link, "the lockfile records a symlink outside every surface's skills directory"});
        clean = false;
        continue;
      }
      auto r = removeOneLink(link, e.Canonical);
      if (!r.ok()) {
        errs.add(r.error());
        clean = false;
      } else if (!r->reason.empty()) {
        result->skipped.push_back({link, r->reason});
        clean = false;
      } else if (r->removed) {
        result->linksRemoved.push_back(link);
      }
    }
    // The store copy is tried even when one of its links was skipped; a failure here still keeps
    // the lockfile.
    auto r = removeOneSkill(e.Canonical);
    if (!r.ok()) {
      errs.add(r.error());
      clean = false;
    } else if (!r->reason.empty()) {
      result->skipped.push_back({e.Canonical, r->reason});
      clean = false;
    } else {
      result->skillsRemoved.push_back(e.Name);
    }
  }
  if (clean) {
    // Another skill installer may keep its record in the same file: only
    // qiv's part goes.
    if (Error e = store::DropLock(lockPath)) errs.add(Errorf("remove lockfile %s: %w", lockPath, e));
  } else {
    result->skipped.push_back({lockPath,
                               "something could not be removed, so the lockfile is KEPT — deleting it would "
                               "destroy the proof needed to finish the cleanup later"});
  }
  return errs.joined();
}

}  // namespace

Error UninstallAll(const home::Layout& base, const UninstallEnv& env, UninstallResult* result) {
  // One install or uninstall per home at a time. Without an .agents folder
  // there is no record to race over, and taking the lock would create one.
  HomeLock held;
  // The lock is taken only when the lockfile's folder exists.
  if (IsDir(DirName(LockPath(base)))) {
    auto lock = HomeLock::Acquire(base, env.lockWait);
    if (!lock.ok()) return lock.error();
    held = std::move(*lock);
  }

  // The layout used from here on includes the claude config dirs the record lists; those missing
  // on disk become skip notes.
  auto recorded = claudedirs::recordedClaudeDirs(base);
  if (!recorded.ok()) return recorded.error();
  const home::Layout& layout = recorded->layout;
  for (const auto& d : recorded->missing) {
    result->skipped.push_back({d,
                               "recorded claude config dir is not on disk — its entry is kept so a later qiv "
                               "uninstall can still clean it"});
  }

  // The session exists before any host file is touched, so every write below can be backed up into
  // it.
  auto session = backup::UninstallSession(layout.BackupRoot(), env.now);
  if (!session.ok()) return session.error();
  result->backupDir = session->Dir();

  // What a killed install or uninstall left half-written beside our files
  // and in the backups is ours too.
  (void)CleanStaleTemps(layout);
  (void)CleanStaleTemps(hostFiles(layout));
  (void)backup::SweepStale(layout.BackupRoot());
  // Run directories are matched by the original home.
  CleanStaleRunDirs(env.tempDir.empty() ? SystemTempDir() : env.tempDir, base.Home());
  launcher::CleanStaleTemps(base.Launcher());

  collected errs;
  std::string lockPath = LockPath(layout);
  std::unique_ptr<LockLedger> ledger;
  std::vector<std::string> created;  // read now: a clean run deletes the lockfile
  if (auto lock = LoadLock(lockPath); lock.ok()) {
    // The ledger exists only with a readable lockfile; w.Ledger is otherwise null.
    ledger = std::make_unique<LockLedger>(lockPath, env.now);
    created = lock->Created;
  }
  Wirer w;
  w.Backup = &*session;
  w.Command = layout.Launcher();
  w.Ledger = ledger.get();
  w.Write = env.write;
  for (const auto& s : layout.Surfaces()) {
    std::string hooksBefore;
    if (s.Kind == SurfaceKind::kCodex && !s.HookConfig.empty()) {
      // The hooks as they were before the unwire, which retrust compares against.
      if (auto f = readFile(s.HookConfig); f.ok()) hooksBefore = f->data;
    }
    Change c;
    Error e = w.Uninstall(s, c);
    for (const auto& f : c.Written) addOnce(result->configsWritten, f);
    result->skipped.insert(result->skipped.end(), c.Skipped.begin(), c.Skipped.end());
    // Trust is re-keyed only after a codex surface was unwired without error.
    if (e)
      errs.add(Errorf("surface %s: %w", s.Name, e));
    else if (s.Kind == SurfaceKind::kCodex)
      retrust(w, s, hooksBefore, result, &errs);
  }

  // Any earlier surface error keeps the lockfile, as does any failure inside.
  errs.add(RemoveFromStore(layout, errs.any(), result));

  launcher::RemoveUserPathBinDir(layout, env.userPath, &result->pathRemoved, &result->skipped);

  std::string record = claudedirs::Path(layout);
  // On errors the record stays; with some recorded dirs missing, only those are saved back;
  // otherwise the record is deleted.
  if (errs.any()) {
    auto rec = claudedirs::Load(record);
    if (rec.ok() && !rec->Dirs.empty()) {
      result->skipped.push_back(
          {record,
           "something could not be removed, so the claude-dirs record is KEPT for a later qiv uninstall to finish"});
    }
  } else if (!recorded->missing.empty()) {
    errs.add(claudedirs::Save(record, recorded->missing, env.now));
  } else {
    errs.add(claudedirs::Remove(record));
  }

  // Last, once every record in them is gone: what install created and
  // nothing but qiv ever filled.
  RemoveCreated(layout, created, &result->createdRemoved, &result->skipped);
  // The store counts as removed only when RemoveCreated deleted the canonical skills folder
  // itself.
  result->storeRemoved = std::find(result->createdRemoved.begin(), result->createdRemoved.end(),
                                   CleanPath(layout.CanonicalSkills())) != result->createdRemoved.end();

  // Whatever sits at the launcher path now is reported as kept.
  if (Exists(layout.Launcher())) result->launcherRemaining = layout.Launcher();
  return errs.joined();
}

std::string UninstallResultText(const UninstallResult& r, bool failed) {
  std::string out;
  list(out, "qiv's own blocks removed from these configs", r.configsWritten);
  list(out, "symlinks removed", r.linksRemoved);
  list(out, "skills removed from the canonical store", r.skillsRemoved);
  // A removed folder stands for everything removed inside it.
  std::vector<std::string> tops;
  // A path whose parent folder is also in the list is folded into it; /h/.agents and
  // /h/.agents/skills print as /h/.agents alone.
  for (const auto& p : r.createdRemoved)
    if (std::find(r.createdRemoved.begin(), r.createdRemoved.end(), DirName(p)) == r.createdRemoved.end())
      tops.push_back(p);
  std::sort(tops.begin(), tops.end());
  list(out, "created by install and now empty, removed", tops);
  if (!r.pathRemoved.empty()) out += Sprintf("removed from your user PATH: %s\n", r.pathRemoved);
  if (!r.skipped.empty()) {
    out += "skipped (cannot prove it belongs to qiv):\n";
    for (const auto& s : r.skipped) {
      // Skip notes without a path print their reason alone.
      if (s.path.empty()) {
        out += "  " + s.reason + "\n";
      } else {
        out += "  " + s.path + "\n    " + s.reason + "\n";
      }
    }
  }
  if (!r.launcherRemaining.empty())
    out += Sprintf("KEPT the launcher %s — you need it to reinstall; delete it by hand to remove qiv completely.\n",
                   r.launcherRemaining);
  // pathRemoved and launcherRemaining do not count as touched, so a run that only edited the PATH
  // can still say nothing was touched.
  bool any = !r.configsWritten.empty() || !r.linksRemoved.empty() || !r.skillsRemoved.empty() ||
             !r.createdRemoved.empty() || !r.skipped.empty();
  if (any) {
    // The backup folder is named only when it exists on disk.
    if (!r.backupDir.empty() && IsDir(r.backupDir))
      out += Sprintf("the config as it stood right before this uninstall is at: %s\n", r.backupDir);
    out += r.storeRemoved
               ? "kept: every older backup and the skills you installed yourself.\n"
               : "kept: every older backup, the skills you installed yourself, and the canonical store directory.\n";
  } else if (!failed) {
    // After a failure "nothing touched" would read as "nothing to do".
    out += "no trace of qiv found on this machine — nothing touched.\n";
  }
  return out;
}

}  // namespace qiv::install
