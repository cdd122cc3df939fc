#include "install/install.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/assets.h"
#include "base/files.h"
#include "base/random.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "home/claudedirs.h"
#include "install/homelock.h"
#include "install/lock.h"
#include "install/rundir.h"
#include "install/store.h"
#include "install/toml_block.h"
#include "install/wire.h"

namespace qiv::install {
namespace {

// The advice every trust refusal ends with.
constexpr std::string_view kTrustAdvice =
    "Codex runs only trusted hooks, so until they are trusted the guard does nothing there: open Codex, type "
    "/hooks and trust each qiv entry";

// Errors collected along the run, returned joined one per line.
struct Collected {
  std::vector<Error> errs;
  void add(const Error& e) {
    if (e) errs.push_back(e);
  }
  // A lone error keeps its identity; several are joined one per line.
  Error joined() const {
    if (errs.size() == 1) return errs[0];
    std::vector<std::string> lines;
    for (const Error& e : errs) lines.push_back(e.message());
    return lines.empty() ? Error() : Error(Join(lines, "\n"));
  }
  Error fatal(const Error& e) {
    add(e);
    return joined();
  }
};

// Every host file and record a killed write may have left a temp file beside.
std::vector<std::string> ownFiles(const home::Layout& layout) {
  std::vector<std::string> files;
  for (const home::Surface& s : layout.Surfaces())
    for (const std::string* f : {&s.Prompt, &s.HookConfig, &s.Statusline, &s.Config})
      if (!f->empty()) files.push_back(*f);
  return files;
}

std::string childText(const std::string& output, const Error& err) {
  std::string c = Compact(output);
  return c.empty() ? err.message() : c;
}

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
  for (const auto& w : out.Written)
    if (std::find(r->configsWritten.begin(), r->configsWritten.end(), w) == r->configsWritten.end())
      r->configsWritten.push_back(w);
  for (const auto& sk : out.Skipped) {
    SkipNote note{sk.File, sk.Reason};
    if (std::find(r->skipped.begin(), r->skipped.end(), note) == r->skipped.end()) r->skipped.push_back(note);
  }
}

}  // namespace

// --- flags --------------------------------------------------------------------

std::string ParseInstallFlags(const std::vector<std::string>& args, InstallOptions* opts) {
  bool from = false;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // A flag's value, as "--flag value" or "--flag=value".
    auto value = [&](std::string_view flag, std::string_view what, std::string* out) -> std::string {
      if (a == flag) {
        if (i + 1 >= args.size() || args[i + 1].empty()) return Sprintf("%s needs %s", flag, what);
        *out = args[++i];
        return "";
      }
      *out = a.substr(flag.size() + 1);
      if (out->empty()) return Sprintf("%s= needs %s", flag, what);
      return "";
    };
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
      std::string flag = a.rfind("--without", 0) == 0 ? "--without" : "--with";
      if (msg = value(flag, "a bundle name", &v); msg.empty()) msg = AddBundleFlag(&opts->bundles, flag, v);
    } else if (is("--claude-dir")) {
      if (msg = value("--claude-dir", "a directory", &v); msg.empty()) {
        msg = claudedirs::badClaudeDirFlag(v);
        if (msg.empty()) opts->claudeDirs.push_back(v);
      }
    } else {
      msg = Sprintf("unknown argument %q", a);
    }
    if (!msg.empty()) return msg;
  }
  if (opts->wireOnly && from) return "--wire-only skips skills entirely, so it cannot be combined with --from";
  if (opts->wireOnly && opts->offline)
    return "--wire-only already skips skills (external ones included), so --offline is not needed";
  if (from && (!opts->bundles.with.empty() || !opts->bundles.without.empty()))
    return "--from replaces the whole bundle, so it cannot be combined with --with or --without";
  return "";
}

// --- the Codex CLI --------------------------------------------------------------

FeatureState ParseCodexFeatureState(std::string_view output, std::string_view name) {
  for (std::string_view line : Split(output, "\n")) {
    auto f = Fields(line);
    if (f.size() < 2 || f[0] != name) continue;
    return FeatureState{f.back() == "true", true};
  }
  return {};
}

namespace {

Result<std::string> findCodex(const CodexCli& cli) { return cli.lookPath ? cli.lookPath("codex") : LookPath("codex"); }

}  // namespace

Result<std::string> RunCodex(const CodexCli& cli, const std::string& codex, const std::string& configFile,
                             const std::vector<std::string>& args) {
  std::string codexHome = DirName(configFile);
  if (Error e = MkdirAll(codexHome, 0700)) return e;
  RunSpec spec;
  spec.argv = {codex};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = {"CODEX_HOME=" + codexHome};
  spec.timeout = cli.timeout;
  RunResult r = cli.run ? cli.run(spec) : RunProcess(spec);
  std::string output = r.out + r.err;
  if (r.timedOut) {
    std::string msg = Sprintf("`codex %s` did not finish within %v", Join(args, " "), cli.timeout);
    std::string c = Compact(output);
    return Error(c.empty() ? msg : msg + ": " + c);
  }
  if (!r.ok()) return Error(childText(output, r.error ? r.error : Error("codex failed")));
  return output;
}

FeatureOutcome EnableCodexFeature(const CodexCli& cli, backup::Session& session, const std::string& configFile,
                                  const std::string& name) {
  auto codex = findCodex(cli);
  if (!codex.ok()) return {"", "codex is not on this machine, so the `" + name + "` feature flag was left alone"};
  auto listed = RunCodex(cli, *codex, configFile, {"features", "list"});
  if (!listed.ok())
    return {"", "cannot read the codex feature flags, so `" + name + "` was left alone: " + listed.error().message()};
  FeatureState st = ParseCodexFeatureState(*listed, name);
  if (!st.known)
    return {"", "this codex build has no feature called `" + name +
                    "`, so nothing was written — it was renamed or dropped, and qiv needs updating"};
  if (st.on) return {};
  auto readConfig = [&]() -> Result<std::string> {
    auto t = ReadFile(configFile);
    if (t.ok()) return *t;
    if (IsNotExist(t.error())) return std::string();
    return Errorf("cannot read %s, so the feature flag was left alone: %w", configFile, t.error());
  };
  auto before = readConfig();
  if (!before.ok()) return {"", before.error().message()};
  backup::SaveResult saved = session.Save(configFile);
  if (saved.err)
    return {"", "cannot back up " + configFile + ", so `" + name + "` was left alone: " + saved.err.message()};
  auto enabled = RunCodex(cli, *codex, configFile, {"features", "enable", name});
  if (!enabled.ok())
    return {"",
            "`codex features enable " + name + "` failed, so the flag was left alone: " + enabled.error().message()};
  auto after = readConfig();
  if (!after.ok()) return {"", after.error().message()};
  if (*after != *before) return {configFile, ""};
  return {};
}

TrustOutcome TrustCodexHooks(const CodexCli& cli, backup::Session& session, const std::string& hooksFile,
                             const std::string& configFile, const std::string& home) {
  TrustOutcome out;
  auto refuse = [&](const std::string& path, const std::string& why) {
    out.skipped.push_back({path, why + " — " + std::string(kTrustAdvice)});
    return out;
  };
  auto codex = findCodex(cli);
  if (!codex.ok()) return refuse(hooksFile, "codex is not on this machine, so qiv's hooks were not marked trusted");
  std::string codexHome = DirName(configFile);
  if (Error e = MkdirAll(codexHome, 0700))
    return refuse(hooksFile, "cannot create " + codexHome + ", so qiv's hooks were not marked trusted: " + e.message());
  auto rpc = cli.appServer
                 ? cli.appServer(*codex, codexHome, cli.timeout)
                 : StartCodexRpc({*codex, "app-server"}, {"CODEX_HOME=" + codexHome}, cli.timeout, cli.clientVersion);
  std::string cannotAsk = "cannot ask codex which hooks it trusts, so qiv's hooks were not marked trusted: ";
  if (!rpc.ok()) return refuse(hooksFile, cannotAsk + rpc.error().message());

  // The program's own hooks in our hooks.json, by key, with their status.
  std::string wantPath = CleanPath(hooksFile);
  auto resolvedWant = ResolveLinks(hooksFile);
  auto ourHooks = [&](const Json& listed, std::vector<std::pair<std::string, std::string>>* untrusted, size_t* total) {
    std::set<std::string> seen;
    const Json* data = MemberArray(listed, "data");
    if (!data) return;
    for (const Json& entry : *data) {
      const Json* hooks = entry.is_object() ? MemberArray(entry, "hooks") : nullptr;
      if (!hooks) continue;
      for (const Json& h : *hooks) {
        if (!h.is_object()) continue;
        std::string key = MemberString(h, "key"), source = MemberString(h, "sourcePath");
        bool samePath = CleanPath(source) == wantPath;
        if (!samePath && resolvedWant.ok()) {
          auto r = ResolveLinks(source);
          samePath = r.ok() && *r == *resolvedWant;
        }
        if (key.empty() || !samePath || MemberString(h, "handlerType") != "command" ||
            !ourCommand(MemberString(h, "command"), " hook run ") || !seen.insert(key).second)
          continue;
        ++*total;
        std::string status = MemberString(h, "trustStatus"), hash = MemberString(h, "currentHash");
        if (status != "trusted" && status != "managed" && !hash.empty()) untrusted->push_back({key, hash});
      }
    }
  };
  Json listParams = {{"cwds", Json::array({home})}};
  auto listed = (*rpc)->Call("hooks/list", listParams);
  if (!listed.ok()) return refuse(hooksFile, cannotAsk + listed.error().message());
  std::vector<std::pair<std::string, std::string>> untrusted;
  size_t total = 0;
  ourHooks(*listed, &untrusted, &total);
  if (total == 0)
    return refuse(hooksFile, "codex does not list qiv's hooks from this file, so they were not marked trusted");
  if (untrusted.empty()) return out;

  backup::SaveResult saved = session.Save(configFile);
  if (saved.err)
    return refuse(configFile,
                  "cannot back up " + configFile + ", so qiv's hooks were not marked trusted: " + saved.err.message());
  Json state = Json::object();
  for (const auto& [key, hash] : untrusted) state[key] = {{"trusted_hash", hash}};
  Json edit = {{"keyPath", "hooks.state"}, {"mergeStrategy", "upsert"}, {"value", state}};
  auto written = (*rpc)->Call("config/batchWrite", {{"edits", Json::array({edit})}});
  if (!written.ok())
    return refuse(configFile, "codex refused to record trust for qiv's hooks: " + written.error().message());
  out.wrote = true;

  // Ask again: only what Codex now reports as trusted is claimed as trusted.
  auto again = (*rpc)->Call("hooks/list", listParams);
  std::vector<std::pair<std::string, std::string>> still;
  size_t total2 = 0;
  if (again.ok()) ourHooks(*again, &still, &total2);
  for (const auto& [key, hash] : untrusted) {
    bool left = !again.ok();
    for (const auto& s : still) left = left || s.first == key;
    if (!left) out.trusted.push_back(key);
  }
  if (!again.ok())
    return refuse(hooksFile, "codex did not confirm the trust it recorded for qiv's hooks: " + again.error().message());
  if (!still.empty())
    return refuse(hooksFile, "codex still reports " + std::to_string(still.size()) + " of qiv's hooks as not trusted");
  return out;
}

// --- the run --------------------------------------------------------------------

Error InstallAll(const home::Layout& base, TimePoint now, const InstallOptions& opts, InstallResult* r) {
  Collected errs;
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
  if (!opts.configDirEnv.empty()) proposals.push_back(opts.configDirEnv);
  proposals.insert(proposals.end(), opts.claudeDirs.begin(), opts.claudeDirs.end());
  auto declared = claudedirs::declareClaudeDirs(base, proposals, now);
  if (!declared.ok()) return errs.fatal(declared.error());
  const home::Layout layout = declared->layout;
  r->claudeDirs = layout.ClaudeDirs();
  for (const auto& s : declared->skipped) r->skipped.push_back({s.path, s.reason});
  (void)CleanStaleTemps(ownFiles(layout));
  const std::string lockPath = LockPath(layout);

  // 2. The skill source.
  std::string runDir;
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
    choice = ChooseBundles(opts.bundles, lock->Bundles, names);
    for (const auto& u : choice.unknown) r->warnings.push_back(UnknownBundleWarning(u));
    auto source = BuildSource(runDir, choice.shipped, opts.bundles.from);
    if (!source.ok()) return errs.fatal(source.error());
    r->source = *source;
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
      keep = [kept](const std::string& name) { return kept.count(name) > 0; };
    }
  }

  // 3. The backup session.
  auto session = backup::InstallSession(layout.BackupRoot(), now);
  if (!session.ok()) return errs.fatal(session.error());
  r->backupDir = session->Dir();

  // 4. Store, links and bundles.
  if (!opts.wireOnly) {
    SyncResult sr;
    Error synced = Sync(layout, r->source, keep, now, &sr);
    r->storeNew = sr.Installed;
    r->storeRefreshed = sr.Refreshed;
    r->storeRemoved = sr.Removed;
    r->storeKept = sr.Kept;
    r->linksPlaced = sr.Linked;
    for (const auto& c : sr.Conflicts) r->skipped.push_back({c.Path, c.Reason});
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
  w.Command = r->launcher.empty() ? layout.Launcher() : r->launcher;
  w.Prompt = opts.prompt;
  w.Version = opts.promptVersion;
  w.Verify = opts.verify;
  std::unique_ptr<LockLedger> ledger;
  if (LoadLock(lockPath).ok()) ledger = std::make_unique<LockLedger>(lockPath, now);
  w.Ledger = ledger.get();
  std::vector<std::string> codexWired;  // the surfaces whose hooks.json holds our entries
  for (const home::Surface& s : layout.Surfaces()) {
    Change c;
    Error e = w.Install(s, c);
    r->configsWritten.insert(r->configsWritten.end(), c.Written.begin(), c.Written.end());
    for (const auto& sk : c.Skipped) r->skipped.push_back({sk.File, sk.Reason});
    if (e) errs.add(Errorf("surface %s: %w", s.Name, e));
    for (const Error& bad : c.Invalid) errs.add(Errorf("surface %s: %w", s.Name, bad));
    if (!e && s.Name == "codex") codexWired.push_back(s.HookConfig);
  }

  // 7. The PATH.
  launcher::EnsureUserPathHasBinDir(layout, opts.userPath, opts.processPath, &r->pathAdded, &r->skipped);

  // 8. The Codex feature, then trust for our hooks, each write of Codex's
  // followed by moving its lines out of our block.
  for (const home::Surface& s : layout.Surfaces()) {
    if (s.Config.empty() || !opts.feature) continue;
    FeatureOutcome fo = opts.feature(*session, s.Config, std::string(kCodexFeature));
    if (!fo.written.empty()) {
      r->featuresEnabled.push_back(fo.written + "  (" + std::string(kCodexFeature) + " = true)");
      tidyAfterCodex(*session, s, r, &errs);
    }
    if (!fo.skip.empty()) r->skipped.push_back({s.Config, fo.skip});
  }
  for (const home::Surface& s : layout.Surfaces()) {
    if (s.Name != "codex" || s.HookConfig.empty() || !opts.trust) continue;
    if (std::find(codexWired.begin(), codexWired.end(), s.HookConfig) == codexWired.end()) continue;
    TrustOutcome to = opts.trust(*session, s);
    for (const auto& key : to.trusted) r->featuresEnabled.push_back(s.Config + "  (trusted hook " + key + ")");
    if (to.wrote) tidyAfterCodex(*session, s, r, &errs);
    r->skipped.insert(r->skipped.end(), to.skipped.begin(), to.skipped.end());
  }
  return errs.joined();
}

// --- the report -------------------------------------------------------------------

std::string InstallResultText(const InstallResult& r, bool backupExists) {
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
  if (!anyList && r.skipped.empty())
    text += "this machine is already in the right state — no file had to be rewritten.\n";
  if (backupExists) text += "the config as it stood right before this install is at: " + r.backupDir + "\n";
  text += "run `qiv doctor` to inspect this machine.\n";
  return text;
}

}  // namespace qiv::install
