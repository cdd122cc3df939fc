// The command table and the front door: dispatch, help, version, and the
// exit-status convention (0 done, 1 failed or refused, 2 malformed call).
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/buildinfo.h"
#include "base/error.h"

namespace qiv::cli {

// The three streams a command works with.
struct Io {
  std::FILE* in;
  std::FILE* out;
  std::FILE* err;
};

using Args = std::vector<std::string>;
// A command handler: the arguments after the command name and the streams;
// returns the exit status.
using Handler = int (*)(const Args& args, Io io);

struct Command {
  std::string_view name;
  std::string_view args;     // synopsis in the overview; may be empty
  std::string_view summary;  // one line in the overview
  std::string_view (*usage)();
  Handler run;
};

// The fourteen commands, in overview order.
std::span<const Command> Commands();
// The folder a `-C <dir>` names, as docs and init take it: relative to wd
// when not absolute, cleaned; an error when it cannot be looked at or is not
// a directory ("-C %s is not a directory").
Result<std::string> DirFlag(const std::string& wd, const std::string& typed);
// "qiv <name>" plus " <args>" when the command has a synopsis.
std::string Invocation(const Command& c);
// The overview: header, one aligned line per command, footer.
std::string BuildUsage();
// Which build is running: the release tag, else the revision (12 characters,
// with the uncommitted-changes mark), else a plain statement that it is unknown.
std::string BuildVersion(const buildinfo::BuildInfo& info);
std::string BuildVersion();
// The short form of BuildVersion: its first word without one leading "v".
std::string PromptVersion(std::string_view buildVersion);
std::string PromptVersion();

// The dispatcher: returns the process exit status.
int Run(const Args& args, Io io);

// Writes text to a stream as it stands.
void Write(std::FILE* f, std::string_view text);
// The working folder for a command that resolves paths from it; when it
// cannot be read, says "qiv <name>: could not resolve the current directory
// (<reason>)" on standard error and returns nothing (the command exits 1).
std::optional<std::string> WorkingDir(std::string_view name, Io io);

}  // namespace qiv::cli
