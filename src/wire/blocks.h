// What the marker-delimited block steps (the prompt block in CLAUDE.md and
// AGENTS.md, the status-line block in Codex's config.toml) need from the
// wiring that runs them, and what they report back. Nothing here prints.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "home/backup.h"
#include "home/skipnote.h"

namespace qiv::wire {

struct BlockOutcome {
  std::vector<std::string> Written;  // files written or deleted, in order
  std::vector<SkipNote> Skipped;     // left alone on purpose, with the reason shown to the user
};

struct BlockIO {
  // Required: every file is saved here right before its first change.
  backup::Session* Backup = nullptr;
  // Required: replaces a file's bytes in one step at its real target, links
  // staying links (the wiring's atomic write).
  std::function<Error(const std::string& path, std::string_view data)> Write;
  // Optional, install only: checks a written host config (the Codex probe).
  std::function<Error(const std::string& surface, const std::string& file)> Verify;
};

// One line of a block file: bytes [begin, end), end past its line feed if any.
struct line {
  size_t begin, end;
};

// The lines of s split after each line feed, each keeping its terminator.
std::vector<line> splitLines(std::string_view s);

}  // namespace qiv::wire
