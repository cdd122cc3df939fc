// The versioned block of global instructions in a host's prompt file:
//
//   <!-- qiv:prompt v<version> sha256=<digest of the body> -->
//   <body>
//   <!-- /qiv:prompt -->
//
// The digest tells our block from one the user has edited: an edited block
// is theirs and is neither refreshed nor removed. Every byte outside the
// block is kept as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "home/layout.h"
#include "wire/blocks.h"

namespace qiv::wire {

// What doctor reads.
struct PromptBlock {
  std::string Version;
  std::string Body;
  bool Edited = false;
};

// The block in `src`, if any. A malformed block (two blocks, a close without
// an open, an open never closed, an opening marker of another shape) is an
// error naming the line.
Result<std::optional<PromptBlock>> FindPromptBlock(std::string_view src);

// --- helpers shared with the wiring and doctor ------------------------------

struct promptBlock {
  size_t open = 0, close = 0;  // line indexes of the markers, from 0
  size_t begin = 0, end = 0;   // byte range from the opening line to after the closing line
  std::string version, sum, body;
  bool edited = false;
};

// The skip reason for a block edited by hand.
inline constexpr std::string_view kPromptEditedReason =
    "the base prompt block has been edited by hand — left alone (remove the block to let qiv write it again)";

// The prompt step for one surface (nothing when its Prompt is empty):
// install adds or refreshes the block, uninstall removes it. A file that
// would be left empty is deleted, unless it is a link, which is emptied.
Error PromptStep(const BlockIO& io, const home::Surface& s, std::string_view prompt, std::string_view version,
                 bool install, BlockOutcome& out);

}  // namespace qiv::wire
