// `qiv switch` on the command side: parsing, the --kill prompt and the
// printing of what account::Switch reports.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "account/switch.h"
#include "cli/command.h"

namespace qiv::cli {

// Parses, runs and prints with the machine in env. The --kill prompt reads
// `in` and writes `out` unless env brings its own confirm.
int RunSwitchIn(account::SwitchEnv env, const Args& args, Io io);

// Lists the processes, asks, and reads one answer: only "y" or "yes" accept.
bool ConfirmKill(const std::vector<account::Session>& procs, std::FILE* in, std::FILE* out);
// The "claude --resume" lines for the ended sessions (nothing when none).
std::string ResumeText(const std::vector<account::Session>& ended);
// A folder in single quotes for a POSIX shell; one holding control
// characters as "$(printf '...')" with octal escapes, so none is printed.
std::string ShellQuote(std::string_view s);

}  // namespace qiv::cli
