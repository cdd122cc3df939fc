#include <string>

#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "cli/handlers.h"
#include "cli/usage.h"
#include "tracker/client.h"
#include "tracker/config.h"
#include "tracker/gh.h"
#include "tracker/track.h"

namespace qiv::cli {
namespace {

// What `track` works with: the folder it runs in and the way to gh.
struct TrackDeps {
  std::string dir;
  tracker::Runner& gh;
};

int track(const Args& args, const TrackDeps& deps, Io io) {
  auto req = tracker::ParseTrackArgs(args);
  if (!req.ok()) {
    Write(io.err, Sprintf("qiv track: %s\n\n%s", req.error().message(), TrackUsage()));
    return 2;
  }
  // Replies, gh's own words and the opt-in file are outside text: whatever
  // a step let through, no control character but the line break and the
  // tab reaches the terminal.
  auto fail = [&](const Error& e) {
    Write(io.err, StripControlKeepLines(Sprintf("qiv track: %v\n", e)));
    return 1;
  };
  auto root = tracker::FindRoot(deps.dir);
  if (!root.ok()) return fail(root.error());
  auto cfg = tracker::Load(*root);
  if (!cfg.ok()) return fail(cfg.error());
  tracker::Client client(deps.gh, *cfg);
  // No deadline for the whole run: each gh call has its own limit.
  std::string out, err;
  if (Error e = tracker::TrackOn(tracker::Context{}, client, *req, out, err)) return fail(e);
  Write(io.out, StripControlKeepLines(out));
  Write(io.err, StripControlKeepLines(err));
  return 0;
}

}  // namespace

int RunTrack(const Args& args, Io io) {
  auto wd = Getwd();
  if (!wd.ok()) {
    Write(io.err, Sprintf("qiv track: could not read the working directory (%v)\n", wd.error()));
    return 1;
  }
  tracker::GhExec gh;
  return track(args, TrackDeps{*wd, gh}, io);
}

}  // namespace qiv::cli
