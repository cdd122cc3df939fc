// The tracker's readers of outside text: the opt-in lines of CLAUDE.local.md
// and every JSON reply of gh. None may crash, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tracker/config.h"
#include "tracker/rank.h"
#include "tracker/replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& line : qiv::tracker::TrackerLinesOf(text)) (void)qiv::tracker::ParseLine(line, "CLAUDE.local.md");
  (void)qiv::tracker::DecodeProject(text);
  auto items = qiv::tracker::DecodeItemList(text);
  auto issues = qiv::tracker::DecodeIssues(text);
  if (issues.ok()) (void)qiv::tracker::NextFromIssues(*issues, 5);
  if (items.ok()) (void)qiv::tracker::NextFromProject(items->items, {}, "acme/widgets", 5);
  (void)qiv::tracker::DecodeFields(text);
  (void)qiv::tracker::DecodeNameWithOwner(text);
  (void)qiv::tracker::DecodeLabelNames(text);
  (void)qiv::tracker::DecodeState(text);
  (void)qiv::tracker::DecodeId(text);
  return 0;
}
