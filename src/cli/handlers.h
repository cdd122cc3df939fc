// One handler per command; each lives in its own file beside this one.
#pragma once

#include "cli/command.h"

namespace qiv::cli {

int RunVersion(const Args& args, Io io);
int RunHook(const Args& args, Io io);
int RunStatusline(const Args& args, Io io);
int RunInstall(const Args& args, Io io);
int RunUpdate(const Args& args, Io io);
int RunDoctor(const Args& args, Io io);
int RunUninstall(const Args& args, Io io);
int RunDiagram(const Args& args, Io io);
int RunSkills(const Args& args, Io io);
int RunInit(const Args& args, Io io);
int RunDocs(const Args& args, Io io);
int RunEnv(const Args& args, Io io);
int RunTrack(const Args& args, Io io);
int RunSwitch(const Args& args, Io io);

}  // namespace qiv::cli
