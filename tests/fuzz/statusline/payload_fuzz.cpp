// Any session payload yields a two-line status line and never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "statusline/statusline.h"

using namespace qiv;

// Runs the payload bytes through both the Claude and Antigravity builders, with fixed home, clock,
// git and account stubs so only the payload varies, and aborts unless each result holds exactly
// two newlines and ends with one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string payload(reinterpret_cast<const char*>(data), size);
  statusline::Options opts;
  opts.Home = "/home/u";
  opts.Now = FromUnixSeconds(1700000000);
  opts.Git = [](const std::string&) { return statusline::GitInfo{"main", true}; };
  opts.Account = [] { return std::string("work"); };
  for (auto* build : {&statusline::Claude, &statusline::Antigravity}) {
    statusline::Built b = build(payload, opts);
    size_t lines = 0;
    for (char c : b.text) lines += c == '\n';
    // The count is tested first, so back() is reached only when the text already holds two
    // newlines and cannot be empty.
    if (lines != 2 || b.text.back() != '\n') std::abort();
  }
  return 0;
}
