// Pieces of prompt_block.cpp kept out of its public header: the file uses them and
// its tests call them directly.
#pragma once

#include "wire/prompt_block.h"

namespace qiv::wire {

Result<std::optional<promptBlock>> findPromptBlock(std::string_view src);
// The whole block for this prompt text and version; a line feed is added to
// a body that does not end with one.
std::string promptBlockBytes(std::string_view prompt, std::string_view version);
// The text without the block; when nothing follows it, the one line feed
// ending the text before it goes too, so install-then-uninstall restores
// the original bytes.
std::string removePromptBlock(std::string_view src, const promptBlock& b);

}  // namespace qiv::wire
