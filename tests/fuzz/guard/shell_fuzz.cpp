// Any bytes as a command line: the reader must never crash, hang or break
// its own invariants, with variables followed and nested commands walked the
// way the guards walk them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "guard/shell.h"
#include "guard/shell_internal.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void checkSegment(const qiv::guard::segment& s) {
  check(!s.toks.empty());
  check(s.idx <= s.toks.size());
  check(s.cmd.empty() || s.idx < s.toks.size());
  size_t last = 0;
  for (size_t h : s.holes) {
    check(h >= last && h <= s.toks.size());
    last = h;
  }
  std::vector<std::string> a = qiv::guard::args(s);
  check(a.size() == (s.idx < s.toks.size() ? s.toks.size() - s.idx - 1 : 0));
  for (size_t h : qiv::guard::argHoles(s)) check(h <= a.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qiv::guard;
  std::string_view line(reinterpret_cast<const char*>(data), size);

  scanResult r = scanLine(line);
  for (const segment& s : r.segs) {
    check(!s.toks.empty());
    check(qiv::TrimSpace(s.text).size() == s.text.size());
    // A substitution alone stands as an empty word in its place.
    for (size_t h : s.holes) check(h < s.toks.size() && s.toks[h].empty());
    for (size_t g : s.globs) check(g < s.toks.size());
  }

  varTable vars;
  std::vector<std::string> out;
  size_t visits = 0;
  bool balanced = walkSegments(line, [&](segment& s) {
    ++visits;
    checkSegment(s);
    recordVars(s, vars);
    for (const std::string& w : s.toks) {
      if (expandVars(w, vars, out)) {
        check(out.size() <= kMaxVarTexts);
        for (const std::string& t : out) check(t.size() <= kMaxVarTextBytes || out.size() == 1);
      } else {
        check(out.empty());
      }
    }
    for (const nested& n : nestedOf(s)) check(n.isArgv ? !n.argv.empty() : true);
    std::vector<std::string> a = args(s);
    if (std::optional<std::string> code = interpreterCode(s.cmd, a)) check(stringLiterals(*code).size() <= 64);
    readsStdin(s.cmd, a);
    if (s.tooAmbiguous) check(!s.balanced);
    return true;
  });
  check(balanced == r.balanced);
  check(vars.spent <= kVarWorkBudget);

  // A few operators only: reading every body to the end would make this
  // harness, not the reader, quadratic.
  size_t ops = 0;
  for (size_t i = line.find("<<"); i != std::string_view::npos && ops < 16; i = line.find("<<", i + 1), ++ops) {
    if (std::optional<heredoc> h = parseHeredocOp(line, i)) {
      check(!h->delim.empty());
      check(heredocBodyEnd(line, i + 2, *h) <= line.size());
    }
  }
  return 0;
}
