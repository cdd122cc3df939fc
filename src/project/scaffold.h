// The project scaffold: the embedded templates `qiv init` writes into a
// repository, each created once and never overwritten, plus the one ignore
// line it may append to .gitignore.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qiv::project {

enum class Action { kCreated = 0, kKept = 1, kAppended = 2 };

// "created", "kept" or "appended".
std::string_view ActionText(Action a);

struct Outcome {
  std::string Path;  // output path, '/'-separated, relative to the root
  Action action;
  std::vector<std::string> Lines;  // for .gitignore: the lines it gained
};

// The lines .gitignore gains: session notes live in .ai/, and the copies
// `qiv env set` keeps of a .env file hold old secrets.
inline constexpr std::string_view kIgnoreEntry = "/.ai/";
inline constexpr std::string_view kBackupIgnoreEntry = "*.qiv-bak-*";

// The output paths of the templates, in byte order.
std::vector<std::string> TemplatePaths();

// The text of the template for an output path.
Result<std::string> Content(std::string_view outputPath);

// Writes every template that is missing under root (scripts/ executable,
// the rest 0644), then makes sure .gitignore ignores .ai and the .env
// backups (appending only the lines it lacks). The first failure
// stops the work; the outcomes reached so far come back with it.
Error Apply(const std::string& root, std::vector<Outcome>* outcomes);

}  // namespace qiv::project
