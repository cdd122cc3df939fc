/*
 * Wires the launcher into a host's config files. Install and uninstall run a fixed sequence of
 * steps and stop at the first error: hooks, owned keys (claude surface only), status line and
 * prompt. Each step records what it wrote or skipped in a Change. JSON host files go through
 * editJSON, which edits text in place, backs up, re-reads to catch a concurrent host write, then
 * writes through Wirer::write. The codex status line and the prompt go through the block steps via
 * blockIO. Commands count as the program's own when the launcher written before a verb names the
 * program. CheckClaudeSettings walks a rule table over a parsed settings file and reports values
 * the host would reject.
 */
#include "wire/wire.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "store/lock.h"
#include "wire/jsonedit.h"
#include "wire/prompt_block.h"
#include "wire/toml_block.h"

namespace qiv::wire {

namespace {
// Defined further down, beside the code they belong to.
bool statusIsOurs(std::string_view raw);
}  // namespace
namespace {

// The verbs sit between the launcher and the surface in every command written here. The spaces on
// both sides make find() match them only as separate words, and launcherBefore splits a command at
// the first one.
constexpr std::string_view kHookVerb = " hook run ";
constexpr std::string_view kStatusVerb = " statusline ";
// Seconds written as each non-grouped hook's timeout field; eventRules requires every timeout to
// be above 0.
constexpr int kHookTimeout = 30;

// One guard unit of a surface. An empty event stands for PreToolUse (see eventOf), and an empty
// group puts the entry under the top-level "hooks" object instead of a group of its own.
struct unitSpec {
  std::string_view unit, event, group, matcher;
};

// Each surface has exactly two units, and the three rows below are all the surfaces hookSpecs can
// return.
struct surfaceSpecs {
  SurfaceKind surface;
  unitSpec units[2];
};

// The hook plan: which guard units each surface calls, where the entries
// live and which tools they match. Matchers are case-sensitive in the hosts.
// Claude Code and Codex read a matcher of bare names and "|" as a list of
// exact names and anything else as a regular expression found anywhere in
// the tool's name, so the danger matchers are anchored: the shell, and the
// tools of any MCP server ("mcp__<server>__<tool>") that write commits
// straight onto a branch, but none of that server's other tools.
constexpr surfaceSpecs kHookSpecs[] = {
    {SurfaceKind::kClaude,
     {{"secret", "", "", "Read|Edit|MultiEdit|Write|NotebookEdit|Grep|Bash|PowerShell"},
      {"danger", "", "", "^(Bash|PowerShell|mcp__.+__(push_files|create_or_update_file|delete_file))$"}}},
    {SurfaceKind::kCodex,
     {{"secret", "", "", "Read|Edit|Write|apply_patch|Bash"},
      {"danger", "", "", "^(Bash|mcp__.+__(push_files|create_or_update_file|delete_file))$"}}},
    {SurfaceKind::kAntigravity,
     {{"secret", "", "secret-guard",
       "smart_read|write_to_file|replace_file_content|multi_replace_file_content|run_command"},
      {"danger", "", "danger-guard", "run_command"}}},
};

// Maps a surface name to its row of kHookSpecs. An unknown name gives nullptr, which check() turns
// into the error listing the valid names.
const surfaceSpecs* hookSpecs(std::string_view surface) {
  auto kind = ParseSurface(surface);
  if (!kind) return nullptr;
  for (const auto& s : kHookSpecs)
    if (s.surface == *kind) return &s;
  return nullptr;
}

std::string_view eventOf(const unitSpec& u) { return u.event.empty() ? std::string_view("PreToolUse") : u.event; }

// Branches where earlier releases put entries; the program's entries there
// are taken out on every install and uninstall.
std::vector<std::vector<std::string>> retiredBranches(std::string_view surface) {
  // Only the claude surface has a retired branch; for the others hooksStep's second loop does no
  // work.
  if (ParseSurface(surface) == SurfaceKind::kClaude) return {{"hooks", "SessionStart"}};
  return {};
}

// One JSON array to maintain: path is the key path to it, and values are the entries the program
// owns there.
struct hookPlan {
  std::vector<std::string> path;
  std::vector<OrderedJson> values;
};

std::string brandName() { return home::kLauncherName; }

// Worked case: both claude units have an empty event, so both resolve to {"hooks","PreToolUse"},
// and the second entry merges into the first plan, giving one plan with two values. For
// antigravity each unit gets its own plan, at {"secret-guard","PreToolUse"} and
// {"danger-guard","PreToolUse"}. An unknown surface yields no plans.
std::vector<hookPlan> hookPlans(std::string_view surface, const std::string& command) {
  std::vector<hookPlan> plans;
  const surfaceSpecs* specs = hookSpecs(surface);
  if (!specs) return plans;
  // Antigravity's entries carry no timeout or status message and live in a
  // group of their own per unit.
  bool grouped = specs->surface == SurfaceKind::kAntigravity;
  // Quoted once, so every command line starts with the same launcher text that launcherBefore
  // later recognizes.
  std::string launcher = launcherArg(command);
  for (const auto& u : specs->units) {
    // Gives e.g. "<launcher> hook run codex danger"; ReadSignature reads the surface and unit back
    // from the words after the verb.
    std::string cmd = launcher + std::string(kHookVerb) + std::string(surface) + " " + std::string(u.unit);
    OrderedJson hook = OrderedJson::object();
    hook["type"] = "command";
    hook["command"] = cmd;
    if (!grouped) {
      hook["timeout"] = kHookTimeout;
      hook["statusMessage"] = brandName() + " " + std::string(u.unit);
    }
    OrderedJson entry = OrderedJson::object();
    entry["matcher"] = std::string(u.matcher);
    entry["hooks"] = OrderedJson::array({hook});
    if (grouped) {
      plans.push_back({{std::string(u.group), std::string(eventOf(u))}, {entry}});
      continue;
    }
    std::vector<std::string> path = {"hooks", std::string(eventOf(u))};
    bool merged = false;
    // Scans every plan instead of stopping at the first match; paths in plans are unique, so at
    // most one matches.
    for (auto& p : plans) {
      if (p.path == path) {
        p.values.push_back(entry);
        merged = true;
      }
    }
    if (!merged) plans.push_back({path, {entry}});
  }
  return plans;
}

// The value install writes for an owned key (its text always parses).
OrderedJson ownedValue(const OwnedKey& k) {
  // On a parse failure this returns a default-constructed (null) value instead of an error.
  auto v = ParseOrderedJson(k.text);
  return v.ok() ? std::move(*v) : OrderedJson();
}

// An empty string counts as only space, so a missing file and a blank one are treated alike: left
// alone without seed, seeded with {} with it.
bool onlySpace(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

// Keeps Change::Written free of duplicates, since several steps can write the same file (the hook
// and owned-key steps share HookConfig).
void addWritten(Change& c, const std::string& path) {
  for (const auto& w : c.Written)
    if (w == path) return;
  c.Written.push_back(path);
}

using EditFn = std::function<Result<std::string>(const std::string& content)>;

// Hooks that run around the write of one editJSON call (owned-key records).
struct writeHooks {
  std::function<Error()> before;       // after the new content is known, before the backup and write
  std::function<void(bool ok)> after;  // once the write was tried, or given up for a fresh attempt
};

// The byte-order mark a file started with, kept on every write.
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// The most bytes the host reads from a JSON file of the surface; 0: no limit.
size_t sizeLimit(const home::Surface& s) { return s.Name == "claude" ? kClaudeSettingsLimit : 0; }

// Reads a JSON host file, runs `edit`, and writes the result when it differs,
// after saving the file to the backup session. With seed false an empty file
// is left alone (uninstall never creates a file). A leading byte-order mark
// is read past and written back. The result is never the write that takes
// the file over `limit` (when not 0). A host may rewrite the file while we
// edit it: after the backup, just before the write, the file is read again,
// and when it changed the edit is made afresh on what is there now, so the
// host's change is kept.
Error editJSON(const Wirer& w, const std::string& path, Change& change, bool seed, size_t limit, const EditFn& edit,
               const writeHooks& hooks = {}) {
  // Bounds the retries while the host keeps rewriting the file: attempts 1 to 4 start over on a
  // changed re-read, and a change on the fifth attempt becomes an error.
  constexpr int kAttempts = 5;
  auto file = readFile(path);
  if (!file.ok()) return file.error();
  for (int attempt = 1;; attempt++) {
    // The mark is taken off before editing and put back on the output, so the JSON editors never
    // see it and the file keeps it.
    std::string_view body = WithoutBOM(file->data);
    const bool bom = body.size() != file->data.size();
    std::string content(body);
    if (onlySpace(content)) {
      // Without seed, a blank or missing file is left as it is, with no backup and no write.
      if (!seed) return Error();
      content = "{}";
    }
    auto edited = edit(content);
    if (!edited.ok()) return Errorf("wire: %s: %w", path, edited.error());
    // The edited text is validated before anything is saved, so a faulty edit function cannot
    // reach disk; the validator's own message is replaced by a fixed one.
    if (Error e = jsonscan::Validate(*edited))
      return Errorf("wire: %s: the content built is not valid JSON, not writing", path);
    std::string out = bom ? std::string(kBOM) + *edited : std::move(*edited);
    // Identical bytes mean no backup and no write. A missing file never takes this exit, so with
    // seed set it is created even when the edit returns just "{}".
    if (file->exists && out == file->data) return Error();
    // Refuses only the write that would cross the limit, and a limit of 0 turns the check off.
    // Example with limit 1000: a 900-byte file edited to 1100 bytes is refused, while a 1200-byte
    // file edited to 1300 bytes is written.
    if (limit && out.size() > limit && file->data.size() <= limit)
      return Errorf(
          "wire: %s: qiv's entries would make it %d bytes, more than the %d the host reads (it would skip the whole "
          "file, so no hook would run) — not writing; make the file smaller and run qiv install again",
          path, static_cast<int64_t>(out.size()), static_cast<int64_t>(limit));
    // Reached only after every early exit above, so a claim is made only for a write that will
    // really be tried.
    if (hooks.before) {
      if (Error e = hooks.before()) return e;
    }
    // The backup comes first and the re-read after it, so the write goes ahead only while the
    // bytes just saved are still the bytes the edit was built from.
    Error err = w.Backup->Save(path).err;
    if (!err) {
      auto again = readFile(path);
      if (!again.ok()) {
        err = again.error();
      } else if (again->exists != file->exists || again->data != file->data) {
        // A difference between the first read and the re-read means the host wrote in between. The
        // loop starts over on the new bytes so the host's change is kept, and after(false) lets
        // the caller drop claims made for the stale edit.
        if (attempt < kAttempts) {
          // This attempt's claims go; the next edit claims what it adds.
          if (hooks.after) hooks.after(false);
          file = std::move(again);
          continue;
        }
        err = Errorf(
            "wire: %s: the file kept changing while qiv edited it (%d tries) — not writing; run qiv install again "
            "once the program writing it is done",
            path, static_cast<int64_t>(kAttempts));
      }
    }
    // A failed backup or re-read skips the write but still reaches after(false) below, so the
    // caller always learns the outcome.
    if (!err) err = w.write(path, out);
    if (hooks.after) hooks.after(!err);
    if (err) return err;
    addWritten(change, path);
    return Error();
  }
}

// Parses one hook entry's commands. nullopt when the entry does not have the
// shape a hook entry has (then it is nobody's to touch).
struct entryCommands {
  std::vector<std::string> cmds;  // the top-level command first, then each inner hook's
  size_t innerWithout = 0;        // inner hooks with no command (another kind of hook)
};
// Worked case: {"hooks":[{"type":"command","command":"a"},{"type":"prompt"}]} gives cmds {"a"} and
// innerWithout 1. A non-string command, a non-array hooks or a non-object inner hook makes the
// whole entry unreadable, and callers treat it as not the program's.
std::optional<entryCommands> readEntry(std::string_view raw) {
  auto v = ParseJson(raw);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  entryCommands out;
  if (auto it = v->find("command"); it != v->end()) {
    if (!it->is_string()) return std::nullopt;
    out.cmds.push_back(it->get<std::string>());
  }
  if (auto it = v->find("hooks"); it != v->end()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& h : *it) {
      if (!h.is_object()) return std::nullopt;
      auto c = h.find("command");
      if (c == h.end()) {
        out.innerWithout++;
        continue;
      }
      if (!c->is_string()) return std::nullopt;
      out.cmds.push_back(c->get<std::string>());
    }
  }
  return out;
}

// Checks one inner hook object and looks only at its own command member.
bool isOurHookCommand(std::string_view raw) {
  auto v = ParseJson(raw);
  if (!v.ok() || !v->is_object()) return false;
  auto c = v->find("command");
  return c != v->end() && c->is_string() && ourCommand(c->get<std::string>(), kHookVerb);
}

// Takes the program's own commands out of hook entries at `path` that also
// hold something of the user's; those entries stay (hookIsOurs does not claim
// them). Anything unexpected on the way is left for ensureArray/stripArray to
// report.
std::string dropOurCommands(const std::string& src, const std::vector<std::string>& path) {
  // Fewer steps than path parts, or a negative index on the last step, means the array is not
  // there, and the text comes back unchanged.
  auto steps = walkPath(src, path);
  if (!steps.ok() || steps->size() < path.size() || steps->back().idx < 0) return src;
  const auto& last = steps->back();
  auto arr = scanArray(src, last.obj.members[static_cast<size_t>(last.idx)].value.start);
  if (!arr.ok()) return src;
  std::vector<edit> edits;
  for (const auto& el : arr->elems) {
    std::string_view raw = std::string_view(src).substr(el.start, el.end - el.start);
    auto entry = readEntry(raw);
    // Entries hookIsOurs claims are left whole for ensureArray or stripArray to replace or remove;
    // only entries mixing the program's commands with the user's are edited here.
    if (!entry || hookIsOurs(raw)) continue;
    bool any = false;
    for (const auto& c : entry->cmds) any = any || ourCommand(c, kHookVerb);
    if (!any) continue;
    auto obj = scanObject(src, el.start);
    if (!obj.ok()) continue;
    // Walks members from the end and stops at the first "command" met, which is the last one in
    // the text; that one is removed only when it is the program's.
    for (size_t i = obj->members.size(); i-- > 0;) {
      const auto& m = obj->members[i];
      std::string_view val = std::string_view(src).substr(m.value.start, m.value.end - m.value.start);
      if (m.key == "command") {
        auto s = jsonscan::String(val);
        if (s && ourCommand(*s, kHookVerb)) {
          auto e = removeMembers(*obj, {static_cast<int>(i)});
          edits.insert(edits.end(), e.begin(), e.end());
        }
        break;  // a reader keeps the last "command"; earlier repeats are not commands
      }
    }
    // The same backwards walk for "hooks": only the last hooks array is searched, and every inner
    // hook whose command is the program's is removed from it. Example: [ours,
    // {"command":"lint.sh"}] leaves only the lint.sh hook.
    for (size_t i = obj->members.size(); i-- > 0;) {
      const auto& m = obj->members[i];
      if (m.key != "hooks") continue;
      auto inner = scanArray(src, m.value.start);
      if (inner.ok()) {
        std::vector<int> ours;
        for (size_t k = 0; k < inner->elems.size(); k++) {
          const auto& h = inner->elems[k];
          if (isOurHookCommand(std::string_view(src).substr(h.start, h.end - h.start)))
            ours.push_back(static_cast<int>(k));
        }
        auto e = removeElems(*inner, ours);
        edits.insert(edits.end(), e.begin(), e.end());
      }
      break;
    }
  }
  // All edits are gathered first and applied in one pass, since every offset refers to the
  // unedited src.
  if (edits.empty()) return src;
  return applyEdits(src, std::move(edits));
}

Error hooksStep(const Wirer& w, const home::Surface& s, Change& c, bool install) {
  // An empty HookConfig is recorded as a skip, not an error, so the later steps still run.
  if (s.HookConfig.empty()) {
    c.Skipped.push_back({"", "surface " + s.Name + " has no verified hook target yet"});
    return Error();
  }
  auto plans = hookPlans(s.Name, w.Command);
  auto retired = retiredBranches(s.Name);
  // seed is install: install may create the host file, uninstall never does.
  return editJSON(w, s.HookConfig, c, install, sizeLimit(s), [&](const std::string& content) -> Result<std::string> {
    std::string cur = content;
    for (const auto& p : plans) {
      // Mixed entries are cleaned before the array step, so after install the program's commands
      // exist only in the entries it owns.
      cur = dropOurCommands(cur, p.path);
      auto next = install ? ensureArray(cur, p.path, hookIsOurs, p.values) : stripArray(cur, p.path, hookIsOurs);
      if (!next.ok()) return next.error();
      cur = std::move(*next);
    }
    // Retired branches are only ever stripped, on install and uninstall alike.
    for (const auto& path : retired) {
      cur = dropOurCommands(cur, path);
      auto next = stripArray(cur, path, hookIsOurs);
      if (!next.ok()) return next.error();
      cur = std::move(*next);
    }
    return cur;
  });
}

// The owned keys of one list whose current value in `content` is exactly
// what the program writes.
bool landedIn(const std::string& content, const std::vector<OwnedKey>& keys, const std::string& recorded) {
  // Only the first key whose recorded name matches decides. It counts as landed only when the JSON
  // text at its path, as lookupNestedMember returns it, equals the text install writes.
  for (const auto& k : keys) {
    if (k.recorded != recorded) continue;
    auto v = lookupNestedMember(content, k.path);
    return v.ok() && v->has_value() && **v == k.text;
  }
  return false;
}

// Calls run in this order: Reconcile the ledger with the file, edit, Claim the new keys just
// before the write, Release them when the write fails, and Confirm after it succeeds. Uninstall
// Forgets the keys it removed. Install without a ledger becomes a skip, since keys it could not
// record would later count as the operator's.
Error ownedKeysStep(const Wirer& w, const home::Surface& s, Change& c, bool install,
                    const std::vector<OwnedKey>& keys) {
  const std::string& file = s.HookConfig;
  if (install && !w.Ledger) {
    c.Skipped.push_back({file,
                         "the lockfile could not be read, so the settings qiv owns here were not written "
                         "(they could not be recorded as qiv's)"});
    return Error();
  }
  if (w.Ledger) {
    auto now = readFile(file);
    if (!now.ok()) return now.error();
    // The mark is dropped so landedIn looks up keys in the same text the editors see.
    const std::string content(WithoutBOM(now->data));
    std::vector<std::string> recorded;
    for (const auto& k : keys) recorded.push_back(k.recorded);
    Error e = w.Ledger->Reconcile(file, recorded, [&](const std::string& key) { return landedIn(content, keys, key); });
    if (e) return Errorf("wire: %s: %w", file, e);
  }
  std::vector<AttributionKey> set, cleared;
  std::vector<std::string> names;
  bool wrote = false;
  Error err = editJSON(
      w, file, c, install, sizeLimit(s),
      [&](const std::string& content) -> Result<std::string> {
        // Cleared on every call because editJSON may run the edit again on fresh content; only the
        // last run's lists describe what gets written.
        set.clear();
        cleared.clear();
        names.clear();
        std::string cur = content;
        for (const auto& k : keys) {
          auto found = lookupNestedMember(cur, k.path);
          if (!found.ok()) {
            // A non-object on the way ends the whole loop with a skip, so the keys after it in the
            // list are not handled in this run.
            if (auto walked = notObjectPath(found.error())) {
              c.Skipped.push_back({file, *walked + " is not an object — its keys are left alone"});
              break;
            }
            return found.error();
          }
          // A key is the program's only when it is present, the ledger owns it, and its value is
          // still exactly the text install writes. Example: attribution.commit owned and set to ""
          // is the program's; once the user changes it to "x" it is not, and uninstall leaves it.
          bool ours = found->has_value() && w.Ledger && w.Ledger->Owned(file, k.recorded) && **found == k.text;
          if (install) {
            // Only an absent key is written. A present key that is the program's needs nothing,
            // and one that is not stays with the operator.
            if (!found->has_value()) {
              auto next = ensureNestedMember(cur, k.path, ownedValue(k));
              if (!next.ok()) return next.error();
              cur = std::move(next->text);
              set.push_back({file, k.recorded});
              names.push_back(k.recorded);
            } else if (!ours) {
              c.Skipped.push_back({file, Join(k.path, ".") + " is already set by the operator — left alone"});
            }
          } else if (ours) {
            auto next = stripNestedMember(cur, k.path);
            if (!next.ok()) return next.error();
            cur = std::move(next->text);
            cleared.push_back({file, k.recorded});
            names.push_back(k.recorded);
          }
        }
        return cur;
      },
      writeHooks{[&]() -> Error {
                   // Claims only on install with new keys. w.Ledger is non-null here because
                   // install without a ledger returned at the start.
                   if (!install || names.empty()) return Error();
                   if (Error e = w.Ledger->Claim(file, names))
                     return Errorf("wire: %s: cannot record the keys qiv is about to set: %w", file, e);
                   return Error();
                 },
                 [&](bool ok) {
                   // Each attempt's after call overwrites this, so it ends up holding whether the
                   // final attempt wrote.
                   wrote = ok;
                   // Best effort: a claim left behind is settled by the next run.
                   if (install && !names.empty() && !ok) (void)w.Ledger->Release(file, names);
                 }});
  if (err) return err;
  // Without a write, or with nothing set or removed, the ledger is left alone.
  if (!wrote || names.empty()) return Error();
  if (install) {
    if (Error e = w.Ledger->Confirm(file, names))
      return Errorf("wire: %s: cannot record the keys qiv set: %w", file, e);
    c.AttributionSet.insert(c.AttributionSet.end(), set.begin(), set.end());
  } else {
    c.AttributionCleared.insert(c.AttributionCleared.end(), cleared.begin(), cleared.end());
    if (w.Ledger) {
      if (Error e = w.Ledger->Forget(file, names))
        return Errorf("wire: %s: cannot forget the keys qiv removed: %w", file, e);
    }
  }
  return Error();
}

// Copies a block step's results into the Change, keeping written paths free of duplicates.
void mergeOutcome(Change& c, const BlockOutcome& out) {
  for (const auto& p : out.Written) addWritten(c, p);
  c.Skipped.insert(c.Skipped.end(), out.Skipped.begin(), out.Skipped.end());
}

// The codex surface goes to the TOML block step (or an injected replacement); every other surface
// edits a statusLine member in JSON.
Error statuslineStep(const Wirer& w, const home::Surface& s, Change& c, bool install) {
  if (s.Statusline.empty()) {
    c.Skipped.push_back({"", "surface " + s.Name + " has no verified statusline target yet"});
    return Error();
  }
  if (s.Kind == SurfaceKind::kCodex) {
    if (w.CodexBlockStep) return w.CodexBlockStep(w, s, c, install);
    BlockOutcome out;
    Error err = CodexStatusStep(w.blockIO(), s, install, out);
    mergeOutcome(c, out);
    return err;
  }
  if (!install) {
    // Uninstall removes statusLine only when statusIsOurs accepts it, so a user's status line
    // stays.
    return editJSON(w, s.Statusline, c, false, sizeLimit(s),
                    [&](const std::string& content) { return stripMember(content, "statusLine", statusIsOurs); });
  }
  OrderedJson value = OrderedJson::object();
  value["type"] = "command";
  // The surface word at the end lets ReadSignature recover which surface the status line was
  // written for.
  value["command"] = launcherArg(w.Command) + std::string(kStatusVerb) + s.Name;
  bool foreign = false;
  Error err = editJSON(w, s.Statusline, c, true, sizeLimit(s), [&](const std::string& content) -> Result<std::string> {
    auto out = ensureMember(content, "statusLine", value, statusIsOurs);
    if (!out.ok()) return out.error();
    // Reset on each run because editJSON may call the edit again after a concurrent host write.
    foreign = false;
    // An unchanged result means either the program's value is already there or a foreign one
    // blocks it; the lookup tells the two apart.
    if (!out->changed) {
      auto existing = lookupNestedMember(content, {"statusLine"});
      foreign = existing.ok() && existing->has_value() && !statusIsOurs(**existing);
    }
    return std::move(out->text);
  });
  if (foreign)
    c.Skipped.push_back({s.Statusline, "statusLine is already set and is not ours, keeping the user's configuration"});
  return err;
}

Error promptStep(const Wirer& w, const home::Surface& s, Change& c, bool install) {
  // An injected PromptBlockStep replaces the default block step entirely, as CodexBlockStep does
  // for the status line.
  if (w.PromptBlockStep) return w.PromptBlockStep(w, s, c, install);
  BlockOutcome out;
  Error err = PromptStep(w.blockIO(), s, w.Prompt, w.Version, install, out);
  mergeOutcome(c, out);
  return err;
}

// Runs before any step, so a missing backup, a missing launcher or an unknown surface stops the
// call before any file is read or written.
Error check(const Wirer& w, const home::Surface& s) {
  if (!w.Backup) return Error("wire: missing Backup — NEVER write to a config without somewhere to keep the old copy");
  if (w.Command.empty()) return Error("wire: missing Command (launcher path)");
  if (!hookSpecs(s.Name)) return Errorf("wire: unknown surface %q (valid names: antigravity, claude, codex)", s.Name);
  return Error();
}

// Only reports: findings go to Change::Invalid and nothing is written. An unreadable or missing
// file gives no finding.
void checkClaude(const home::Surface& s, Change& c) {
  if (s.Kind != SurfaceKind::kClaude || s.HookConfig.empty()) return;
  auto file = readFile(s.HookConfig);
  if (!file.ok() || !file->exists) return;
  auto found = CheckClaudeSettings(s.HookConfig, file->data);
  c.Invalid.insert(c.Invalid.end(), found.begin(), found.end());
}

// Anything not matched above is named an object; these phrases are built into mismatch's messages.
std::string typeName(const OrderedJson& v) {
  if (v.is_string()) return "a string";
  if (v.is_number()) return "a number";
  if (v.is_boolean()) return "a boolean";
  if (v.is_null()) return "null";
  if (v.is_array()) return "an array";
  return "an object";
}

}  // namespace

Error Wirer::write(const std::string& path, std::string_view data) const {
  // An injected Write replaces atomicWrite for every write, including those made through blockIO.
  return Write ? Write(path, data) : atomicWrite(path, data);
}

BlockIO Wirer::blockIO() const {
  BlockIO io;
  io.Backup = Backup;
  // The lambda captures this, so the returned BlockIO must not be used after this Wirer is gone.
  io.Write = [this](const std::string& path, std::string_view data) { return write(path, data); };
  io.Verify = Verify;
  return io;
}

bool LockLedger::Owned(const std::string& file, const std::string& key) {
  // Loads the lock file on every call; a failed load reads as not owned.
  auto lock = store::LoadLock(path_);
  return lock.ok() && lock->HasAttributionKey(file, key);
}

Error LockLedger::Reconcile(const std::string& file, const std::vector<std::string>& keys,
                            const std::function<bool(const std::string& key)>& landed) {
  auto r = store::ReconcileAttributionKeys(path_, file, keys, landed, now_);
  return r.ok() ? Error() : r.error();
}

Error LockLedger::Claim(const std::string& file, const std::vector<std::string>& keys) {
  return store::ClaimAttributionKeys(path_, file, keys, now_);
}

Error LockLedger::Confirm(const std::string& file, const std::vector<std::string>& keys) {
  return store::ConfirmAttributionKeys(path_, file, keys, now_);
}

Error LockLedger::Release(const std::string& file, const std::vector<std::string>& keys) {
  return store::ReleaseAttributionKeys(path_, file, keys, now_);
}

Error LockLedger::Forget(const std::string& file, const std::vector<std::string>& keys) {
  // Removes keys one at a time and stops at the first failure; keys removed before it stay
  // removed.
  for (const auto& k : keys)
    if (Error e = store::RemoveAttributionKey(path_, file, k, now_)) return e;
  return Error();
}

// Steps run in order and stop at the first error. checkClaude runs even after an error, so a
// broken settings file is still reported.
Error Wirer::Install(const home::Surface& s, Change& out) const {
  out.Surface = s.Name;
  if (Error e = check(*this, s)) return e;
  Error err = hooksStep(*this, s, out, true);
  if (!err && s.Kind == SurfaceKind::kClaude && !s.HookConfig.empty())
    err = ownedKeysStep(*this, s, out, true, AttributionKeys());
  if (!err && s.Kind == SurfaceKind::kClaude && !s.HookConfig.empty())
    err = ownedKeysStep(*this, s, out, true, InstructionFilesKeys());
  if (!err) err = statuslineStep(*this, s, out, true);
  if (!err) err = promptStep(*this, s, out, true);
  checkClaude(s, out);
  return err;
}

// Removes the status line before the owned keys, the reverse of install's order, and skips
// checkClaude.
Error Wirer::Uninstall(const home::Surface& s, Change& out) const {
  out.Surface = s.Name;
  if (Error e = check(*this, s)) return e;
  Error err = hooksStep(*this, s, out, false);
  if (!err) err = statuslineStep(*this, s, out, false);
  if (!err && s.Kind == SurfaceKind::kClaude && !s.HookConfig.empty())
    err = ownedKeysStep(*this, s, out, false, AttributionKeys());
  if (!err && s.Kind == SurfaceKind::kClaude && !s.HookConfig.empty())
    err = ownedKeysStep(*this, s, out, false, InstructionFilesKeys());
  if (!err) err = promptStep(*this, s, out, false);
  return err;
}

// Units in table order, {"secret","danger"} for each known surface; an unknown surface gives an
// empty list.
std::vector<std::string> HookUnits(std::string_view surface) {
  std::vector<std::string> out;
  if (const auto* specs = hookSpecs(surface))
    for (const auto& u : specs->units) out.emplace_back(u.unit);
  return out;
}

// Worked case: ("antigravity","danger") gives "danger-guard.PreToolUse", and ("codex","secret")
// gives "hooks.PreToolUse". An unknown surface or unit gives "".
std::string HookBranch(std::string_view surface, std::string_view unit) {
  if (const auto* specs = hookSpecs(surface)) {
    for (const auto& u : specs->units) {
      if (u.unit != unit) continue;
      if (!u.group.empty()) return std::string(u.group) + "." + std::string(eventOf(u));
      return "hooks." + std::string(eventOf(u));
    }
  }
  return "";
}

std::string HookMatcher(std::string_view surface, std::string_view unit) {
  if (const auto* specs = hookSpecs(surface))
    for (const auto& u : specs->units)
      if (u.unit == unit) return std::string(u.matcher);
  return "";
}

// Example: /usr/local/bin/tool comes back as is, while an empty path, or one holding a space or a
// quote, goes through ShellSingleQuote.
std::string launcherArg(std::string_view path) {
  std::string p(path);
#if defined(_WIN32)
  // Windows takes either slash, and the hosts' shells there eat backslashes.
  for (char& ch : p)
    if (ch == '\\') ch = '/';
#endif
  // On POSIX a backslash is a plain character of a file name: it stays, and
  // the quoting below keeps the shell from reading it.
  bool plain = !p.empty();
  for (unsigned char ch : p) {
    // Bytes 0x80 and above pass, so non-ASCII UTF-8 names stay unquoted.
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch >= 0x80 ||
              std::string_view("/._-+=:@,~").find(static_cast<char>(ch)) != std::string_view::npos;
    if (!ok) {
      plain = false;
      break;
    }
  }
  if (plain) return p;
  return ShellSingleQuote(p);
}

namespace {

// The launcher written before the first `verb` in `cmd`, its single quotes
// undone, when its last element names the program.
std::optional<std::string> launcherBefore(std::string_view cmd, std::string_view verb) {
  // Only the first occurrence of the verb splits the command; everything before it, trimmed, is
  // the launcher.
  size_t at = cmd.find(verb);
  if (at == std::string_view::npos) return std::nullopt;
  std::string before(TrimSpace(cmd.substr(0, at)));
  // A launcher wrapped in single quotes loses them, and each '\'' inside becomes one quote.
  // Example: 'a'\''b' yields a'b.
  if (before.size() > 1 && before.front() == '\'' && before.back() == '\'') {
    std::string inner = before.substr(1, before.size() - 2);
    std::string un;
    for (size_t i = 0; i < inner.size(); i++) {
      if (inner.compare(i, 4, "'\\''") == 0) {
        un += '\'';
        i += 3;
      } else {
        un += inner[i];
      }
    }
    before = un;
  }
  // bin keeps the unquoted launcher as written for the result; trailing slashes are dropped only
  // to find the last path element.
  std::string bin = before;
  while (!before.empty() && before.back() == '/') before.pop_back();
  size_t slash = before.rfind('/');
  std::string last = slash == std::string::npos ? before : before.substr(slash + 1);
  // The last element must equal the launcher name exactly, or with .exe added; any other name is
  // not the program's, whatever verb follows.
  if (last != brandName() && last != brandName() + ".exe") return std::nullopt;
  return bin;
}

}  // namespace

bool ourCommand(std::string_view cmd, std::string_view verb) { return launcherBefore(cmd, verb).has_value(); }

// Tries the hook verb before the status verb. Example: "<launcher> hook run claude danger" gives
// verb "hook run", surface "claude" and unit "danger"; a status command sets only the surface.
std::optional<Signature> ReadSignature(std::string_view cmd) {
  for (std::string_view verb : {kHookVerb, kStatusVerb}) {
    auto bin = launcherBefore(cmd, verb);
    if (!bin) continue;
    Signature sig;
    sig.bin = std::move(*bin);
    sig.verb = std::string(TrimSpace(verb));
    std::vector<std::string> words;
    // cmd.find(verb) is the index launcherBefore split at, so the words are those after the first
    // verb.
    for (std::string_view w : Fields(cmd.substr(cmd.find(verb) + verb.size()))) words.emplace_back(w);
    if (!words.empty()) sig.surface = words[0];
    if (verb == kHookVerb && words.size() > 1) sig.unit = words[1];
    return sig;
  }
  return std::nullopt;
}

const std::vector<OwnedKey>& AttributionKeys() {
  // Allocated once and never destroyed, so the returned reference stays valid for the whole run,
  // static destruction included. Each entry holds the key path, the JSON text install writes, the
  // name recorded in the ledger, and a sentence about the host's behaviour without it.
  static const auto* keys = new std::vector<OwnedKey>{
      {{"attribution", "sessionUrl"},
       "false",
       "sessionUrl",
       "Claude Code web sessions will keep adding a Claude-Session commit trailer that the danger guard blocks"},
      {{"attribution", "commit"},
       "\"\"",
       "commit",
       "Claude Code will keep telling the agent to add a Co-Authored-By trailer to its commits"},
      {{"attribution", "pr"},
       "\"\"",
       "pr",
       "Claude Code will keep telling the agent to add a \"Generated with\" line to its pull requests"},
  };
  return *keys;
}

const std::vector<OwnedKey>& InstructionFilesKeys() {
  // The second owned list; ownedKeysStep reconciles, claims and confirms it apart from
  // AttributionKeys.
  static const auto* keys = new std::vector<OwnedKey>{
      {{"pluginConfigs", "cc-plugin-agents-md@builtin", "options", "instructionFiles"},
       "\"claude-md-and-agents-md\"",
       "user@example.com",
       "Claude Code skips a project's AGENTS.md whenever a CLAUDE.md sits in or above its directory"},
  };
  return *keys;
}

// An entry is the program's only when it has at least one command, every command is the program's,
// and no inner hook lacks a command. An entry mixing the program's commands with the user's is
// left to dropOurCommands.
bool hookIsOurs(std::string_view raw) {
  auto entry = readEntry(raw);
  if (!entry || entry->cmds.empty() || entry->innerWithout > 0) return false;
  for (const auto& c : entry->cmds)
    if (!ourCommand(c, kHookVerb)) return false;
  return true;
}

namespace {

// A statusLine value (raw JSON) whose command is the program's " statusline ".
bool statusIsOurs(std::string_view raw) {
  auto v = ParseJson(raw);
  if (!v.ok() || !v->is_object()) return false;
  auto c = v->find("command");
  return c != v->end() && c->is_string() && ourCommand(c->get<std::string>(), kStatusVerb);
}

// What a value must be for Claude Code to keep the file (or the event's
// hooks). Each kind was measured with the real CLI: a value outside it makes
// Claude Code drop the file or the event, with no word outside its debug log.
enum class want {
  object,
  array,
  string,
  boolean,
  number,
  positive,  // a number above 0 (0 and below are refused like a string)
  notNull,   // anything but null
  hookType,  // one of the hook kinds
  command,   // exactly "command"
  hooksOn,   // a boolean, and not true
};

// One rule: the path from the top (a key, "*" for every member of an object,
// "[]" for every element of an array), what the last step must be, whether
// it must be there, and the fix. `whenType` limits the rule to objects whose
// "type" is that text.
struct settingsRule {
  // Every step but the last only navigates; the last is what gets checked against w.
  std::vector<std::string> path;
  want w;
  bool required = false;
  std::string_view fix;
  std::string_view whenType = {};
};

// Empty when `v` is what `w` asks for; otherwise how it differs ("is null,
// not a string").
std::string mismatch(const OrderedJson& v, want w) {
  // Worked cases: null checked as string gives "is null, not a string", 0 checked as positive
  // gives "is 0, not a number above 0", and true checked as hooksOn gives the message that no hook
  // runs.
  auto isNot = [&](std::string_view what) { return "is " + typeName(v) + ", not " + std::string(what); };
  switch (w) {
    case want::object: return v.is_object() ? "" : isNot("an object");
    case want::array: return v.is_array() ? "" : isNot("an array");
    case want::string: return v.is_string() ? "" : isNot("a string");
    case want::boolean: return v.is_boolean() ? "" : isNot("true or false");
    case want::number: return v.is_number() ? "" : isNot("a number");
    case want::positive:
      if (!v.is_number()) return isNot("a number");
      if (v.get<double>() > 0) return "";
      return "is " + WriteJson(v) + ", not a number above 0";
    case want::notNull: return v.is_null() ? "is null" : "";
    case want::hookType: {
      static constexpr std::string_view kinds[] = {"command", "prompt", "agent", "http"};
      if (v.is_string())
        for (auto k : kinds)
          if (v.get<std::string>() == k) return "";
      std::string shown = v.is_string() ? Sprintf("is %q", v.get<std::string>()) : "is " + typeName(v);
      return shown + ", not one of \"command\", \"prompt\", \"agent\", \"http\"";
    }
    case want::command:
      if (v.is_string() && v.get<std::string>() == "command") return "";
      return (v.is_string() ? Sprintf("is %q", v.get<std::string>()) : "is " + typeName(v)) + ", not \"command\"";
    case want::hooksOn:
      if (!v.is_boolean()) return isNot("true or false");
      return v.get<bool>() ? "is true, so Claude Code runs no hook at all" : "";
  }
  return "";
}

// A fault here makes the host skip the whole file. A rule on a child only sees parents of the
// right kind, because applyRule steps into objects and arrays only, so a wrongly typed parent is
// reported once, by its own rule.
const std::vector<settingsRule>& wholeFileRules() {
  static const auto* rules = new std::vector<settingsRule>{
      {{"hooks"}, want::object, false, "write it as an object of events, or remove it"},
      {{"disableAllHooks"}, want::hooksOn, false, "remove it or set it to false"},
      {{"statusLine"},
       want::object,
       false,
       "write it as {\"type\": \"command\", \"command\": ...} or remove it, then run qiv install again"},
      {{"statusLine", "type"}, want::command, true, "set \"type\": \"command\" in it, or remove statusLine"},
      {{"statusLine", "command"}, want::string, true, "give it a \"command\" string, or remove statusLine"},
      {{"statusLine", "padding"}, want::number, false, "write it as a number or remove it"},
      {{"attribution"},
       want::object,
       false,
       "write it as an object such as {\"commit\": \"\", \"pr\": \"\"} or remove it, then run qiv install again"},
      {{"attribution", "commit"}, want::string, false, "write it as a string (\"\" for none) or remove it"},
      {{"attribution", "pr"}, want::string, false, "write it as a string (\"\" for none) or remove it"},
      {{"attribution", "sessionUrl"}, want::boolean, false, "write it as true or false or remove it"},
      {{"pluginConfigs"}, want::object, false, "write it as an object of plugins, or remove it"},
      {{"pluginConfigs", "*"}, want::object, false, "write it as an object or remove it"},
      {{"pluginConfigs", "*", "options"}, want::object, false, "write it as an object or remove it"},
      {{"pluginConfigs", "*", "options", "*"}, want::notNull, false, "give it a value or remove it"},
      {{"model"}, want::string, false, "write the model's name as a string or remove it"},
      {{"env"}, want::object, false, "write it as an object of variables or remove it"},
      {{"permissions"}, want::object, false, "write it as an object or remove it"},
      {{"permissions", "allow"}, want::array, false, "write it as a list of rules ([\"Bash(ls)\"]) or remove it"},
      {{"permissions", "deny"}, want::array, false, "write it as a list of rules or remove it"},
      {{"permissions", "ask"}, want::array, false, "write it as a list of rules or remove it"},
      {{"permissions", "additionalDirectories"}, want::array, false, "write it as a list of folders or remove it"},
      {{"permissions", "defaultMode"}, want::string, false, "write the mode's name as a string or remove it"},
      {{"$schema"}, want::string, false, "write it as a string or remove it"},
      {{"cleanupPeriodDays"}, want::number, false, "write it as a number of days or remove it"},
      {{"includeCoAuthoredBy"}, want::boolean, false, "write it as true or false or remove it"},
      {{"apiKeyHelper"}, want::string, false, "write it as a command string or remove it"},
      {{"enabledPlugins"}, want::object, false, "write it as an object or remove it"},
      {{"outputStyle"}, want::string, false, "write its name as a string or remove it"},
  };
  return *rules;
}

// The rules under one hook event; a fault here drops that event's hooks.
std::vector<settingsRule> eventRules(const std::string& event) {
  // Rules for one event's array. The command and prompt rules carry whenType, so a "prompt" hook
  // is never asked for a command, nor a "command" hook for a prompt.
  const std::vector<std::string> ev = {"hooks", event};
  auto at = [&](std::initializer_list<std::string> more) {
    std::vector<std::string> p = ev;
    p.insert(p.end(), more);
    return p;
  };
  return {
      {at({}), want::array, false, "write it as a list of {\"matcher\": ..., \"hooks\": [...]} entries"},
      {at({"[]"}), want::object, false, "remove the element or write it as a hook entry"},
      {at({"[]", "matcher"}), want::string, false, "write the matcher as a string (\"Bash\") or remove it"},
      {at({"[]", "hooks"}), want::array, true,
       "put its commands in a \"hooks\" array of {\"type\": \"command\", \"command\": ...} objects, or remove the "
       "entry"},
      {at({"[]", "hooks", "[]"}), want::object, false, "remove the element or write it as {\"type\": ...} object"},
      {at({"[]", "hooks", "[]", "type"}), want::hookType, true, "add \"type\": \"command\" to it"},
      {at({"[]", "hooks", "[]", "command"}), want::string, true, "give it a \"command\" string", "command"},
      {at({"[]", "hooks", "[]", "prompt"}), want::string, true, "give it a \"prompt\" string", "prompt"},
      {at({"[]", "hooks", "[]", "timeout"}), want::positive, false,
       "write it as a number of seconds above 0 (30) or remove it"},
      {at({"[]", "hooks", "[]", "statusMessage"}), want::string, false, "write it in double quotes or remove it"},
  };
}

struct located {
  const OrderedJson* v;
  std::string at;  // the dotted key path shown to the user
};

std::string joinKey(const std::string& at, const std::string& key) { return at.empty() ? key : at + "." + key; }

// Checks one rule over the document; every step walks a bounded path, so
// nothing here recurses over the file.
void applyRule(
    const OrderedJson& doc, const settingsRule& r,
    const std::function<void(const std::string& at, const std::string& what, std::string_view fix)>& report) {
  // cur holds every node matched so far with its display path; each path step replaces it with the
  // matching children.
  std::vector<located> cur = {{&doc, ""}};
  for (size_t i = 0; i + 1 < r.path.size(); i++) {
    const std::string& seg = r.path[i];
    std::vector<located> next;
    for (const auto& n : cur) {
      // A node of the wrong kind is dropped silently here; the shorter rule for that node reports
      // its type.
      if (seg == "[]") {
        if (!n.v->is_array()) continue;
        for (size_t k = 0; k < n.v->size(); k++)
          next.push_back({&(*n.v)[k], Sprintf("%s[%d]", n.at, static_cast<int64_t>(k))});
      } else if (seg == "*") {
        if (!n.v->is_object()) continue;
        for (auto it = n.v->begin(); it != n.v->end(); ++it) next.push_back({&it.value(), joinKey(n.at, it.key())});
      } else if (n.v->is_object()) {
        if (auto it = n.v->find(seg); it != n.v->end()) next.push_back({&*it, joinKey(n.at, seg)});
      }
    }
    cur = std::move(next);
  }
  const std::string& last = r.path.back();
  for (const auto& n : cur) {
    if (last == "[]") {
      if (!n.v->is_array()) continue;
      for (size_t k = 0; k < n.v->size(); k++) {
        std::string why = mismatch((*n.v)[k], r.w);
        if (!why.empty()) report(Sprintf("%s[%d]", n.at, static_cast<int64_t>(k)), why, r.fix);
      }
      continue;
    }
    if (!n.v->is_object()) continue;
    // whenType filters the parent object by its "type" string; a missing or non-string type skips
    // the rule for that object.
    if (!r.whenType.empty()) {
      auto t = n.v->find("type");
      if (t == n.v->end() || !t->is_string() || t->get<std::string>() != r.whenType) continue;
    }
    auto pick = [&](const std::string& key, const OrderedJson& v) {
      std::string why = mismatch(v, r.w);
      if (!why.empty()) report(joinKey(n.at, key), why, r.fix);
    };
    if (last == "*") {
      for (auto it = n.v->begin(); it != n.v->end(); ++it) pick(it.key(), it.value());
      continue;
    }
    auto it = n.v->find(last);
    if (it != n.v->end()) {
      pick(last, *it);
    } else if (r.required) {
      report(n.at, Sprintf("has no %q%s", last, r.w == want::array ? " array" : ""), r.fix);
    }
  }
}

}  // namespace

// Strips at most one leading mark; any other text comes back unchanged.
std::string_view WithoutBOM(std::string_view text) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
  return text;
}

std::vector<Error> CheckClaudeSettings(const std::string& file, std::string_view content) {
  std::vector<Error> out;
  const std::string whole = "Claude Code skips this whole file while it is there, so no qiv hook runs";
  // The size fault is reported before parsing; text that fails to parse, or whose top value is not
  // an object, returns with that fault at most.
  if (content.size() > kClaudeSettingsLimit) {
    out.push_back(
        Errorf("wire: %s: is %d bytes, more than the %d Claude Code reads — %s; move what you can out of it (an "
               "older backup, a long permission list) until it is at most %d bytes",
               file, static_cast<int64_t>(content.size()), static_cast<int64_t>(kClaudeSettingsLimit), whole,
               static_cast<int64_t>(kClaudeSettingsLimit)));
  }
  auto doc = ParseOrderedJson(WithoutBOM(content));
  if (!doc.ok() || !doc->is_object()) return out;
  auto reporter = [&](const std::string& consequence) {
    // Each reporter copies its consequence text, while out and file are taken by reference; every
    // report runs inside this function, so both outlive it.
    return [&out, &file, consequence](const std::string& at, const std::string& what, std::string_view fix) {
      out.push_back(Errorf("wire: %s: %s %s — %s; %s", file, at, what, consequence, std::string(fix)));
    };
  };
  // A set, so PreToolUse, shared by both claude units, is checked once. hookSpecs("claude") is
  // never null, because claude has a row in kHookSpecs.
  std::set<std::string, std::less<>> ourEvents;
  for (const auto& u : hookSpecs("claude")->units) ourEvents.insert(std::string(eventOf(u)));
  for (const auto& ev : ourEvents) {
    auto report = reporter("Claude Code drops every " + ev +
                           " hook in this file while it is there, qiv's included, so they do not run");
    for (const auto& r : eventRules(ev)) applyRule(*doc, r, report);
  }
  auto report = reporter(whole);
  for (const auto& r : wholeFileRules()) applyRule(*doc, r, report);
  return out;
}

// A missing file is not an error: it yields empty data with exists false, which editJSON tells
// apart from an existing empty file.
Result<FileText> readFile(const std::string& path) {
  auto data = ReadFileIfExists(path);
  if (!data.ok()) return Errorf("wire: cannot read %s: %w", path, data.error());
  if (!*data) return FileText{};
  return FileText{std::move(**data), true};
}

Result<std::string> resolveLink(const std::string& path) {
  auto target = ResolveLinks(path);
  if (!target.ok()) {
    // ELOOP is singled out so the message can name the hop limit.
    if (target.error().errnum() == ELOOP)
      return Errorf("wire: %s is a symlink chain deeper than %d levels, or a loop back to itself", path, kMaxLinkHops);
    return Errorf("wire: cannot resolve %s: %w", path, target.error());
  }
  struct stat st;
  // stat follows the resolved path. Success means something is there, and only a directory is
  // refused.
  if (::stat(target->c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Errorf("wire: %s points at directory %s, not a config file", path, *target);
    return target;
  }
  // Nothing at the end: a new file is written where it is named, but a link
  // whose target is gone is the user's to mend, never replaced.
  struct stat own;
  // lstat on the path itself tells a dangling link apart from a plain missing file; the missing
  // file is written at the resolved path.
  if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode))
    return Errorf(
        "wire: %s is a symlink to %s but nothing is there — fix the link or remove it, qiv will not overwrite your "
        "link for you",
        path, *target);
  return target;
}

Error atomicWrite(const std::string& path, std::string_view data) {
  auto target = resolveLink(path);
  if (!target.ok()) return target.error();
  // A missing parent directory is made with mode 0700, so a new host config directory is not
  // readable by other users.
  std::string dir = DirName(*target);
  if (!IsDir(dir)) {
    if (Error e = MkdirAll(dir, 0700)) return Errorf("wire: cannot create %s: %w", dir, e);
  }
  WriteOptions opts;
  opts.mode = 0600;
  opts.keepMode = true;
  if (Error e = WriteFileAtomic(*target, data, opts)) return Errorf("wire: cannot write %s: %w", *target, e);
  return Error();
}

}  // namespace qiv::wire
