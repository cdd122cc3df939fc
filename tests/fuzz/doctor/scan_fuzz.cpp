// Fuzzes the doctor's reader of host configuration files. Beyond not
// crashing: every marker found names the program's launcher and sits at a
// path that ends in ".command" (or is "command" at the top), and the
// markers of text that is not JSON are none.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "doctor/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qiv::doctor::ParsedConfig pc = qiv::doctor::ScanText("settings.json", text);
  if (pc.err && !pc.markers.empty()) {
    std::fprintf(stderr, "markers found in text that is not JSON\n");
    std::abort();
  }
  for (const auto& m : pc.markers) {
    std::string_view at = m.at;
    bool tail = at == "command" || (at.size() > 8 && at.substr(at.size() - 8) == ".command");
    std::string bin = m.bin;
    while (bin.size() > 1 && bin.back() == '/') bin.pop_back();
    std::string last = bin.substr(bin.rfind('/') == std::string::npos ? 0 : bin.rfind('/') + 1);
    if (!tail || (m.verb != "hook run" && m.verb != "statusline") || (last != "qiv" && last != "qiv.exe")) {
      std::fprintf(stderr, "odd marker at %s\n", m.at.c_str());
      std::abort();
    }
    (void)qiv::doctor::branchMatches(m.at, "hooks.PreToolUse");
  }
  (void)qiv::doctor::readMarker(text);
  return 0;
}
