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

// The "claude --resume" lines for the ended sessions (nothing when none).
std::string ResumeText(const std::vector<account::Session>& ended);

}  // namespace qiv::cli
