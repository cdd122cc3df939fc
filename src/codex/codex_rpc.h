// A conversation with `codex app-server`: newline-delimited JSON-RPC over the
// child's standard input and output, under one deadline for the whole talk.
// Codex answers queued requests only while its input stays open, so this is
// an interactive child rather than a run with canned input.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/json.h"

namespace qiv::codex {

// One request-response exchange at a time with a JSON-RPC peer.
class CodexRpc {
 public:
  virtual ~CodexRpc() = default;
  // Sends `method` with `params` and returns the answer's `result`; an answer
  // with `error` is an error carrying its message. Notifications in between
  // are read and dropped.
  virtual Result<Json> Call(const std::string& method, const Json& params) = 0;
};

// Starts `argv` (argv[0] a full path) with `env` added to ours, and talks
// JSON-RPC with it until `timeout` has passed since the start. The initialize
// handshake is done before returning. The child and everything it started are
// killed when the object goes away.
Result<std::unique_ptr<CodexRpc>> StartCodexRpc(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& env, Duration timeout,
                                                const std::string& clientVersion);

}  // namespace qiv::codex
