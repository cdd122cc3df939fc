/*
 * Builds a status line for the Claude or Antigravity surface from the payload read whole from
 * stdin, and prints it. It takes exactly one argument, the surface; an unknown or other surface
 * exits 2. The options carry the home folder, the time, the git runner, colour unless NO_COLOR
 * disables it, and, for Claude only, a lookup of the active account. A build error is reported,
 * but the text is still printed.
 */
#include <cerrno>
#include <cstdlib>

#include "account/vault.h"
#include "base/files.h"
#include "base/strfmt.h"
#include "base/surface.h"
#include "base/text.h"
#include "cli/handlers.h"
#include "cli/usage.h"
#include "home/layout.h"
#include "statusline/statusline.h"

namespace qiv::cli {

int RunStatusline(const Args& args, Io io) {
  if (args.size() != 1) {
    Write(io.err,
          Sprintf("qiv statusline: needs exactly 1 argument <surface>, got %d\n\n%s", args.size(), kStatuslineUsage));
    return 2;
  }
  std::optional<SurfaceKind> surface = ParseSurface(args[0]);
  bool claude = surface == SurfaceKind::kClaude;
  if (!claude && surface != SurfaceKind::kAntigravity) {
    Write(io.err, Sprintf("qiv statusline: surface %q has no command-driven status line\n\n%s", Capped(args[0]),
                          kStatuslineUsage));
    return 2;
  }

  std::string payload;
  char buf[65536];
  while (true) {
    size_t n = std::fread(buf, 1, sizeof buf, io.in);
    payload.append(buf, n);
    // A short read ends the loop, whether at end of input or on error; ferror below tells the two
    // apart.
    if (n < sizeof buf) break;
  }
  if (std::ferror(io.in)) {
    Write(io.err, Sprintf("qiv statusline: read stdin: %v\n", Error::Errno(ErrnoText(errno), errno)));
    return 1;
  }

  statusline::Options opts;
  if (auto home = UserHomeDir(); home.ok()) {
    opts.Home = *home;
  } else {
    Write(io.err, Sprintf("qiv statusline: cannot resolve the home directory, paths will be printed in full: %v\n",
                          home.error()));
  }
  opts.Now = Now();
  opts.Git = statusline::RealGit;
  opts.Colour = !statusline::NoColour(std::getenv("NO_COLOR"));
  const char* configDir = std::getenv("CLAUDE_CONFIG_DIR");
  // The account lookup is set only for Claude, with a known home and CLAUDE_CONFIG_DIR unset or
  // empty.
  if (claude && !opts.Home.empty() && !(configDir && *configDir)) {
    home::Layout layout = home::Layout::New(opts.Home);
    opts.Account = [layout]() { return account::ActiveAccount(layout); };
  }

  statusline::Built b = claude ? statusline::Claude(payload, opts) : statusline::Antigravity(payload, opts);
  if (b.err) Write(io.err, Sprintf("qiv statusline: %v\n", b.err));

  errno = 0;
  Write(io.out, b.text);
  if (std::fflush(io.out) != 0 || std::ferror(io.out)) {
    int e = errno;
    // A closed pipe on stdout, as when the reader exits early, is not treated as a failure.
    if (e != EPIPE) {
      Write(io.err, Sprintf("qiv statusline: write stdout: %v\n", Error::Errno(ErrnoText(e), e)));
      return 1;
    }
  }
  return 0;
}

}  // namespace qiv::cli
