#include <cstdlib>
#include <thread>

#include "account/switch.h"
#include "base/strfmt.h"
#include "cli/handlers.h"
#include "cli/usage.h"
#include "home/layout.h"

namespace qiv::cli {

int RunSwitch(const Args& args, Io io) {
  auto layout = home::Layout::Default();
  if (!layout.ok()) {
    Write(io.err, Sprintf("qiv switch: could not resolve the home directory (%v)\n", layout.error()));
    return 1;
  }
  account::SwitchEnv env;
  env.layout = *layout;
  env.os = account::HostOS();
  const char* configDir = std::getenv("CLAUDE_CONFIG_DIR");
  env.configDir = configDir ? configDir : "";
  env.now = Now();
  env.procs = account::RealProcessTable();
  const char* inside = std::getenv("CLAUDECODE");
  env.insideClaude = inside && *inside;
  env.in = io.in;
  env.sleep = [](Duration d) { std::this_thread::sleep_for(d.chrono()); };
  env.usage = kSwitchUsage;
  return account::RunSwitchIn(env, args, io.out, io.err);
}

}  // namespace qiv::cli
