/*
 * Runs a fixed series of checks over one home layout and collects them into a report of grouped
 * PASS/WARN/FAIL lines, each with a detail, a file and a fix. Run builds a Doctor, whose run
 * visits the claude config dirs, the canonical store and lockfile, each surface, the launcher
 * paths found in configs, skill cross-references and, when given, the guard config, in that order.
 * Each check appends through add, so report order is call order. The steps share state: claudeDirs
 * narrows the layout before surfaces are listed, store fills the lockfile state and store skill
 * list that later checks read, and hook and statusLine record launcher paths that binaries then
 * tests. Config files are parsed once per path and cached; Run may prepend a not-installed notice,
 * and ReportText and ReportJSON render the result.
 */
#include "doctor/doctor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "doctor/scan.h"
#include "guard/hookio.h"
#include "guard/secret.h"
#include "home/claudedirs.h"
#include "project/skillmeta.h"
#include "store/link.h"
#include "store/lock.h"
#include "wire/prompt_block.h"
#include "wire/toml_block.h"
#include "wire/wire.h"

namespace qiv::doctor {
namespace {

// Group heading for the per-dir checks; kCommon below groups the checks that belong to no single
// surface.
constexpr std::string_view kDirsGroup = "claude config dirs (multi-account)";
constexpr std::string_view kCommon = "common";

constexpr std::string_view kErrLockMissing =
    "the lockfile does not exist — this machine has never finished an install, or the lockfile was deleted";

// %#v of a JSON value: false, 3, "text".
std::string literal(const Json& v) {
  if (v.is_string()) return Quote(v.get<std::string>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return FormatFloat(v.get<double>());
  return WriteJson(v, {-1, false});
}

// The type letters of a mode and nine hyphens ("d---------").
std::string typeMode(mode_t m) {
  // Letters accumulate rather than exclude each other, so a character device gets both 'D' and 'c'
  // ("Dc---------"). A type matching none of the tests gets '?'. The only caller here passes modes
  // that already failed S_ISREG.
  std::string letters;
  if (S_ISDIR(m)) letters += 'd';
  if (S_ISLNK(m)) letters += 'L';
  if (S_ISBLK(m) || S_ISCHR(m)) letters += 'D';
  if (S_ISFIFO(m)) letters += 'p';
  if (S_ISSOCK(m)) letters += 'S';
  if (S_ISCHR(m)) letters += 'c';
  if (letters.empty() && !S_ISREG(m)) letters += '?';
  return letters + "---------";
}

// Why `path` (links followed) cannot be run; empty when it can.
std::string notRunnable(const std::string& path) {
  // stat follows symlinks, so a link to an executable regular file passes. ENOENT and ENOTDIR both
  // read as "does not exist"; any other errno is wrapped with the path.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return "does not exist";
    return Sprintf("cannot stat: %v", Error::Path("stat", path, e));
  }
  if (!S_ISREG(st.st_mode)) return Sprintf("not a regular file (%s)", typeMode(st.st_mode));
  // A file nobody may execute is not a launcher the hosts can call.
  if ((st.st_mode & 0111) == 0) return Sprintf("not executable (%s)", ModeString(st.st_mode));
  return "";
}

// Why `dir` is not a real directory; empty when it is.
std::string notRealDir(const std::string& dir) {
  struct stat st;
  // lstat does not follow links, so unlike notRunnable a symlink to a directory is rejected here.
  if (::lstat(dir.c_str(), &st) != 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return "does not exist";
    return Sprintf("cannot stat: %v", Error::Path("lstat", dir, e));
  }
  if (S_ISLNK(st.st_mode)) return "is a symlink, not a real directory";
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  return "";
}

// Why the skill folder `dir` is not a skill a surface can load; empty when it is.
std::string notRealSkill(const std::string& dir) {
  // The folder itself must be a real directory, but SKILL.md is checked with stat, so a SKILL.md
  // that is a symlink to a regular file is accepted.
  if (std::string why = notRealDir(dir); !why.empty()) return why;
  std::string file = JoinPath(dir, "SKILL.md");
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    int e = errno;
    if (e == ENOENT || e == ENOTDIR) return "no SKILL.md, so no surface can load it";
    return Sprintf("cannot stat SKILL.md: %v", Error::Path("stat", file, e));
  }
  if (!S_ISREG(st.st_mode)) return "SKILL.md is not a regular file";
  return "";
}

// The skills of the store: entries that are real folders holding a SKILL.md.
Result<std::vector<std::string>> skillsInStore(const std::string& store) {
  // A missing or symlinked store is an error. Entries that fail notRealSkill are dropped silently
  // rather than reported, and the rest keep ListDir's order.
  if (std::string why = notRealDir(store); !why.empty()) return Error(why);
  auto names = ListDir(store);
  if (!names.ok()) return Errorf("cannot read the canonical store: %w", names.error());
  std::vector<std::string> out;
  for (const auto& n : *names)
    if (notRealSkill(JoinPath(store, n)).empty()) out.push_back(n);
  return out;
}

// exists comes from an lstat of the lock path, err holds a failed load, and lock is filled only
// when the load succeeds. hasSkills needs all three to hold plus at least one skill, and it gates
// the store comparisons and the symlink checks.
struct lockState {
  bool exists = false;
  Error err;
  store::Lock lock;
  bool hasSkills() const { return exists && !err && !lock.Skills.empty(); }
};

// Holds opts_ by reference, so the Options passed in must outlive the Doctor. run moves report_
// out at the end.
class Doctor {
 public:
  Doctor(const home::Layout& layout, const Options& opts) : layout_(layout), opts_(opts) {}

  // The order is required. claudeDirs replaces layout_ before Surfaces() is read. store fills
  // lock_ and storeSkills_, which skillLinks, setByQiv and crossReferences read. hook and
  // statusLine fill bins_ before binaries reads it.
  Report run() {
    claudeDirs();
    store();
    for (const auto& s : layout_.Surfaces()) surface(s);
    binaries();
    crossReferences();
    if (opts_.GuardConfig) guardConfig(*opts_.GuardConfig);
    return std::move(report_);
  }

 private:
  // group and name are copied out of the views, so callers may pass temporaries or constants.
  void add(std::string_view group, std::string_view name, Status st, std::string detail, std::string file,
           std::string fix) {
    report_.Checks.push_back(
        {std::string(group), std::string(name), st, std::move(detail), std::move(file), std::move(fix)});
  }

  std::string launcher() const { return layout_.Launcher(); }

  // Backslashes in the launcher become forward slashes. For example, launcher C:\q\qiv.exe,
  // surface s and units [a, b] give "C:/q/qiv.exe hook run s a · C:/q/qiv.exe hook run s b".
  std::string hookCommands(const std::string& surface, const std::vector<std::string>& units) const {
    std::string bin = launcher();
    std::replace(bin.begin(), bin.end(), '\\', '/');
    std::vector<std::string> cmds;
    for (const auto& u : units) cmds.push_back(bin + " hook run " + surface + " " + u);
    return Join(cmds, " · ");
  }

  // Caches by the exact path string, so the hook, statusline, attribution, instruction-file,
  // settings and trust checks of one file share a single parse. A parse that failed is cached as
  // well. Two different spellings of one file are parsed separately.
  const ParsedConfig& scan(const std::string& path) {
    auto it = cache_.find(path);
    if (it == cache_.end()) it = cache_.emplace(path, ScanFile(path)).first;
    return it->second;
  }

  // Each marker's bin maps to the files that name it, and a file is listed once per bin however
  // many markers it holds. Markers of every verb and surface count, not only this surface's hooks.
  void recordBins(const ParsedConfig& pc) {
    for (const auto& m : pc.markers) {
      auto& files = bins_[m.bin];
      if (std::find(files.begin(), files.end(), pc.path) == files.end()) files.push_back(pc.path);
    }
  }

  // --- claude config dirs ---------------------------------------------------------

  void claudeDirs() {
    // When the record cannot be loaded, the method returns before layout_ changes, so the surfaces
    // come from the layout as it was given.
    std::string path = claudedirs::Path(layout_);
    auto rec = claudedirs::Load(path);
    if (!rec.ok()) {
      add(kDirsGroup, "record", Status::kFail, rec.error().message(), path,
          "this file lists the claude config dirs qiv wired; fix it (or remove it and re-declare the dirs with qiv "
          "install --claude-dir) — while it cannot be read, none of those dirs is checked");
      return;
    }
    std::vector<std::string> present;
    for (const auto& d : rec->Dirs) {
      if (claudedirs::Missing(d)) {
        add(kDirsGroup, "declared dir", Status::kWarn,
            "recorded but not on disk right now, so it is not wired and not checked", d,
            "restore the dir (the next qiv install or update re-wires it), or run qiv uninstall and reinstall without "
            "it if the account is retired");
      } else {
        add(kDirsGroup, "declared dir", Status::kPass, "present — checked below as a claude surface", d, "");
        present.push_back(d);
      }
    }
    // From here on only the dirs present on disk are surfaces. Recorded dirs that are missing got
    // a WARN above and are not checked further.
    layout_ = layout_.WithClaudeDirs(present);
  }

  // --- store, lockfile, bundles, launcher ------------------------------------------

  void store() {
    // A failed store read leaves storeSkills_ empty, which later switches off the untracked-skills
    // check and crossReferences.
    std::string dir = layout_.CanonicalSkills();
    const std::string storeFix =
        "reinstall the skill set to rebuild the canonical store — this is the only place that holds the real copy, "
        "every surface just points a symlink back here";
    auto skills = skillsInStore(dir);
    if (!skills.ok()) {
      add(kCommon, "canonical store", Status::kFail, skills.error().message(), dir, storeFix);
    } else {
      storeSkills_ = *skills;
      // A readable store with no skill folders still fails, using the same fix text as an
      // unreadable one.
      if (skills->empty())
        add(kCommon, "canonical store", Status::kFail, "the canonical store holds no skills", dir, storeFix);
      else
        add(kCommon, "canonical store", Status::kPass, Sprintf("%d skills", skills->size()), dir, storeFix);
    }

    std::string lockPath = store::LockPath(layout_);
    // Lstat, so a dangling symlink at the lock path counts as existing and goes on to the load
    // step.
    lock_.exists = Lstat(lockPath).ok();
    if (!lock_.exists) {
      add(kCommon, "lockfile", Status::kFail, std::string(kErrLockMissing), lockPath,
          "reinstall the skill set — the first install writes this lockfile out");
    } else if (auto l = store::LoadLock(lockPath); !l.ok()) {
      lock_.err = l.error();
      add(kCommon, "lockfile", Status::kFail, l.error().message(), lockPath,
          "with a broken lockfile qiv cannot tell what it installed: fix this file by hand, or delete it and reinstall "
          "— but deleting the lockfile turns every skill now on disk into one the user owns, and qiv will no longer "
          "remove them");
    } else {
      lock_.lock = std::move(*l);
      // A lockfile that parses but lists no skills keeps exists true and err empty, yet hasSkills
      // is false, so the block below is skipped.
      if (lock_.lock.Skills.empty()) {
        add(kCommon, "lockfile", Status::kFail,
            "the lockfile records no skills — this machine has never finished an install", lockPath,
            "reinstall the skill set");
      } else {
        add(kCommon, "lockfile", Status::kPass,
            Sprintf("%d skills, recorded at %s", lock_.lock.Skills.size(), lock_.lock.UpdatedAt), lockPath, "");
      }
    }

    if (lock_.hasSkills()) {
      std::vector<std::string> absent;
      for (const auto& e : lock_.lock.Skills) {
        // Each entry is judged at its own recorded Canonical path, not by its name inside the
        // store dir.
        if (std::string why = notRealSkill(e.Canonical); !why.empty()) absent.push_back(e.Name + " (" + why + ")");
      }
      const std::string matchFix =
          "reinstall the skill set to populate the skills still missing from the canonical store";
      if (!absent.empty()) {
        add(kCommon, "canonical store matches lockfile", Status::kFail,
            "recorded in the lockfile but absent from the canonical store: " + Join(absent, "; "), dir, matchFix);
      } else {
        // Reached only when absent is empty, so the line always reads n/n.
        size_t n = lock_.lock.Skills.size();
        add(kCommon, "canonical store matches lockfile", Status::kPass,
            Sprintf("%d/%d skills in the lockfile are still present in the canonical store", n, n), dir, matchFix);
      }

      // Runs only inside the hasSkills block, so copies are compared only against a readable,
      // non-empty lockfile.
      storeCopies();

      std::vector<std::string> untracked;
      // Uses storeSkills_ from the store listing above; after a failed listing it is empty and
      // nothing reads as untracked.
      for (const auto& n : storeSkills_)
        if (!lock_.lock.Find(n)) untracked.push_back(n);
      if (!untracked.empty()) {
        add(kCommon, "untracked skills", Status::kWarn,
            "present in the canonical store but not recorded in the lockfile: " + Join(untracked, ", "), dir,
            "if you installed these by hand, ignore this line; if they are left over from an install that died "
            "partway, "
            "delete those directories by hand and reinstall — qiv deliberately never overwrites what the lockfile does "
            "not record, so re-running install alone will not clean them up");
      } else {
        add(kCommon, "untracked skills", Status::kPass,
            "none: every skill in the canonical store is recorded in the lockfile", dir, "");
      }

      // Three cases: a recorded bundle list is shown as is; otherwise, when the caller supplied
      // InferBundles, it is fed the skill names in lockfile order; otherwise the line warns.
      if (!lock_.lock.Bundles.empty()) {
        add(kCommon, "bundles", Status::kPass, Join(lock_.lock.Bundles, ", "), lockPath, "");
      } else if (opts_.InferBundles) {
        std::vector<std::string> names;
        for (const auto& e : lock_.lock.Skills) names.push_back(e.Name);
        add(kCommon, "bundles", Status::kPass,
            Join(opts_.InferBundles(names), ", ") +
                " (inferred from the skill names — the next install records the list)",
            lockPath, "");
      } else {
        add(kCommon, "bundles", Status::kWarn, "not recorded — this lockfile predates bundles", lockPath,
            "run qiv install: it records the bundle set without changing it");
      }
    }

    const std::string launcherFix =
        "put the qiv binary back at exactly this path (on Unix, `chmod +x` it) — every hook wired into the configs "
        "calls it directly";
    // The launcher is checked whatever state the store and lockfile are in.
    std::string why = notRunnable(launcher());
    if (!why.empty())
      add(kCommon, "launcher", Status::kFail, why, launcher(), launcherFix);
    else
      add(kCommon, "launcher", Status::kPass, "present and executable", launcher(), launcherFix);
  }

  // Each skill copy against the digest its install recorded: another skill
  // installer that writes a skill of the same name into the store replaces
  // qiv's copy without a word. Records from before digests are not compared.
  void storeCopies() {
    // Skips entries without a digest and entries whose folder is not a real skill, which the match
    // check already reported. compared counts only what remains. When nothing was compared, no
    // line is added at all.
    std::vector<std::string> changed;
    size_t compared = 0;
    for (const auto& e : lock_.lock.Skills) {
      if (e.Digest.empty() || !notRealSkill(e.Canonical).empty()) continue;
      compared++;
      auto now = store::TreeDigest(e.Canonical);
      // A digest that cannot be computed counts as changed, with the read error in the entry.
      if (!now.ok())
        changed.push_back(e.Name + " (cannot read it: " + now.error().message() + ")");
      else if (*now != e.Digest)
        changed.push_back(otherInstallerHas(e.Name) ? e.Name + " (the npm skills tool records a skill of this name)"
                                                    : e.Name);
    }
    if (compared == 0) return;
    std::string dir = layout_.CanonicalSkills();
    if (!changed.empty()) {
      add(kCommon, "store copies", Status::kWarn,
          "changed since qiv installed them, so the agents load something other than qiv's skill: " +
              Join(changed, "; "),
          dir,
          "run qiv install to put qiv's copies back; if another skill installer put its own skill of the same name "
          "there, uninstall it with that tool first");
    } else {
      add(kCommon, "store copies", Status::kPass, Sprintf("%d/%d skills are as qiv installed them", compared, compared),
          dir, "");
    }
  }

  // The npm `skills` tool records a skill called `name` too.
  bool otherInstallerHas(const std::string& name) {
    // The name list is loaded on the first call and kept in otherSkills_, even when it is empty.
    // With no OtherSkillLock option it is read from the path store::LockPath gives for this
    // layout.
    if (!otherSkills_) {
      std::string path = opts_.OtherSkillLock.empty() ? store::LockPath(layout_) : opts_.OtherSkillLock;
      otherSkills_ = store::OtherToolSkills(path);
    }
    return std::find(otherSkills_->begin(), otherSkills_->end(), name) != otherSkills_->end();
  }

  // --- one surface -------------------------------------------------------------------

  void surface(const home::Surface& s) {
    // Attribution and instruction files are checked only for kClaude surfaces whose hook config
    // parsed without error. A missing file also passes this test; it has no tree, so each key then
    // reports as not set.
    skillLinks(s);
    hook(s);
    statusLine(s);
    if (s.Kind == SurfaceKind::kClaude && !s.HookConfig.empty()) {
      const ParsedConfig& pc = scan(s.HookConfig);
      if (!pc.err) {
        attribution(s, pc);
        instructionFiles(s, pc);
      }
    }
    prompt(s);
    hostLoadsConfig(s);
  }

  // The checks run in order: the link must exist, must still be a symlink, must have a readable
  // target, must point at canonical, and finally stat (which follows the link) must reach the
  // target. For example, a link to the right canonical path whose folder was deleted passes
  // pointsAt and fails only the last stat, giving "broken".
  std::string linkError(const std::string& link, const std::string& canonical) {
    struct stat st;
    if (::lstat(link.c_str(), &st) != 0) {
      int e = errno;
      if (e == ENOENT || e == ENOTDIR) return "gone";
      return "cannot stat: " + Error::Path("lstat", link, e).message();
    }
    if (!S_ISLNK(st.st_mode)) return "now a real copy instead of a symlink";
    auto target = store::readTarget(link);
    if (!target.ok()) return "cannot read its target: " + target.error().message();
    auto ours = store::pointsAt(link, canonical);
    if (!ours.ok()) return "cannot read its target: " + ours.error().message();
    if (!*ours) return "points at " + *target + " instead of the canonical store";
    if (::stat(link.c_str(), &st) != 0) return "broken: its target " + canonical + " is gone";
    return "";
  }

  // A recorded link belongs to this surface when its parent directory equals one of the surface's
  // SkillsDirs. Both sides go through CleanPath, so differently spelled paths compare alike.
  void skillLinks(const home::Surface& s) {
    std::vector<std::string> dirs;
    for (const auto& d : s.SkillsDirs) dirs.push_back(CleanPath(d));
    std::string file = Join(s.SkillsDirs, ", ");
    std::string fix = "reinstall the skill set to fan out the symlinks for surface " + s.Name + " again";
    // Without any lockfile nothing was ever fanned out: that is the FAIL
    // below. A lockfile that is there but unreadable or empty leaves the
    // links unknown.
    if (lock_.exists && !lock_.hasSkills()) {
      add(s.Name, "skill symlinks", Status::kWarn, "cannot read the lockfile, so the symlinks were not checked", file,
          fix);
      return;
    }
    // With no lockfile at all, lock_.lock keeps its default, empty Skills list, so considered
    // stays 0 and the FAIL branch below reports the surface as never fanned out.
    size_t considered = 0;
    std::vector<std::string> broken;
    for (const auto& e : lock_.lock.Skills) {
      for (const auto& link : e.Links) {
        if (std::find(dirs.begin(), dirs.end(), DirName(CleanPath(link))) == dirs.end()) continue;
        considered++;
        if (std::string why = linkError(link, e.Canonical); !why.empty()) broken.push_back(e.Name + " (" + why + ")");
      }
    }
    if (considered == 0) {
      add(s.Name, "skill symlinks", Status::kFail,
          "the lockfile records no symlink for this surface — no skill has been fanned out here", file, fix);
    } else if (!broken.empty()) {
      add(s.Name, "skill symlinks", Status::kFail,
          Sprintf("%d/%d symlinks broken: %s", broken.size(), considered, Join(broken, "; ")), file, fix);
    } else {
      add(s.Name, "skill symlinks", Status::kPass,
          Sprintf("%d/%d symlinks are alive and point at the canonical store", considered, considered), file, fix);
    }
  }

  // Each "hook run" marker lands in exactly one bucket: strays (another surface), retired,
  // misplaced (unit not required here, or outside its branch), malformed (wrong matcher or type),
  // or present. One verdict is then picked by precedence, so a misplaced hook fails the surface
  // even when every required unit is also present.
  void hook(const home::Surface& s) {
    if (s.HookConfig.empty()) {
      add(s.Name, "hook", Status::kWarn, "this surface has no verifiable hook target yet, so nothing was checked", "-",
          "-");
      return;
    }
    const ParsedConfig& pc = scan(s.HookConfig);
    // Launchers are recorded before any verdict, so binaries also tests launchers named by
    // misplaced or malformed hooks.
    recordBins(pc);
    std::vector<std::string> required = wire::HookUnits(s.Name);
    std::vector<std::string> strays, retired, misplaced, malformed;
    std::set<std::string> present;
    for (const auto& m : pc.markers) {
      if (m.verb != "hook run") continue;
      if (m.surface != s.Name) {
        strays.push_back(m.surface + " " + m.unit + " at " + m.at);
        continue;
      }
      if (guard::Retired(m.unit)) {
        retired.push_back(m.unit + " at " + m.at);
        continue;
      }
      bool planned = std::find(required.begin(), required.end(), m.unit) != required.end();
      // Unplanned units get an empty branch, so their entry below omits the "instead of under"
      // part.
      std::string branch = planned ? wire::HookBranch(s.Name, m.unit) : "";
      if (!planned || !branchMatches(m.at, branch)) {
        std::string entry = m.unit + " sits at " + m.at;
        if (!branch.empty()) entry += " instead of under " + branch;
        misplaced.push_back(entry);
        continue;
      }
      std::string want = wire::HookMatcher(s.Name, m.unit);
      if (m.matcher != want) {
        malformed.push_back(m.unit + " has matcher " + Quote(m.matcher) + " instead of " + Quote(want));
        continue;
      }
      if (m.kind != "command") {
        malformed.push_back(m.unit + " has type " + Quote(m.kind) + " instead of " + Quote("command"));
        continue;
      }
      present.insert(m.unit);
    }
    std::vector<std::string> missing;
    // missing is required minus present. A unit that is only misplaced or malformed also counts as
    // missing, but those buckets are reported first.
    for (const auto& u : required)
      if (!present.count(u)) missing.push_back(u);
    std::string all = hookCommands(s.Name, required);
    std::string r = Join(required, " + ");
    const std::string& f = s.HookConfig;
    // The precedence runs parse error, missing file, misplaced, malformed, missing, retired,
    // strays, pass. Retired units and strays only warn, and only once every required unit is
    // present.
    if (pc.err) {
      add(s.Name, "hook", Status::kFail, pc.err.message(), f,
          "fix this config file by hand until it is valid JSON, then run again — qiv NEVER overwrites a file it cannot "
          "read");
    } else if (!pc.exists) {
      add(s.Name, "hook", Status::kFail, "the config file does not exist, so there is no hook at all", f,
          "reinstall to wire the hooks: " + all);
    } else if (!misplaced.empty()) {
      add(s.Name, "hook", Status::kFail,
          "the hooks are in the file but outside the branch the host calls for them, so they do NOT run: " +
              Join(misplaced, "; "),
          f,
          "move each hook back under the branch named above by hand (or delete the misplaced entries and reinstall): " +
              all);
    } else if (!malformed.empty()) {
      add(s.Name, "hook", Status::kFail,
          "the hooks are in the right branch but malformed, so the host never calls them: " + Join(malformed, "; "), f,
          "reinstall to overwrite them with the correct shape: " + all);
    } else if (!missing.empty()) {
      add(s.Name, "hook", Status::kFail, "missing hooks: " + Join(missing, ", "), f,
          "wire the missing units back — each one is an entry under the hooks branch the host calls for it, run: " +
              hookCommands(s.Name, missing));
    } else if (!retired.empty()) {
      add(s.Name, "hook", Status::kWarn,
          r +
              " all present, beside units an earlier version wired and this one retired — they still run, and let "
              "every "
              "call through: " +
              Join(retired, "; "),
          f, "run qiv install: it rewires the hooks and removes the retired entries");
    } else if (!strays.empty()) {
      add(s.Name, "hook", Status::kWarn,
          r + " all present, but a hook belonging to another surface sits here by mistake: " + Join(strays, "; "), f,
          "remove the misplaced entries listed above from this file by hand");
    } else {
      add(s.Name, "hook", Status::kPass, r + " all present", f, "");
    }
  }

  // kCodex surfaces go to the TOML check; all others are read as JSON through the shared cache.
  void statusLine(const home::Surface& s) {
    if (s.Statusline.empty()) {
      add(s.Name, "statusline", Status::kWarn,
          "this surface has no verifiable status line target yet, so nothing was checked", "-", "-");
      return;
    }
    const std::string& f = s.Statusline;
    if (s.Kind == SurfaceKind::kCodex) {
      codexStatusLine(s);
      return;
    }
    const ParsedConfig& pc = scan(f);
    // One unreadable file is reported once, by the hook check that read it first.
    if (pc.err && f == s.HookConfig) return;
    // Only a readable file reaches this line, or one that is not the hook config and fails below.
    recordBins(pc);
    std::string fix = "wire the statusLine key in this file back, pointing at the command: " + launcherSlashes() +
                      " statusline " + s.Name;
    if (pc.err) {
      add(s.Name, "statusline", Status::kFail, pc.err.message(), f,
          "fix this config file by hand until it is valid JSON, then run again");
      return;
    }
    if (!pc.exists) {
      add(s.Name, "statusline", Status::kFail, "the config file does not exist, so there is no statusLine yet", f, fix);
      return;
    }
    std::vector<std::string> elsewhere;
    // The first marker of this surface at exactly statusLine.command decides the result and
    // returns. Misplaced markers collected before it are dropped.
    for (const auto& m : pc.markers) {
      if (m.verb != "statusline" || m.surface != s.Name) continue;
      if (m.at == "statusLine.command") {
        if (m.kind == "command") {
          add(s.Name, "statusline", Status::kPass, "present, at " + m.at, f, fix);
        } else {
          add(s.Name, "statusline", Status::kFail,
              "statusLine is under the right key but its type is " + Quote(m.kind) + " instead of " + Quote("command") +
                  ", so the host never runs the command",
              f, fix);
        }
        return;
      }
      elsewhere.push_back(m.at);
    }
    if (!elsewhere.empty()) {
      add(s.Name, "statusline", Status::kFail,
          "a statusline command is in the file but outside the statusLine key, so the host never reads it: " +
              Join(elsewhere, "; "),
          f, "move the command back under the statusLine key by hand (or delete the misplaced entry and reinstall)");
      return;
    }
    // A statusLine key holding no marker for this surface is taken as the user's own, so it warns
    // rather than fails. Only a missing key falls through to the FAIL.
    if (pc.tree && pc.tree->is_object() && pc.tree->contains("statusLine")) {
      add(s.Name, "statusline", Status::kWarn,
          "yours, kept: statusLine is set and is not qiv's, so install leaves it as it is", f,
          "nothing to do; to show qiv's status line instead, set: \"statusLine\": {\"type\": \"command\", "
          "\"command\": " +
              JsonQuote(wire::launcherArg(launcher()) + " statusline " + s.Name, false) + "}");
      return;
    }
    add(s.Name, "statusline", Status::kFail, "no statusLine points at qiv", f, fix);
  }

  // The launcher as install writes it into a command.
  std::string launcherSlashes() const { return wire::launcherArg(launcher()); }

  // Reads the raw text, not the JSON cache. FindCodexStatusLine sorts the file into ours, the
  // user's, or neither, and a parse error from it fails the check.
  void codexStatusLine(const home::Surface& s) {
    const std::string& f = s.Statusline;
    const std::string fix =
        "wire the [tui] status_line block back into this file (qiv wraps it between two `# >>> qiv` fences)";
    auto data = ReadFile(f);
    if (!data.ok()) {
      if (IsNotExist(data.error()))
        add(s.Name, "statusline", Status::kFail, "the config file does not exist, so there is no status_line yet", f,
            fix);
      else
        add(s.Name, "statusline", Status::kFail, "cannot read: " + data.error().message(), f, fix);
      return;
    }
    auto found = wire::FindCodexStatusLine(*data);
    if (!found.ok()) {
      add(s.Name, "statusline", Status::kFail, found.error().message(), f, fix);
    } else if (found->kind == wire::CodexStatusLine::kOurs) {
      add(s.Name, "statusline", Status::kPass, "qiv's [tui] status_line block is intact", f, fix);
    } else if (found->kind == wire::CodexStatusLine::kUsers) {
      add(s.Name, "statusline", Status::kWarn, "yours, kept: " + found->why, f,
          "nothing to do; to show qiv's status line instead, set this in your own tui table: " +
              wire::codexStatusLineSetting());
    } else {
      add(s.Name, "statusline", Status::kFail, "no status_line key in the [tui] table", f, fix);
    }
  }

  // A missing tree or a non-object top level leaves attr null, so every key reports as not set. A
  // non-object attribution gives one WARN and no per-key lines. A value that is present passes
  // whoever set it; only absence warns.
  void attribution(const home::Surface& s, const ParsedConfig& pc) {
    const std::string& f = s.HookConfig;
    const Json* top = pc.tree && pc.tree->is_object() ? &*pc.tree : nullptr;
    const Json* attr = nullptr;
    if (top) {
      if (auto it = top->find("attribution"); it != top->end()) {
        if (!it->is_object()) {
          add(s.Name, "attribution", Status::kWarn,
              "attribution is not an object, so its keys cannot be set — open the file and fix it", f,
              "open this file and fix the attribution key by hand, or delete it and run qiv install to have it set "
              "again");
          return;
        }
        attr = &*it;
      }
    }
    for (const auto& k : wire::AttributionKeys()) {
      // Each key is looked up directly under attribution by the last element of its path, and the
      // check is named after that element.
      const std::string& key = k.path.back();
      std::string name = "attribution." + key;
      const Json* v = nullptr;
      if (attr) {
        if (auto it = attr->find(key); it != attr->end()) v = &*it;
      }
      if (!v) {
        add(s.Name, name, Status::kWarn, name + " is not set — " + k.consequence, f, "run qiv install");
      } else if (setByQiv(f, k, *v)) {
        add(s.Name, name, Status::kPass, Sprintf("%s is %s (set by qiv)", name, literal(*v)), f, "");
      } else {
        add(s.Name, name, Status::kPass, Sprintf("%s is %s (set by the operator, left alone)", name, literal(*v)), f,
            "");
      }
    }
  }

  // The value is the one install writes and the lockfile records it as qiv's.
  bool setByQiv(const std::string& file, const wire::OwnedKey& k, const Json& v) const {
    return WriteJson(v, {-1, false}) == k.text && lock_.exists && !lock_.err &&
           lock_.lock.HasAttributionKey(file, k.recorded);
  }

  // Only the first instruction-files key is checked. The walk covers every path element but the
  // last: for path [a, b, c] it enters a, then b, and then looks up c. A missing step means not
  // set; a non-object step warns and stops.
  void instructionFiles(const home::Surface& s, const ParsedConfig& pc) {
    const std::string& f = s.HookConfig;
    const wire::OwnedKey& k = wire::InstructionFilesKeys().front();
    const Json* cur = pc.tree && pc.tree->is_object() ? &*pc.tree : nullptr;
    for (size_t i = 0; cur && i + 1 < k.path.size(); i++) {
      auto it = cur->find(k.path[i]);
      if (it == cur->end()) {
        cur = nullptr;
        break;
      }
      if (!it->is_object()) {
        add(s.Name, "instruction files", Status::kWarn,
            "a key on the path " + k.recorded + " is not an object, so the mode cannot be set", f,
            "open this file and fix that key by hand, or delete it and run qiv install to have the mode set again");
        return;
      }
      cur = &*it;
    }
    const Json* v = nullptr;
    if (cur) {
      if (auto it = cur->find(k.path.back()); it != cur->end()) v = &*it;
    }
    if (!v) {
      add(s.Name, "instruction files", Status::kWarn, "instructionFiles is not set — " + k.consequence, f,
          "run qiv install");
    } else if (setByQiv(f, k, *v)) {
      add(s.Name, "instruction files", Status::kPass, Sprintf("instructionFiles is %s (set by qiv)", literal(*v)), f,
          "");
    } else {
      add(s.Name, "instruction files", Status::kPass,
          Sprintf("instructionFiles is %s (set by the operator, left alone)", literal(*v)), f, "");
    }
  }

  // Surfaces without a prompt path get no prompt line. A missing file warns, while any other read
  // error fails.
  void prompt(const home::Surface& s) {
    if (s.Prompt.empty()) return;
    const std::string& f = s.Prompt;
    auto data = ReadFile(f);
    if (!data.ok()) {
      if (IsNotExist(data.error())) {
        add(s.Name, "prompt", Status::kWarn,
            "the base prompt is not written — the agent works without the shared guidelines", f, "run qiv install");
      } else {
        add(s.Name, "prompt", Status::kFail, Sprintf("cannot read: %v", data.error()), f,
            "fix the permissions of this file");
      }
      return;
    }
    auto block = wire::FindPromptBlock(*data);
    if (!block.ok()) {
      add(s.Name, "prompt", Status::kWarn,
          "the base prompt markers are not in the shape qiv writes: " + block.error().message(), f,
          "fix the marker lines by hand, or remove the block and run qiv install to write it again");
      return;
    }
    if (!block->has_value()) {
      add(s.Name, "prompt", Status::kWarn,
          "the file has no base prompt block — the agent works without the shared guidelines", f, "run qiv install");
      return;
    }
    const wire::PromptBlock& b = **block;
    // A block marked as edited passes without comparing its body.
    if (b.Edited) {
      add(s.Name, "prompt", Status::kPass,
          Sprintf("base prompt from build %s, edited by the operator (left alone)", b.Version), f, "");
    } else if (opts_.Prompt) {
      std::string want = *opts_.Prompt;
      // Adds a newline only when one is missing, so "x" and "x\n" both compare as "x\n", and an
      // empty prompt becomes "\n".
      if (want.empty() || want.back() != '\n') want += "\n";
      if (want == b.Body) {
        add(s.Name, "prompt", Status::kPass, Sprintf("base prompt from build %s (set by qiv)", b.Version), f, "");
      } else {
        add(s.Name, "prompt", Status::kWarn,
            Sprintf("base prompt from build %s, this binary is %s — the text has changed since", b.Version,
                    opts_.Version),
            f, "run qiv install to refresh it");
      }
    } else {
      add(s.Name, "prompt", Status::kWarn,
          Sprintf("base prompt from build %s — not compared: the doctor was given no prompt text", b.Version), f,
          "run qiv doctor from the qiv binary");
    }
  }

  // kClaude surfaces run the settings check; kCodex surfaces with a status line file are probed;
  // any other kind gets no line. Without a ConfigProbe the answer is a made-up ErrCannotVerify
  // error, which warns instead of failing.
  void hostLoadsConfig(const home::Surface& s) {
    if (s.Kind == SurfaceKind::kClaude) {
      claudeLoadsSettings(s);
      return;
    }
    if (s.Kind != SurfaceKind::kCodex || s.Statusline.empty()) return;
    const std::string& f = s.Statusline;
    const std::string fix =
        "open this file, fix its TOML syntax, then run `codex doctor` to confirm — a config that cannot be loaded "
        "costs "
        "Codex ALL of its settings, not just qiv's part";
    Error answer = opts_.ConfigProbe ? opts_.ConfigProbe(s.Name, f)
                                     : Errorf("%w: the caller plugged in no way to ask the host", ErrCannotVerify());
    if (answer && Is(answer, ErrCannotVerify())) {
      add(s.Name, "host loads config", Status::kWarn, answer.message(), f,
          "put codex on your PATH and run doctor again if you want this part checked too");
    } else if (answer) {
      add(s.Name, "host loads config", Status::kFail, answer.message(), f, fix);
    } else {
      add(s.Name, "host loads config", Status::kPass, "codex loads this config file", f, fix);
    }
    // The trust check runs whatever the probe answered.
    codexTrust(s);
  }

  // Claude Code silently ignores a settings.json, or every hook of one event
  // in it, over one value of the wrong shape: name each value that keeps
  // qiv's hooks from running.
  void claudeLoadsSettings(const home::Surface& s) {
    // Stays silent when the file failed to parse, is missing or has no tree, since the hook check
    // has already reported those. The raw text is read a second time for CheckClaudeSettings.
    if (s.HookConfig.empty()) return;
    const ParsedConfig& pc = scan(s.HookConfig);
    if (pc.err || !pc.exists || !pc.tree) return;
    auto data = ReadFile(s.HookConfig);
    if (!data.ok()) return;
    std::vector<std::string> why;
    for (const auto& e : wire::CheckClaudeSettings(s.HookConfig, *data)) why.push_back(e.message());
    if (why.empty()) {
      add(s.Name, "host loads config", Status::kPass, "no value in this file makes Claude Code skip qiv's hooks",
          s.HookConfig, "");
    } else {
      add(s.Name, "host loads config", Status::kFail,
          "Claude Code does not run qiv's hooks from this file: " + Join(why, "; "), s.HookConfig,
          "fix each value named above by hand (qiv leaves your values alone), then run qiv doctor again");
    }
  }

  // Needs the CodexTrust callback, a hook config and at least one "hook run" marker of this
  // surface. The config argument falls back to Statusline when Config is empty. An ErrCannotVerify
  // answer adds no line.
  void codexTrust(const home::Surface& s) {
    if (!opts_.CodexTrust || s.HookConfig.empty()) return;
    // Without any hook of ours in the file there is no trust to ask about;
    // the hook check has said what is missing.
    const ParsedConfig& pc = scan(s.HookConfig);
    bool ours = false;
    for (const auto& m : pc.markers) ours = ours || (m.verb == "hook run" && m.surface == s.Name);
    if (!ours) return;
    auto trust = opts_.CodexTrust(s.HookConfig, s.Config.empty() ? s.Statusline : s.Config);
    if (!trust.ok()) {
      if (Is(trust.error(), ErrCannotVerify())) return;  // no codex here: nothing to ask
      add(s.Name, "hook trust", Status::kWarn,
          "cannot ask codex whether it trusts qiv's hooks: " + trust.error().message(), s.HookConfig,
          std::string(kTrustFix));
      return;
    }
    std::vector<std::string> skipped;
    // Only "trusted" and "managed" count as running; any other status is listed with its status
    // word.
    for (const auto& h : trust->hooks)
      if (h.status != "trusted" && h.status != "managed") skipped.push_back(h.key + " (" + h.status + ")");
    if (trust->hooks.empty()) {
      // Codex runs only the hooks it trusts: here the guard is off.
      add(s.Name, "hook trust", Status::kFail,
          "codex lists none of qiv's hooks from this file, so it runs none of them", s.HookConfig,
          std::string(kTrustFix));
    } else if (!skipped.empty()) {
      add(s.Name, "hook trust", Status::kFail,
          "codex skips untrusted and modified hooks without a word, and these of qiv's are not trusted: " +
              Join(skipped, "; "),
          s.HookConfig, std::string(kTrustFix));
    } else {
      add(s.Name, "hook trust", Status::kPass,
          Sprintf("codex trusts all %d of qiv's hooks in this file", trust->hooks.size()), s.HookConfig, "");
    }
  }

  // --- after the surfaces ------------------------------------------------------------

  void binaries() {
    // Adds one line per distinct launcher path, in bins_ key order. The note compares the cleaned
    // path against the launcher as returned, unchanged. A runnable non-standard path warns after a
    // successful probe, and any path warns when there is no Probe.
    std::string standard = launcher();
    if (bins_.empty()) {
      add(kCommon, "binary in config", Status::kWarn,
          "no config across the three surfaces points at qiv — see the hook checks above", standard,
          "reinstall to wire the hooks into each surface's config");
      return;
    }
    for (const auto& [bin, files] : bins_) {
      std::string file = Join(files, ", ");
      std::string note = CleanPath(bin) == standard ? "" : " (not the standard launcher " + standard + ")";
      std::string fix = "rebuild the binary and put it at " + bin +
                        ", or reinstall so the configs point back at the standard launcher " + standard;
      if (std::string why = notRunnable(bin); !why.empty()) {
        add(kCommon, "binary in config", Status::kFail, "the config points at " + bin + note + ": " + why, file, fix);
      } else if (opts_.Probe) {
        if (Error e = opts_.Probe(bin)) {
          add(kCommon, "binary in config", Status::kFail, "test run of " + bin + note + " failed: " + e.message(), file,
              fix);
        } else if (!note.empty()) {
          add(kCommon, "binary in config", Status::kWarn, bin + " runs" + note, file, fix);
        } else {
          add(kCommon, "binary in config", Status::kPass, bin + " runs", file, fix);
        }
      } else {
        add(kCommon, "binary in config", Status::kWarn, bin + note + " is present but was NOT run to check", file,
            "run `" + bin + " version` to confirm it yourself");
      }
    }
  }

  // Skipped when the store listing gave no skills. refs counts every use read from a skill,
  // resolved or not, but PASS is reached only when nothing was wrong, so it always means every
  // counted reference resolved. A skill whose uses cannot be read adds an entry and no refs.
  void crossReferences() {
    if (storeSkills_.empty()) return;
    std::string store = layout_.CanonicalSkills();
    std::set<std::string> names(storeSkills_.begin(), storeSkills_.end());
    std::vector<std::string> entries;
    size_t refs = 0;
    for (const auto& n : storeSkills_) {
      auto uses = project::skillmeta::Read(JoinPath(store, n));
      if (!uses.ok()) {
        entries.push_back(n + " (" + uses.error().message() + ")");
        continue;
      }
      for (const auto& t : *uses) {
        refs++;
        if (!names.count(t)) entries.push_back(n + " delegates to " + t + ", which is not installed");
      }
    }
    if (!entries.empty()) {
      add("skills", "cross-references", Status::kWarn,
          "some skill delegations point at a skill that is not installed: " + Join(entries, "; "), store,
          "reinstall the skill set so every referenced skill is present; if you removed one on purpose, drop the "
          "matching "
          "uses: entry from the skill that names it");
    } else {
      add("skills", "cross-references", Status::kPass, Sprintf("%d cross-references between skills, all resolve", refs),
          store, "");
    }
  }

  // A parse error gives one WARN and ends the guard checks. The deny line appears only when
  // dangerDeny has entries. The guard's own config file is split from other exposed names to pick
  // one of three wordings.
  void guardConfig(const guard::GuardConfigInput& in) {
    const std::string group = "guard config";
    if (in.Err) {
      add(group, "allow list", Status::kWarn,
          "could not be parsed, so the guard is running on the defaults only (its allow, dangerAllow and dangerDeny no "
          "longer apply): " +
              in.Err.message(),
          in.Path, "fix this file until it is valid JSON — see docs/aiguard-config.md");
      return;
    }
    if (!in.Cfg.DangerDeny.empty()) {
      std::vector<std::string> problems;
      guard::compileDeny(in.Cfg.DangerDeny, &problems);
      if (!problems.empty()) {
        add(group, "deny list", Status::kWarn,
            "the danger-guard blocks every command until these dangerDeny entries are fixed: " + Join(problems, "; "),
            in.Path,
            "give each entry a regex \"pattern\" and the command to \"use\" instead — see docs/aiguard-config.md");
      } else {
        add(group, "deny list", Status::kPass, Sprintf("%d dangerDeny rule(s) in force", in.Cfg.DangerDeny.size()),
            in.Path, "");
      }
    }
    auto exposed = guard::ReexposedSecrets(in.Cfg);
    const std::string fix =
        "narrow the allow entries so none can match .aiguard.json or a secret — name the exact file, not a wildcard "
        "like "
        "\"*\" or \"*.json\". See docs/aiguard-config.md";
    if (exposed.empty()) {
      add(group, "allow list", Status::kPass, "no allow entry re-exposes a default-protected secret", in.Path, "");
      return;
    }
    std::string self(guard::kConfigFile);
    std::vector<std::string> others;
    bool hasSelf = false;
    for (const auto& e : exposed) {
      if (e == self)
        hasSelf = true;
      else
        others.push_back(e);
    }
    std::string detail;
    if (hasSelf && !others.empty()) {
      detail =
          "the allow list re-exposes the guard's own config .aiguard.json (the agent can now edit the rule table) "
          "and other default-protected secrets: " +
          Join(others, ", ");
    } else if (hasSelf) {
      detail =
          "the allow list re-exposes the guard's own config .aiguard.json, so the agent can edit the rule table and "
          "widen the guard on its own";
    } else {
      detail = "the allow list re-exposes default-protected secrets: " + Join(others, ", ");
    }
    add(group, "allow list", Status::kWarn, detail, in.Path, fix);
  }

  // Held by value because claudeDirs replaces it. otherSkills_ stays nullopt until
  // otherInstallerHas first needs it, and cache_ owns the parses that scan returns by reference.
  home::Layout layout_;
  const Options& opts_;
  Report report_;
  std::map<std::string, ParsedConfig> cache_;
  std::map<std::string, std::vector<std::string>> bins_;  // launcher path -> files naming it, byte order
  std::vector<std::string> storeSkills_;
  lockState lock_;
  std::optional<std::vector<std::string>> otherSkills_;
};

// Empty and "-" both mean there is nothing to show; hook and statusLine use "-" for surfaces that
// have no target.
bool shown(const std::string& s) { return !s.empty() && s != "-"; }

}  // namespace

// A value outside the three cases falls out of the switch and reads as FAIL.
std::string_view StatusWord(Status s) {
  switch (s) {
    case Status::kPass: return "PASS";
    case Status::kWarn: return "WARN";
    case Status::kFail: return "FAIL";
  }
  return "FAIL";
}

bool Report::Failed() const {
  for (const auto& c : Checks)
    if (c.status == Status::kFail) return true;
  return false;
}

// Anything that is neither pass nor warn counts as a fail, matching StatusWord.
Tally Report::Count() const {
  Tally t;
  for (const auto& c : Checks) {
    if (c.status == Status::kPass)
      t.pass++;
    else if (c.status == Status::kWarn)
      t.warn++;
    else
      t.fail++;
  }
  return t;
}

namespace {

// After an uninstall, or before any install, every check fails and the
// report reads as a broken machine. One line up front says what it is:
// there is no lockfile and no host runs qiv's hook.
std::optional<Check> notInstalled(const home::Layout& layout, const Report& r) {
  if (Exists(store::LockPath(layout))) return std::nullopt;
  bool anyHook = false;
  for (const Check& c : r.Checks) {
    if (c.Name != "hook") continue;
    anyHook = true;
    if (c.status != Status::kFail) return std::nullopt;
  }
  if (!anyHook) return std::nullopt;
  return Check{"common",
               "installed",
               Status::kWarn,
               "qiv is not installed in this home (no lockfile, and no host runs qiv's hooks), so the checks below "
               "fail as they would before any install",
               store::LockPath(layout),
               "run `qiv install`"};
}

}  // namespace

Report Run(const home::Layout& layout, const Options& opts) {
  Report r = Doctor(layout, opts).run();
  // Inserted at the front, so its "common" group is the first group ReportText prints.
  if (auto c = notInstalled(layout, r)) r.Checks.insert(r.Checks.begin(), *c);
  return r;
}

// Groups print in order of first appearance and checks keep report order within their group. PASS
// lines leave out file and fix, and the status label is padded to ten characters.
std::string ReportText(const std::string& home, const Report& report) {
  std::string out = Sprintf("qiv doctor — home %s\n", home);
  std::vector<std::string> groups;
  for (const auto& c : report.Checks)
    if (std::find(groups.begin(), groups.end(), c.Group) == groups.end()) groups.push_back(c.Group);
  for (const auto& g : groups) {
    out += Sprintf("\n%s\n", g);
    for (const auto& c : report.Checks) {
      if (c.Group != g) continue;
      std::string label = "[" + std::string(StatusWord(c.status)) + "]";
      out += Sprintf("  %-10s %s: %s\n", label, c.Name, c.Detail);
      if (c.status == Status::kPass) continue;
      if (shown(c.File)) out += Sprintf("      file: %s\n", c.File);
      if (shown(c.Fix)) out += Sprintf("      fix:  %s\n", c.Fix);
    }
  }
  Tally t = report.Count();
  out += Sprintf("\nTotal: %d pass · %d warn · %d fail\n", t.pass, t.warn, t.fail);
  return out;
}

// OrderedJson keeps keys in insertion order. ok is false when any check failed, detail is omitted
// when empty, file and fix appear only on non-pass checks, and the output is indented by 2 with a
// trailing newline.
std::string ReportJSON(const std::string& home, const Report& report) {
  OrderedJson doc = OrderedJson::object();
  doc["home"] = home;
  doc["ok"] = !report.Failed();
  Tally t = report.Count();
  doc["tally"] = OrderedJson{{"pass", t.pass}, {"warn", t.warn}, {"fail", t.fail}};
  OrderedJson checks = OrderedJson::array();
  for (const auto& c : report.Checks) {
    OrderedJson o = OrderedJson::object();
    o["group"] = c.Group;
    o["name"] = c.Name;
    o["status"] = std::string(StatusWord(c.status));
    if (!c.Detail.empty()) o["detail"] = c.Detail;
    if (c.status != Status::kPass) {
      if (shown(c.File)) o["file"] = c.File;
      if (shown(c.Fix)) o["fix"] = c.Fix;
    }
    checks.push_back(std::move(o));
  }
  doc["checks"] = std::move(checks);
  return WriteJson(doc, {2, true}) + "\n";
}

}  // namespace qiv::doctor
