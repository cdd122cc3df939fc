// Host wiring: writes the program's hook entries, status line and owned
// settings into each surface's configuration files, and takes them out again,
// with format-preserving edits (jsonedit.h), a backup of every file before its
// first change, and atomic writes that land on a link's real target.
//
// Everything written carries a signature (the launcher's file name before
// " hook run " or " statusline "), so uninstall and doctor can tell the
// program's entries from the user's. Owned settings, which carry no
// signature, are recorded in the lockfile before they are written.
//
// Nothing here prints: a surface's outcome is a Change, and problems that
// belong to the user's files are skips or collected findings in it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "home/backup.h"
#include "home/layout.h"
#include "wire/blocks.h"

namespace qiv::wire {

// An owned key as the lockfile records it: the host file and the key name.
struct AttributionKey {
  std::string File;
  std::string Key;
};

// What wiring one surface did.
struct Change {
  std::string Surface;
  std::vector<std::string> Written;                // each file written or deleted, once, in order of first write
  std::vector<SkipNote> Skipped;                   // left alone on purpose, with the reason shown to the user
  std::vector<AttributionKey> AttributionSet;      // owned keys added (already recorded through the Ledger)
  std::vector<AttributionKey> AttributionCleared;  // owned keys removed (already forgotten through the Ledger)
  // Values in a Claude settings.json that make Claude Code ignore the whole
  // file (so no hook runs), each naming the file, the key path and the fix.
  // They are the user's and are left as they are; install reports them as
  // collected errors.
  std::vector<Error> Invalid;
};

// The lockfile's record of owned keys, as the wiring needs it. Keys to be
// added are claimed before the file is written, so a run killed between the
// write and the record cannot leave keys that no later run can prove are the
// program's.
class KeyLedger {
 public:
  virtual ~KeyLedger() = default;
  // The lockfile records `key` as the program's in `file` (claims do not count).
  virtual bool Owned(const std::string& file, const std::string& key) = 0;
  // Settles the claims among `keys` an interrupted run left for `file`:
  // landed(key) tells whether the file holds exactly the value the program
  // writes for it. Claims of other keys are left for their own step.
  virtual Error Reconcile(const std::string& file, const std::vector<std::string>& keys,
                          const std::function<bool(const std::string& key)>& landed) = 0;
  // Before the write that adds `keys`.
  virtual Error Claim(const std::string& file, const std::vector<std::string>& keys) = 0;
  // After that write landed: the claims become owned keys.
  virtual Error Confirm(const std::string& file, const std::vector<std::string>& keys) = 0;
  // After that write failed: the claims are dropped.
  virtual Error Release(const std::string& file, const std::vector<std::string>& keys) = 0;
  // After a write that removed `keys`.
  virtual Error Forget(const std::string& file, const std::vector<std::string>& keys) = 0;
};

// The KeyLedger of the lockfile at `lockPath` (lock.h), stamping its writes
// with `now`. Open it only when the lockfile loads; hold the HomeLock while
// wiring so no other run rewrites the record in between.
class LockLedger : public KeyLedger {
 public:
  LockLedger(std::string lockPath, TimePoint now) : path_(std::move(lockPath)), now_(now) {}
  bool Owned(const std::string& file, const std::string& key) override;
  Error Reconcile(const std::string& file, const std::vector<std::string>& keys,
                  const std::function<bool(const std::string& key)>& landed) override;
  Error Claim(const std::string& file, const std::vector<std::string>& keys) override;
  Error Confirm(const std::string& file, const std::vector<std::string>& keys) override;
  Error Release(const std::string& file, const std::vector<std::string>& keys) override;
  Error Forget(const std::string& file, const std::vector<std::string>& keys) override;

 private:
  std::string path_;
  TimePoint now_;
};

class Wirer;
// A stand-in for one of the block steps (tests).
using BlockStep = std::function<Error(const Wirer& w, const home::Surface& s, Change& c, bool install)>;

// Replaces a file's bytes (atomicWrite unless a test passes another).
using FileWriter = std::function<Error(const std::string& path, std::string_view data)>;

class Wirer {
 public:
  backup::Session* Backup = nullptr;  // required: every file is saved here before it changes
  std::string Command;                // required: the launcher path the hosts are to call
  // Called after the Codex TOML file is written; install passes the Codex
  // configuration probe, uninstall none.
  std::function<Error(const std::string& surface, const std::string& file)> Verify;
  // The owned-key record; absent when the lockfile could not be read, and
  // then no existing key counts as the program's and none is added.
  KeyLedger* Ledger = nullptr;
  std::string Prompt;   // base prompt text (install only)
  std::string Version;  // prompt version for the block's opening marker (install only)
  FileWriter Write;     // atomicWrite when empty
  // Replace the prompt-block step and the Codex status-line step
  // (prompt_block.h, toml_block.h) when set.
  BlockStep PromptBlockStep;
  BlockStep CodexBlockStep;

  // Wires one surface. Each step stops the surface at its first error; what
  // earlier steps wrote stays written and is listed in `out`.
  Error Install(const home::Surface& s, Change& out) const;
  // Takes the program's entries out of one surface's files.
  Error Uninstall(const home::Surface& s, Change& out) const;

  // Writes `data` through the Wirer's writer.
  Error write(const std::string& path, std::string_view data) const;
  // What the block steps need: the backup session, the writer and Verify.
  BlockIO blockIO() const;
};

// --- the hook plan -------------------------------------------------------------

// The surface's guard units in table order (empty for an unknown surface).
std::vector<std::string> HookUnits(std::string_view surface);
// Where a unit's entries live, as a dotted member path ("hooks.PreToolUse",
// "secret-guard.PreToolUse").
std::string HookBranch(std::string_view surface, std::string_view unit);
// The unit's tool matcher.
std::string HookMatcher(std::string_view surface, std::string_view unit);

// --- signatures (shared with doctor) ---------------------------------------------

// The launcher path as it goes on a command line, single-quoted unless every
// character is plainly safe. Backslashes become slashes on Windows only; on
// POSIX they are part of the name.
std::string launcherArg(std::string_view path);
// The text before the first `verb` names the program's launcher (any folder).
bool ourCommand(std::string_view cmd, std::string_view verb);
// The program's command read from a command line, by the same rule as
// ourCommand: the launcher as written (its single quotes undone), the verb
// ("hook run" or "statusline") and the words after it (surface, and the unit
// for hooks; empty when the line stops short).
struct Signature {
  std::string bin, verb, surface, unit;
};
std::optional<Signature> ReadSignature(std::string_view cmd);
// A hook entry (raw JSON) whose every command is the program's " hook run ".
// An entry that also holds a command of the user's is not the program's: only
// its own commands are taken out of it.
bool hookIsOurs(std::string_view raw);

// --- owned settings (shared with doctor) ----------------------------------------------

// A setting in Claude's settings.json that install adds when it is absent and
// records in the lockfile; a value already there is the user's and is kept.
struct OwnedKey {
  std::vector<std::string> path;  // member path from the top
  std::string text;               // the exact JSON text install writes
  std::string recorded;           // the name the lockfile records it under
  std::string consequence;        // what the user lives with while it is unset
};
// The attribution keys, then the instruction-files key, in the order install sets them.
const std::vector<OwnedKey>& AttributionKeys();
const std::vector<OwnedKey>& InstructionFilesKeys();

// The largest settings.json Claude Code reads; one byte more and it skips the
// whole file.
inline constexpr size_t kClaudeSettingsLimit = 2 * 1024 * 1024;

// `text` without a leading UTF-8 byte-order mark (hosts read past one).
std::string_view WithoutBOM(std::string_view text);

// The values in a Claude settings.json that keep Claude Code from running
// qiv's hooks there, each measured with the real CLI. A file over
// kClaudeSettingsLimit, or a wrong kind of value in the top-level settings
// (statusLine without a command, attribution.commit null, model null,
// permissions.allow a string, ...) makes it skip the whole file;
// disableAllHooks true runs no hook at all. A malformed hook entry (null,
// no inner "hooks" array, no "type", a matcher or statusMessage that is not a
// string, a timeout that is not a number above 0) drops only the hooks of its
// own event, so those count only under an event qiv wires. One error per
// finding, naming `file`, the key path and the fix. Text that is not JSON
// gives no findings beyond the size (the editor reports it).
std::vector<Error> CheckClaudeSettings(const std::string& file, std::string_view content);

// --- files ----------------------------------------------------------------------

struct FileText {
  std::string data;
  bool exists = false;
};
// The file's bytes; a missing file is empty and not existing, no error.
// Other failures: "wire: cannot read %s: %w".
Result<FileText> readFile(const std::string& path);
// Where a write through `path` lands, resolved the way the kernel walks it: a
// link's relative target is taken against the link's real folder, so a folder
// that is itself a link is followed, never folded away as text. A path that
// does not exist is returned as it is; a link to nothing, to a directory or
// round in a loop is an error.
Result<std::string> resolveLink(const std::string& path);
// Replaces the file at `path`'s final target in one step (links stay links):
// the target's folder is created 0700 if missing; an existing target keeps its
// permission bits, a new one gets 0600.
Error atomicWrite(const std::string& path, std::string_view data);

}  // namespace qiv::wire
