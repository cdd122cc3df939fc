// qiv hook run <surface> <unit>: the guard every host runs before a tool call.
#include <cstdio>
#include <exception>
#include <string>

#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "cli/handlers.h"
#include "cli/usage.h"
#include "guard/hookio.h"

namespace qiv::cli {

int RunHook(const Args& args, Io io) {
  if (args.empty()) {
    Write(io.err, kHookUsage);
    return 2;
  }
  if (args[0] != "run") {
    Write(io.err, Sprintf("qiv hook: no such subcommand %q\n\n%s", Capped(args[0], 200), kHookUsage));
    return 2;
  }
  if (args.size() != 3) {
    Write(io.err, Sprintf("qiv hook run: needs exactly 2 arguments <surface> <unit>, got %d\n\n%s",
                          static_cast<int>(args.size()) - 1, kHookUsage));
    return 2;
  }
  Result<SurfaceKind> surface = guard::ParseSurface(args[1]);
  if (!surface.ok()) {
    Write(io.err, Sprintf("qiv hook: %v\n\n%s", surface.error(), kHookUsage));
    return 2;
  }
  Result<guard::Unit> unit = guard::ParseUnit(args[2]);
  if (!unit.ok()) {
    Write(io.err, Sprintf("qiv hook: %v\n\n%s", unit.error(), kHookUsage));
    return 2;
  }
  guard::Payload payload = guard::readPayload(fileno(io.in), guard::kStdinReadTimeout);
  if (payload.tooLarge) {
    // Nothing of it was kept: let the call through, saying why.
    guard::Output out = guard::render(*surface, guard::Decision{}, Sprintf("cannot read the payload: %v", payload.err));
    Write(io.out, out.Stdout);
    std::fflush(io.out);
    Write(io.err, out.Stderr);
    return out.Code;
  }
  if (payload.err) {
    Write(io.err, Sprintf("qiv hook: reading stdin failed: %v\n", payload.err));
    std::fflush(io.err);
  }
  Result<std::string> wd = Getwd();
  std::string fallback = wd.ok() && !wd->empty() ? *wd : ".";
  guard::Output out;
  try {
    out = guard::Run(*surface, *unit, payload.data, fallback);
  } catch (const std::exception& e) {
    // Only running out of memory on an enormous payload can get here; like
    // every other trouble of the guard's own, it lets the call through.
    out = guard::render(*surface, guard::Decision{}, Sprintf("the guard could not finish: %s", e.what()));
  }
  Write(io.out, out.Stdout);
  std::fflush(io.out);
  Write(io.err, out.Stderr);
  return out.Code;
}

}  // namespace qiv::cli
