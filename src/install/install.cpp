/*
 * Runs `qiv install` and writes its report. ParseInstallFlags fills InstallOptions, and
 * ActAsHomeOwner can drop root to the home's owner. InstallAll does the numbered steps while
 * holding the home lock: Claude dirs, skill source, backup session, store and links, launcher,
 * each surface's wiring, PATH, Codex feature and trust. It gathers non-fatal errors in a Collected
 * and notes in InstallResult. InstallResultText turns that result into the text the user reads.
 */
#include "install/install.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "base/assets.h"
#include "base/files.h"
#include "base/jsonscan.h"
#include "base/random.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "home/claudedirs.h"
#include "install/created.h"
#include "store/homelock.h"
#include "store/lock.h"
#include "store/rundir.h"
#include "store/store.h"
#include "wire/toml_block.h"
#include "wire/toml_check.h"
#include "wire/wire.h"

namespace qiv::install {

using codex::FeatureOutcome;
using codex::kCodexFeature;
using codex::TrustOutcome;
using skillsrc::AddBundleFlag;
using skillsrc::BuildSource;
using skillsrc::BundleChoice;
using skillsrc::ChooseBundles;
using skillsrc::KeepChoice;
using skillsrc::KeepEverythingKnown;
using skillsrc::KeepPredicate;
using skillsrc::UnknownBundleWarning;
using store::CleanStaleRunDirs;
using store::CleanStaleTemps;
using store::HomeLock;
using store::LoadLock;
using store::LockPath;
using store::MakeRunDir;
using store::RemoveRunDir;
using store::SetBundles;
using store::Sync;
using store::SyncResult;
using store::SystemTempDir;
using wire::atomicWrite;
using wire::BlockIO;
using wire::BlockOutcome;
using wire::Change;
using wire::CodexStatusStep;
using wire::LockLedger;
using wire::Wirer;
namespace manifest = skillsrc::manifest;
namespace {

// Errors collected along the run, returned joined one per line.
struct Collected {
  std::vector<Error> errs;
  // Empty errors are ignored, so any step's result can be passed as it is.
  void add(const Error& e) {
    if (e) errs.push_back(e);
  }
  Error joined() const { return JoinErrors(errs); }
  // The stopping error goes after the earlier ones, so the returned message lists every error of
  // the run in the order it happened.
  Error fatal(const Error& e) {
    add(e);
    return joined();
  }
};

// Every host file and record a killed write may have left a temp file beside.
std::vector<std::string> ownFiles(const home::Layout& layout) {
  // A file named by two fields is listed twice; Claude's settings.json holds both the hooks and
  // the status line.
  std::vector<std::string> files;
  for (const home::Surface& s : layout.Surfaces())
    for (const std::string* f : {&s.Prompt, &s.HookConfig, &s.Statusline, &s.Config})
      if (!f->empty()) files.push_back(*f);
  return files;
}

// Writes from this IO go through atomicWrite, and its backups go into this install's session.
BlockIO tidyIO(backup::Session& session) {
  BlockIO io;
  io.Backup = &session;
  io.Write = [](const std::string& p, std::string_view d) { return atomicWrite(p, d); };
  return io;
}

// Codex's own writers put their tables inside our fenced block when it is
// last in config.toml. The status-line step moves them out byte for byte and
// puts our block back at the end, so the next run finds the file as it left
// it. Its notes are the wiring's, already reported once.
void tidyAfterCodex(backup::Session& session, const home::Surface& s, InstallResult* r, Collected* errs) {
  BlockOutcome out;
  if (Error e = CodexStatusStep(tidyIO(session), s, true, out)) errs->add(Errorf("surface %s: %w", s.Name, e));
  // Only writes and skips not already in the result are added, since the wiring step has usually
  // reported the same config file.
  for (const auto& w : out.Written)
    if (std::find(r->configsWritten.begin(), r->configsWritten.end(), w) == r->configsWritten.end())
      r->configsWritten.push_back(w);
  for (const auto& sk : out.Skipped)
    if (std::find(r->skipped.begin(), r->skipped.end(), sk) == r->skipped.end()) r->skipped.push_back(sk);
}

// A host file of a surface that qiv could not read: the one line telling
// the user what to fix, or empty when the file reads (or is not there).
std::string unreadable(const std::string& file) {
  // The suffix picks the checker: .toml files go to checkToml, and every other file is checked as
  // JSON with the line and column added to any error.
  bool toml = HasSuffix(file, ".toml");
  auto text = ReadFile(file);
  // A missing file gives no line. Any other read error asks the user to make the file readable.
  if (!text.ok()) return IsNotExist(text.error()) ? "" : Sprintf("make %s readable (%v)", file, text.error());
  Error bad = toml ? wire::checkToml(*text) : jsonscan::WithLineColumn(jsonscan::Validate(*text), *text);
  if (!bad) return "";
  return Sprintf("fix %s, which qiv could not read, then run `qiv install` again: %v", file, bad);
}

}  // namespace

// --- flags --------------------------------------------------------------------

std::string ParseInstallFlags(const std::vector<std::string>& args, InstallOptions* opts) {
  // Set when --from is given, for the combination checks after the loop.
  bool from = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // A flag's value, as "--flag value" or "--flag=value".
    auto value = [&](std::string_view flag, std::string_view what, std::string* out) -> std::string {
      // "--from x" takes the next argument and advances i past it; "--from=x" takes the text after
      // '='. Either with an empty value is an error, e.g. a trailing "--from" gives "--from needs
      // a directory".
      if (a == flag) {
        if (i + 1 >= args.size() || args[i + 1].empty()) return Sprintf("%s needs %s", flag, what);
        *out = args[++i];
        return "";
      }
      *out = a.substr(flag.size() + 1);
      if (out->empty()) return Sprintf("%s= needs %s", flag, what);
      return "";
    };
    // Matches the exact flag or flag followed by '=', so an argument like "--fromage" ends up as
    // an unknown argument.
    auto is = [&](std::string_view flag) { return a == flag || HasPrefix(a, std::string(flag) + "="); };
    std::string v, msg;
    if (a == "--offline") {
      opts->offline = true;
    } else if (a == "--wire-only") {
      opts->wireOnly = true;
    } else if (is("--from")) {
      if (msg = value("--from", "a directory", &v); msg.empty()) {
        opts->bundles.from = v;
        from = true;
      }
    } else if (is("--with") || is("--without")) {
      // --with and --without share this branch, so the flag is chosen again here; is("--with")
      // does not match "--without" because the next character must be '='.
      std::string flag = a.rfind("--without", 0) == 0 ? "--without" : "--with";
      if (msg = value(flag, "a bundle name", &v); msg.empty()) msg = AddBundleFlag(&opts->bundles, flag, v);
    } else if (is("--claude-dir")) {
      if (msg = value("--claude-dir", "a directory", &v); msg.empty()) {
        // A relative --claude-dir is refused here, before anything runs.
        msg = claudedirs::badClaudeDirFlag(v);
        if (msg.empty()) opts->claudeDirs.push_back(v);
      }
    } else {
      msg = Sprintf("unknown argument %q", a);
    }
    // The first bad argument ends parsing, and later arguments go unchecked.
    if (!msg.empty()) return msg;
  }
  // The combinations are checked after the loop, so the order of the flags does not matter.
  if (opts->wireOnly && from) return "--wire-only skips skills entirely, so it cannot be combined with --from";
  if (opts->wireOnly && opts->offline)
    return "--wire-only already skips skills (external ones included), so --offline is not needed";
  if (from && (!opts->bundles.with.empty() || !opts->bundles.without.empty()))
    return "--from replaces the whole bundle, so it cannot be combined with --with or --without";
  return "";
}

// --- the run --------------------------------------------------------------------

Result<int> ActAsHomeOwner(const std::string& home) {
  // -1 means the process kept its identity: it is not root, or the home cannot be examined or is
  // root's.
  if (::geteuid() != 0) return -1;
  struct stat st;
  if (::stat(home.c_str(), &st) != 0 || st.st_uid == 0) return -1;  // a home yet to be made is root's own
  const gid_t gid = st.st_gid;
  const uid_t uid = st.st_uid;
  // Groups first: once the uid is dropped, nothing else can change.
  if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
    return Errorf("cannot act as the owner of %s (uid %d), so nothing was installed there: %s", home,
                  static_cast<int64_t>(uid), std::string(std::strerror(errno)));
  return static_cast<int>(uid);
}

Error InstallAll(const home::Layout& base, TimePoint now, const InstallOptions& opts, InstallResult* r) {
  Collected errs;
  // What is not there yet, taken before anything of this run is written.
  std::set<std::string> absent = Absent(base);
  // Every later step runs with this lock held. Failing to get it within opts.lockWait stops the
  // run before anything is cleaned.
  auto held = HomeLock::Acquire(base, opts.lockWait);
  if (!held.ok()) return errs.fatal(held.error());
  std::string tempParent = opts.tempDir.empty() ? SystemTempDir() : opts.tempDir;
  // What killed runs left behind; nothing of a live run, since we hold the lock.
  CleanStaleRunDirs(tempParent, base.Home());
  launcher::CleanStaleTemps(base.Launcher());
  (void)CleanStaleTemps(base);
  (void)backup::SweepStale(base.BackupRoot());

  // 1. Claude dirs.
  std::vector<std::string> proposals;
  // CLAUDE_CONFIG_DIR goes first and the --claude-dir values follow, the order declareClaudeDirs
  // expects.
  if (!opts.configDirEnv.empty()) proposals.push_back(opts.configDirEnv);
  proposals.insert(proposals.end(), opts.claudeDirs.begin(), opts.claudeDirs.end());
  auto declared = claudedirs::declareClaudeDirs(base, proposals, now);
  if (!declared.ok()) return errs.fatal(declared.error());
  // From here on, layout includes the recorded extra dirs that exist; base is used only for
  // home-level paths such as the record itself.
  const home::Layout layout = declared->layout;
  r->claudeDirs = layout.ClaudeDirs();
  for (const auto& s : declared->skipped) r->skipped.push_back({s.path, s.reason});
  // Each newly declared dir that is missing becomes a to-finish line that names the record file to
  // edit.
  for (const auto& d : declared->newMissing)
    r->toFinish.push_back(Sprintf("create %s and run `qiv install` again, or forget it: delete its line from %s", d,
                                  claudedirs::Path(base)));
  (void)CleanStaleTemps(ownFiles(layout));
  const std::string lockPath = LockPath(layout);
  // The extra Claude dirs' files are untouched so far.
  for (const std::string& p : Absent(layout)) absent.insert(p);

  // 2. The skill source.
  std::string runDir;
  // Removes the run dir on every return once runDir is set, fatal ones included. In --wire-only
  // runs it stays empty and nothing is removed.
  struct RunDirGuard {
    std::string* dir;
    ~RunDirGuard() {
      if (!dir->empty()) RemoveRunDir(*dir);
    }
  } guard{&runDir};
  BundleChoice choice;
  KeepPredicate keep;
  if (!opts.wireOnly) {
    auto made = MakeRunDir(tempParent, base.Home());
    if (!made.ok()) return errs.fatal(made.error());
    runDir = *made;
    auto lock = LoadLock(lockPath);
    if (!lock.ok()) return errs.fatal(lock.error());
    std::vector<std::string> names;
    for (const auto& e : lock->Skills) names.push_back(e.Name);
    // The choice takes into account the bundles and skill names already in the lockfile.
    choice = ChooseBundles(opts.bundles, lock->Bundles, names);
    for (const auto& u : choice.unknown) r->warnings.push_back(UnknownBundleWarning(u));
    auto source = BuildSource(runDir, choice.shipped, opts.bundles.from);
    if (!source.ok()) return errs.fatal(source.error());
    r->source = *source;
    // Offline, every skill the manifest knows is kept. Online, external skills are fetched, and
    // only the ones that could not be fetched are kept, so Sync does not remove them for being
    // absent from the source.
    if (opts.offline) {
      KeepChoice kc = KeepEverythingKnown(opts.manifest, &r->skipped);
      errs.add(kc.err);
      keep = kc.keep;
    } else {
      manifest::ExternalOptions eo;
      eo.client = opts.client;
      manifest::ExternalResult ext;
      errs.add(manifest::InstallExternalSkills(runDir, r->source, opts.manifest, eo, &ext));
      r->externalInstalled = ext.installed;
      r->skipped.insert(r->skipped.end(), ext.skipped.begin(), ext.skipped.end());
      std::set<std::string> kept(ext.notFetched.begin(), ext.notFetched.end());
      // The set is captured by value, so the predicate stays valid after this block.
      keep = [kept](const std::string& name) { return kept.count(name) > 0; };
    }
  }

  // 3. The backup session.
  auto session = backup::InstallSession(layout.BackupRoot(), now);
  // Without a backup session no host file may be written, so its failure stops the run.
  if (!session.ok()) return errs.fatal(session.error());
  r->backupDir = session->Dir();

  // 4. Store, links and bundles. First the lockfile records what this run
  // may create, before its first write there, so that a run stopped halfway
  // leaves the same record as a whole one. No lockfile is made for this
  // record alone: a --wire-only run in a home without one records nothing.
  if (!absent.empty() && !(opts.wireOnly && !Exists(lockPath)))
    errs.add(store::AddCreated(lockPath, {absent.begin(), absent.end()}, now));
  if (!opts.wireOnly) {
    SyncResult sr;
    // The Sync counts are copied even when it fails, so the report shows what was done before the
    // failure.
    Error synced = Sync(layout, r->source, keep, now, &sr);
    r->storeNew = sr.Installed;
    r->storeRefreshed = sr.Refreshed;
    r->storeRemoved = sr.Removed;
    r->storeKept = sr.Kept;
    r->linksPlaced = sr.Linked;
    for (const auto& c : sr.Conflicts) r->skipped.push_back({c.Path, c.Reason});
    // A failed Sync ends the run. A failed SetBundles is only collected, and r->bundles then stays
    // empty.
    if (synced) return errs.fatal(synced);
    if (Error e = SetBundles(lockPath, choice.all, now)) {
      errs.add(e);
    } else {
      r->bundles = choice.all;
    }
  }

  // 5. The launcher.
  if (Error e = launcher::PlaceLauncher(layout, opts.binary, *session, &r->launcher, &r->skipped)) return errs.fatal(e);

  // 6. Every surface.
  Wirer w;
  w.Backup = &*session;
  // When PlaceLauncher reports no path, the hooks use the layout's default launcher path.
  w.Command = r->launcher.empty() ? layout.Launcher() : r->launcher;
  w.Prompt = opts.prompt;
  w.Version = opts.promptVersion;
  w.Verify = opts.verify;
  std::unique_ptr<LockLedger> ledger;
  // The ledger exists only when the lockfile loads; otherwise w.Ledger stays null.
  if (LoadLock(lockPath).ok()) ledger = std::make_unique<LockLedger>(lockPath, now);
  w.Ledger = ledger.get();
  std::vector<std::string> codexWired;  // the surfaces whose hooks.json holds our entries
  for (const home::Surface& s : layout.Surfaces()) {
    Change c;
    Error e = w.Install(s, c);
    r->configsWritten.insert(r->configsWritten.end(), c.Written.begin(), c.Written.end());
    r->skipped.insert(r->skipped.end(), c.Skipped.begin(), c.Skipped.end());
    // A surface's error does not stop the other surfaces.
    if (e) errs.add(Errorf("surface %s: %w", s.Name, e));
    for (const Error& bad : c.Invalid) errs.add(Errorf("surface %s: %w", s.Name, bad));
    // Only codex surfaces wired without error go into codexWired, and only those are offered trust
    // later.
    if (!e && s.Kind == SurfaceKind::kCodex) codexWired.push_back(s.HookConfig);
  }

  // 7. The PATH.
  size_t skipsBefore = r->skipped.size();
  launcher::EnsureUserPathHasBinDir(layout, opts.userPath, opts.processPath, &r->pathAdded, &r->skipped);
  if (r->skipped.size() > skipsBefore) {
    std::string dir = DirName(layout.Launcher());
    r->toFinish.push_back(
        opts.userPath.present()
            ? Sprintf("add %s to your user PATH, then open a new terminal", dir)
            : Sprintf("add this line to your shell profile, then open a new terminal: %s", launcher::ProfileLine(dir)));
  }

  // 8. The Codex feature, then trust for our hooks, each write of Codex's
  // followed by moving its lines out of our block.
  for (const home::Surface& s : layout.Surfaces()) {
    // Only surfaces with a Config file get the feature, and only when a feature callback was
    // supplied.
    if (s.Config.empty() || !opts.feature) continue;
    FeatureOutcome fo = opts.feature(*session, s.Config, std::string(kCodexFeature));
    // Tidying follows only an actual Codex write, since an untouched file needs no moving.
    if (!fo.written.empty()) {
      r->featuresEnabled.push_back(fo.written + "  (" + std::string(kCodexFeature) + " = true)");
      tidyAfterCodex(*session, s, r, &errs);
    }
    if (!fo.skip.empty()) r->skipped.push_back({s.Config, fo.skip});
  }
  for (const home::Surface& s : layout.Surfaces()) {
    if (s.Kind != SurfaceKind::kCodex || s.HookConfig.empty() || !opts.trust) continue;
    // Trust is asked only for hooks this run wired, so entries that are not there are never
    // trusted.
    if (std::find(codexWired.begin(), codexWired.end(), s.HookConfig) == codexWired.end()) continue;
    TrustOutcome to = opts.trust(*session, s);
    for (const auto& key : to.trusted) r->featuresEnabled.push_back(s.Config + "  (trusted hook " + key + ")");
    if (to.wrote) tidyAfterCodex(*session, s, r, &errs);
    r->skipped.insert(r->skipped.end(), to.skipped.begin(), to.skipped.end());
    // Any trust left undone adds the manual /hooks step.
    if (!to.skipped.empty())
      r->toFinish.push_back(
          "trust qiv's hooks in Codex (it runs only trusted hooks): open Codex, type /hooks and "
          "trust each qiv entry");
  }
  // Host files qiv could not read, each named once.
  std::set<std::string> named;
  for (const home::Surface& s : layout.Surfaces()) {
    for (const std::string* f : {&s.HookConfig, &s.Statusline, &s.Config}) {
      // The set makes a path shared by several fields or surfaces, such as Claude's settings.json,
      // get checked and named once.
      if (f->empty() || !named.insert(*f).second) continue;
      std::string line = unreadable(*f);
      if (!line.empty()) r->toFinish.push_back(line);
    }
  }
  // Empty when no error was collected.
  return errs.joined();
}

// --- the report -------------------------------------------------------------------

std::string InstallResultText(const InstallResult& r, bool backupExists) {
  // Set by list() whenever a titled list is written, and used to pick the closing line.
  bool anyList = false;
  std::string text;
  auto list = [&](std::string_view title, const std::vector<std::string>& items) {
    if (items.empty()) return;
    anyList = true;
    text += std::string(title) + ":\n";
    for (const auto& i : items) text += "  " + i + "\n";
  };
  const std::vector<const std::vector<std::string>*> all = {&r.storeNew,     &r.storeRefreshed, &r.externalInstalled,
                                                            &r.storeRemoved, &r.storeKept,      &r.linksPlaced,
                                                            &r.claudeDirs,   &r.configsWritten, &r.featuresEnabled};
  // Nothing to report gives an empty string. Bundles, toFinish and failed do not count toward
  // this.
  bool anything = !r.source.empty() || !r.launcher.empty() || !r.pathAdded.empty() || !r.skipped.empty();
  for (const auto* l : all) anything = anything || !l->empty();
  if (!anything) return "";

  list("new skills in the canonical store", r.storeNew);
  list("skills refreshed in the canonical store", r.storeRefreshed);
  list("external skills downloaded and hash-checked", r.externalInstalled);
  list("skills no longer in the source, removed from the canonical store", r.storeRemoved);
  list("skills kept because this run could not fetch them (not because they were dropped from the source)",
       r.storeKept);
  list("symlinks placed on the surfaces", r.linksPlaced);
  list("claude config dirs covered as extra surfaces (multi-account)", r.claudeDirs);
  if (!r.bundles.empty()) text += "bundles recorded in the lockfile: " + Join(r.bundles, ", ") + "\n";
  list("configs wired with hooks, status line + base prompt", r.configsWritten);
  list("feature flags turned on by the host's own CLI", r.featuresEnabled);
  if (!r.launcher.empty()) text += "launcher: " + r.launcher + "\n";
  if (!r.pathAdded.empty())
    text += "added to your PATH (open a new terminal for it to take effect): " + r.pathAdded + "\n";
  if (!r.skipped.empty()) {
    text += "skipped (cannot prove it belongs to qiv, or could not be fetched):\n";
    for (const auto& s : r.skipped) {
      if (s.path.empty()) {
        text += "  " + s.reason + "\n";
      } else {
        text += "  " + s.path + "\n    " + s.reason + "\n";
      }
    }
  }
  // After a failure no summary is written. With no lists and no skips the machine is "already in
  // the right state". Otherwise, with no backup and no real change, it reads "nothing changed";
  // for example, a run that only refreshed skills and made no backup gets that line.
  if (r.failed) {
    // After a failure, "nothing to do" would read as "all done".
  } else if (!anyList && r.skipped.empty()) {
    text += "this machine is already in the right state — no file had to be rewritten.\n";
  } else if (!backupExists && r.storeNew.empty() && r.storeRemoved.empty() && r.linksPlaced.empty() &&
             r.configsWritten.empty() && r.featuresEnabled.empty() && r.pathAdded.empty()) {
    // Skills are copied again on every run; the same bytes are no change.
    text += "qiv is already installed and up to date — nothing changed.\n";
  }
  // The backup path is shown only when the caller says the backup exists.
  if (backupExists) text += "the config as it stood right before this install is at: " + r.backupDir + "\n";
  text += "run `qiv doctor` to inspect this machine.\n";
  if (!r.toFinish.empty()) {
    text += "to finish:\n";
    for (const auto& t : r.toFinish) text += "  " + t + "\n";
  }
  return text;
}

}  // namespace qiv::install
