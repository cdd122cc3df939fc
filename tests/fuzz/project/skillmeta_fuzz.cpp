// Fuzzes the front-matter reader of SKILL.md. Beyond not crashing: every
// declared name is non-empty, neither starts nor ends with a quote, holds no
// comma, and reading the same text twice gives the same answer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "project/skillmeta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto a = qiv::project::skillmeta::ParseFrontMatter(text, "SKILL.md");
  auto b = qiv::project::skillmeta::ParseFrontMatter(text, "SKILL.md");
  if (a.ok() != b.ok() || (a.ok() && *a != *b)) std::abort();
  if (!a.ok()) return 0;
  for (const auto& n : *a) {
    auto edge = [](char c) { return c == '"' || c == '\''; };
    if (n.empty() || n.find(',') != std::string::npos || edge(n.front()) || edge(n.back())) {
      std::fprintf(stderr, "bad name %s\n", n.c_str());
      std::abort();
    }
  }
  return 0;
}
