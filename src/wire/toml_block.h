// The fenced block in Codex's config.toml that turns on Codex's built-in
// status line:
//
//   # >>> qiv statusline — managed by qiv, remove it with `qiv uninstall`
//   [tui]
//   status_line = ["model-with-reasoning", ...]
//   # <<< qiv statusline
//
// The fences are comments, so the file stays plain TOML. The user's own tui
// settings always win. Every text we are about to write is checked with a
// real TOML parser first: a config.toml that Codex cannot load is never
// written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "home/layout.h"
#include "wire/blocks.h"

namespace qiv::wire {

// The four lines of our block, each ending with a line feed.
std::string codexStatusBlock();

// Byte range [first, second) of the first fence, from the start of its
// opening line to after its closing line's line feed; none without an
// opening. An opening without a closing is an error.
Result<std::optional<std::pair<size_t, size_t>>> fenceRange(std::string_view src);
// The text without any of our fenced blocks (and the one line feed that
// separated each from the text before it).
Result<std::string> stripTomlBlock(std::string_view src);
// The key of a table header line ("[a.\"b c\"]" -> {a, b c}); none when the
// line is not a header.
std::optional<std::vector<std::string>> tableKey(std::string_view line);
// Why our block must not be added to `src` (already stripped of our blocks):
// the user defines tui in any TOML form, sets status_line anywhere, or the
// text is not TOML at all. Empty when the block may be added.
std::string foreignTui(std::string_view src);

struct TidyResult {
  std::string text;  // the text with every foreign line moved out of our fences
  bool changed = false;
  std::string refusal;  // non-empty: nothing can be moved safely, text is src
};
// Codex's own config writers put new tables inside our fence when it is the
// last thing in the file. This moves every line that is not ours out of each
// fence, byte for byte: lines before our [tui] go in front of the fence,
// tables after it go behind the fence. Keys that would land in our [tui]
// table cannot move without changing their meaning, so the text is then
// left as it is with a refusal. A move is kept only when the TOML read from
// the result equals the TOML read from `src`.
TidyResult tidyTomlBlock(std::string_view src);

// Where the status line of a Codex config.toml comes from, read the way the
// status-line step reads it (the doctor asks this, so both agree).
struct CodexStatusLine {
  enum Kind { kNone, kOurs, kUsers } kind = kNone;
  std::string why;  // kUsers: why install leaves the file's tui alone
};
// An opening fence without its closing is an error.
Result<CodexStatusLine> FindCodexStatusLine(std::string_view src);
// The status_line line qiv's block sets, without its line feed.
std::string codexStatusLineSetting();

// The Codex status-line step (for the surface "codex", its config.toml):
// install adds or refreshes our block, uninstall removes it. After a write
// on install, io.Verify (when set) checks the file; a failed check puts the
// file back from the backup and becomes a skip.
Error CodexStatusStep(const BlockIO& io, const home::Surface& s, bool install, BlockOutcome& out);

// Restores the fences' invariant after Codex wrote config.toml itself: moves
// foreign lines out of our block (tidyTomlBlock), saving and writing only
// when something moved. A refusal becomes a skip.
Error TidyCodexConfig(const BlockIO& io, const std::string& path, BlockOutcome& out);

}  // namespace qiv::wire
