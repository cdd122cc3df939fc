// The JSON editor rewrites users' host configuration files: whatever they
// hold, it must not crash, must refuse what is not strict JSON, and whatever
// it returns must be valid JSON that a second identical edit leaves alone.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/jsonscan.h"
#include "wire/jsonedit.h"
#include "wire/jsonedit_internal.h"
#include "wire/wire.h"

using namespace qiv;
using namespace qiv::wire;

namespace {

bool mine(std::string_view raw) { return raw.find("qiv hook run") != std::string_view::npos; }

void mustBeJSON(const std::string& text) {
  if (jsonscan::Validate(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string doc(reinterpret_cast<const char*>(data), size);
  bool valid = !jsonscan::Validate(doc);
  (void)indentUnit(doc);
  // The settings check reads the same files; a finding per fault, never a crash.
  (void)CheckClaudeSettings("/h/.claude/settings.json", doc);

  OrderedJson hook = OrderedJson::object();
  hook["type"] = "command";
  hook["command"] = "/h/.local/bin/qiv hook run claude secret";
  OrderedJson entry = OrderedJson::object();
  entry["matcher"] = "Bash";
  entry["hooks"] = OrderedJson::array({hook});
  const std::vector<OrderedJson> values = {entry, entry};
  const std::vector<std::string> path = {"hooks", "PreToolUse"};

  auto ensured = ensureArray(doc, path, mine, values);
  if (ensured.ok()) {
    if (!valid) std::abort();
    mustBeJSON(*ensured);
    auto again = ensureArray(*ensured, path, mine, values);
    if (!again.ok() || *again != *ensured) std::abort();
    auto back = stripArray(*ensured, path, mine);
    if (!back.ok()) std::abort();
    mustBeJSON(*back);
  }
  auto stripped = stripArray(doc, path, mine);
  if (stripped.ok()) {
    if (!valid) std::abort();
    mustBeJSON(*stripped);
  }

  OrderedJson status = OrderedJson::object();
  status["command"] = "/h/.local/bin/qiv hook run";
  auto member = ensureMember(doc, "statusLine", status, mine);
  if (member.ok()) {
    if (!valid) std::abort();
    mustBeJSON(member->text);
    auto again = ensureMember(member->text, "statusLine", status, mine);
    if (!again.ok()) std::abort();
    if (member->changed && again->text != member->text) std::abort();
  }
  auto strippedMember = stripMember(doc, "statusLine", mine);
  if (strippedMember.ok()) mustBeJSON(*strippedMember);

  const std::vector<std::string> nested = {"attribution", "commit"};
  auto lookup = lookupNestedMember(doc, nested);
  auto added = ensureNestedMember(doc, nested, "");
  if (added.ok()) {
    if (!valid || !lookup.ok()) std::abort();
    mustBeJSON(added->text);
    auto found = lookupNestedMember(added->text, nested);
    if (!found.ok() || !found->has_value()) std::abort();
    if (added->changed) {
      auto gone = stripNestedMember(added->text, nested);
      if (!gone.ok() || !gone->changed) std::abort();
      mustBeJSON(gone->text);
    }
  }
  auto removed = stripNestedMember(doc, nested);
  if (removed.ok()) mustBeJSON(removed->text);
  return 0;
}
