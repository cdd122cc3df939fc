#include "install/uninstall.h"
#include "base/files.h"
#include "base/strfmt.h"
#include "cli/handlers.h"
#include "cli/usage.h"
#include "home/claudedirs.h"
#include "home/layout.h"
#include "install/install.h"

namespace qiv::cli {
namespace {

// One line from the user, without its line break; nothing at end of input.
std::optional<std::string> readLine(std::FILE* in) {
  std::string line;
  int c;
  bool any = false;
  while ((c = std::fgetc(in)) != EOF) {
    any = true;
    if (c == '\n') return line;
    line += static_cast<char>(c);
  }
  if (!any) return std::nullopt;
  return line;
}

int uninstallOn(const home::Layout& layout, bool assumeYes, const install::UninstallEnv& env, Io io) {
  // As root on a user's home, uninstall acts as that user too: the files it
  // writes back (host files without qiv's entries, restored backups) stay theirs.
  if (auto owner = install::ActAsHomeOwner(layout.Home()); !owner.ok()) {
    Write(io.err, Sprintf("qiv uninstall: %v\n", owner.error()));
    return 1;
  }
  if (!assumeYes) {
    auto recorded = claudedirs::recordedClaudeDirs(layout);
    install::UninstallPlan plan = install::PlanUninstall(recorded.ok() ? recorded->layout : layout);
    if (!plan.empty()) {
      Write(io.out, install::UninstallPlanText(plan));
      Write(io.out, install::ConfirmQuestion());
      std::fflush(io.out);
      auto line = readLine(io.in);
      Write(io.out, "\n");
      if (!line || !install::ConfirmAnswer(*line)) {
        Write(io.out, "canceled — nothing touched.\n");
        return 1;
      }
    }
  }
  install::UninstallResult result;
  Error err = install::UninstallAll(layout, env, &result);
  Write(io.out, install::UninstallResultText(result, static_cast<bool>(err)));
  if (err) {
    Write(io.err, Sprintf("qiv uninstall: %v\n", err));
    return 1;
  }
  return 0;
}

}  // namespace

int RunUninstall(const Args& args, Io io) {
  bool assumeYes = false;
  for (const auto& a : args) {
    if (a != "--yes" && a != "-y") {
      Write(io.err, Sprintf("qiv uninstall: unknown argument %q\n\n%s", a, kUninstallUsage));
      return 2;
    }
    assumeYes = true;
  }
  auto layout = home::Layout::Default();
  if (!layout.ok()) {
    Write(io.err, Sprintf("qiv uninstall: cannot resolve the home directory: %v\n", layout.error()));
    return 1;
  }
  install::UninstallEnv env;
  env.now = Now();
  return uninstallOn(*layout, assumeYes, env, io);
}

}  // namespace qiv::cli
