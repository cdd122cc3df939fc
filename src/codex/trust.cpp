/*
 * Reads and rewrites Codex's trust in hooks without Codex, and asks Codex what it trusts.
 * preToolUseHandlers and trustKey name each PreToolUse handler by its (group, handler) position,
 * as Codex keys its trust tables. editTrust edits config.toml line by line to drop or re-key those
 * tables. AskCodexTrust copies hooks.json and config.toml into a temporary CODEX_HOME, with the
 * trust keys pointed at the copy, asks `codex app-server` for hooks/list, and maps the keys back
 * to the real path.
 */
#include "codex/trust.h"

#include <algorithm>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "codex/codex_probe.h"
#include "wire/toml_block.h"
#include "wire/wire.h"

namespace qiv::codex {

std::vector<handlerPos> preToolUseHandlers(std::string_view text) {
  std::vector<handlerPos> out;
  auto doc = ParseJson(text);
  if (!doc.ok() || !doc->is_object()) return out;
  const Json* hooks = MemberObject(*doc, "hooks");
  const Json* pre = hooks ? MemberArray(*hooks, "PreToolUse") : nullptr;
  if (!pre) return out;
  for (size_t g = 0; g < pre->size(); g++) {
    // Non-object entries still hold their positions. A non-object group is skipped but keeps its
    // index, and a non-object handler is listed with an empty command, so later indices match the
    // file.
    const Json* inner = (*pre)[g].is_object() ? MemberArray((*pre)[g], "hooks") : nullptr;
    if (!inner) continue;
    for (size_t h = 0; h < inner->size(); h++) {
      std::string cmd = (*inner)[h].is_object() ? MemberString((*inner)[h], "command") : "";
      out.push_back({static_cast<int>(g), static_cast<int>(h), cmd, wire::ourCommand(cmd, " hook run ")});
    }
  }
  return out;
}

// ("/h/hooks.json", 1, 0) gives "/h/hooks.json:pre_tool_use:1:0".
std::string trustKey(const std::string& hooksFile, int group, int handler) {
  return Sprintf("%s:pre_tool_use:%d:%d", hooksFile, group, handler);
}

namespace {

// Puts a backslash before each quote and backslash: a"b becomes "a\"b".
std::string tomlBasicString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

trustEdit editTrust(std::string_view src, const std::set<std::string>& drop,
                    const std::map<std::string, std::string>& moves) {
  trustEdit out;
  std::vector<std::string_view> lines;
  // Each line keeps its own ending, so joining the kept lines reproduces untouched text byte for
  // byte.
  for (size_t pos = 0; pos < src.size();) {
    size_t nl = src.find('\n', pos);
    size_t end = nl == std::string_view::npos ? src.size() : nl + 1;
    lines.push_back(src.substr(pos, end - pos));
    pos = end;
  }
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size(); i++) {
    auto key = wire::tableKey(TrimSpace(lines[i]));
    // Only three-part keys [hooks.state."<key>"] are trust tables; the two-part [hooks.state]
    // opener passes through unchanged.
    bool trust = key && key->size() == 3 && (*key)[0] == "hooks" && (*key)[1] == "state";
    if (!trust || (!drop.count((*key)[2]) && !moves.count((*key)[2]))) {
      kept.emplace_back(lines[i]);
      continue;
    }
    const std::string& k = (*key)[2];
    size_t j = i + 1;
    // A table's body runs to the first blank line, comment or header. Any body line not starting
    // with trusted_hash refuses the whole edit and returns no text.
    for (; j < lines.size(); j++) {
      std::string_view l = TrimSpace(lines[j]);
      if (l.empty() || l[0] == '#' || l[0] == '[') break;
      if (!HasPrefix(l, "trusted_hash")) {
        out.refusal = "the trust table for " + k + " holds more than its trusted_hash";
        return out;
      }
    }
    out.changed = true;
    if (drop.count(k)) {
      // Dropping a table also drops one blank line before it, so removals leave no doubled gap.
      if (!kept.empty() && TrimSpace(kept.back()).empty()) kept.pop_back();
    } else {
      std::string_view raw = lines[i];
      // The new header keeps the old line's ending: \r\n, \n, or none at the end of the file.
      std::string ending = HasSuffix(raw, "\r\n") ? "\r\n" : (HasSuffix(raw, "\n") ? "\n" : "");
      kept.push_back("[hooks.state." + tomlBasicString(moves.at(k)) + "]" + ending);
      for (size_t b = i + 1; b < j; b++) kept.emplace_back(lines[b]);
    }
    // Jumps past the body just copied or dropped; the loop's i++ lands on the line that ended it.
    i = j - 1;
  }
  // Codex opens the trust with an empty [hooks.state] table; once no trust
  // table is left under it, it goes too.
  if (out.changed) {
    auto isState = [](std::string_view l, size_t parts) {
      auto key = wire::tableKey(TrimSpace(l));
      return key && key->size() == parts && (*key)[0] == "hooks" && (*key)[1] == "state";
    };
    bool children = false;
    for (const auto& l : kept) children = children || isState(l, 3);
    // Runs only when no three-part trust table is left anywhere, and looks at the first
    // [hooks.state] opener only.
    for (size_t i = 0; !children && i < kept.size(); i++) {
      if (!isState(kept[i], 2)) continue;
      size_t j = i + 1;
      while (j < kept.size() && TrimSpace(kept[j]).empty()) j++;
      // The opener goes only when the next non-blank line is another header or the file ends.
      if (j < kept.size() && TrimSpace(kept[j])[0] != '[') break;  // it holds keys: leave it
      kept.erase(kept.begin() + static_cast<long>(i));
      if (i > 0 && TrimSpace(kept[i - 1]).empty()) kept.erase(kept.begin() + static_cast<long>(i - 1));
      break;
    }
  }
  for (const auto& l : kept) out.text += l;
  return out;
}

namespace {

// Every `"<from>:` (a trust key naming the hooks file) written as `"<to>:`.
std::string renameKeys(std::string text, const std::string& from, const std::string& to) {
  std::string a = "\"" + from + ":", b = "\"" + to + ":";
  // Searching resumes after the replacement, so a `to` that contains `from` is not matched again.
  for (size_t at = text.find(a); at != std::string::npos; at = text.find(a, at + b.size()))
    text.replace(at, a.size(), b);
  return text;
}

}  // namespace

Result<HookTrust> AskCodexTrust(const std::string& hooksFile, const std::string& configFile, const TrustProbe& probe) {
  auto codex = probe.lookPath ? probe.lookPath("codex") : LookPath("codex");
  if (!codex.ok()) return Errorf("%w: %v", ErrCannotVerify(), codex.error());
  auto hooksText = ReadFileIfExists(hooksFile);
  if (!hooksText.ok()) return hooksText.error();
  // No hooks file means nothing to trust: an empty answer, not an error.
  if (!*hooksText) return HookTrust{};
  std::string hooks = std::move(**hooksText);
  auto c = ReadFileIfExists(configFile);
  if (!c.ok()) return c.error();
  std::string config = c->value_or("");

  auto dir = MakeTempDir(probe.tempParent, "qiv-doctor-");
  if (!dir.ok()) return dir.error();
  std::string home = JoinPath(*dir, ".codex");
  std::string copy = JoinPath(home, "hooks.json");
  std::string real = CleanPath(hooksFile);
  Error err = MkdirAll(home, 0700);
  if (!err) err = CreateExclusive(copy, hooks, 0600);
  // The copied config's trust keys are renamed from the real hooks path to the copy, so Codex
  // finds them for the copy.
  if (!err) err = CreateExclusive(JoinPath(home, "config.toml"), renameKeys(config, real, copy), 0600);
  Result<HookTrust> out = HookTrust{};
  if (err) {
    out = err;
  } else {
    auto rpc = probe.appServer ? probe.appServer(*codex, home)
                               : StartCodexRpc({*codex, "app-server"}, {"CODEX_HOME=" + home}, Duration::Seconds(20),
                                               probe.clientVersion);
    if (!rpc.ok()) {
      out = rpc.error();
    } else {
      // The temporary folder is the only working directory listed.
      auto listed = (*rpc)->Call("hooks/list", Json{{"cwds", Json::array({*dir})}});
      if (!listed.ok()) {
        out = listed.error();
      } else {
        std::vector<std::string> seen;
        const Json* data = MemberArray(*listed, "data");
        for (const Json& entry : data ? *data : Json::array()) {
          const Json* list = entry.is_object() ? MemberArray(entry, "hooks") : nullptr;
          for (const Json& h : list ? *list : Json::array()) {
            if (!h.is_object()) continue;
            std::string key = MemberString(h, "key");
            // An entry is kept when it has a key, comes from the copy and is a command handler
            // that wire::ourCommand accepts with " hook run ". A key already seen is skipped, so
            // each key is reported once.
            if (key.empty() || CleanPath(MemberString(h, "sourcePath")) != copy ||
                MemberString(h, "handlerType") != "command" ||
                !wire::ourCommand(MemberString(h, "command"), " hook run ") ||
                std::find(seen.begin(), seen.end(), key) != seen.end())
              continue;
            seen.push_back(key);
            // Keys under the copy's path come back under the real hooks path.
            if (HasPrefix(key, copy + ":")) key = real + key.substr(copy.size());
            out->hooks.push_back({key, MemberString(h, "trustStatus")});
          }
        }
      }
    }
  }
  // Removed once created, on the error paths too.
  RemoveAll(*dir);
  return out;
}

}  // namespace qiv::codex
