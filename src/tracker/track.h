// `track`: reading a call's subcommand and arguments, and running it on the
// tracker the repository opts into.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "tracker/client.h"

namespace qiv::tracker {

// One well-formed call.
struct TrackRequest {
  std::string sub;     // next, idea, add, status or check
  std::string title;   // idea: as typed, untrimmed
  int64_t number = 0;  // add, status
  std::string state;   // status
};

// An issue number: an optional "#" and a decimal integer (an optional sign
// allowed) greater than 0. Returns 0 for anything else.
int64_t IssueNumber(const std::string& text);

// Reads the arguments after `track`; the error is the usage message.
Result<TrackRequest> ParseTrackArgs(const std::vector<std::string>& args);

// Runs the request on the client's tracker. Results go to `out`, notes to
// `err`; nothing is written when the error is set.
Error TrackOn(const Context& ctx, Client& client, const TrackRequest& req, std::string& out, std::string& err);

// One Format line per candidate; nothing for none.
std::string PrintNext(const std::vector<Candidate>& candidates);

}  // namespace qiv::tracker
