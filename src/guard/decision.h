// A guard's answer for one tool call.
#pragma once

#include <string>
#include <vector>

namespace qiv::guard {

// The empty decision lets the call through.
struct Decision {
  bool Block = false;
  std::string Reason;                // shown to the agent on a denial
  std::vector<std::string> Matched;  // what caused the denial (not printed)
};

}  // namespace qiv::guard
