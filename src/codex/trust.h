// Codex's trust in qiv's hooks, kept in config.toml as one table per hook
// keyed by the hook's position: [hooks.state."<hooks.json>:pre_tool_use:<group>:<handler>"].
// Taking our entries out of hooks.json leaves their trust tables dangling and
// moves the user's later hooks to new positions, under which Codex would no
// longer find their trust. So uninstall drops our tables and re-keys the
// user's to where their hooks now sit (the hash covers the hook itself, not
// where it is). The doctor asks Codex itself what it trusts.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "codex/codex_rpc.h"

namespace qiv::codex {

// One handler of hooks.PreToolUse: its position, command, and whether it is qiv's.
struct handlerPos {
  int group = 0, handler = 0;
  std::string command;
  bool ours = false;
};

// The handlers of hooks.PreToolUse in file order; nothing for text that is
// not a hooks file.
std::vector<handlerPos> preToolUseHandlers(std::string_view text);

// Codex's key for the handler at (group, handler) of `hooksFile`.
std::string trustKey(const std::string& hooksFile, int group, int handler);

struct trustEdit {
  std::string text;
  bool changed = false;
  std::string refusal;  // set: nothing may change, text is empty
};
// config.toml without the [hooks.state."<key>"] tables of `drop` and with
// those of `moves` (old key -> new key) re-keyed; an empty [hooks.state]
// opener left without trust tables goes too. A table holding anything but
// its trusted_hash is not ours to rewrite: a refusal.
trustEdit editTrust(std::string_view src, const std::set<std::string>& drop,
                    const std::map<std::string, std::string>& moves);

// How Codex trusts the program's hooks of one hooks.json.
struct HookTrust {
  struct Hook {
    std::string key;     // Codex's key for the entry
    std::string status;  // its trust status as Codex names it ("trusted", "untrusted", "modified", ...)
  };
  std::vector<Hook> hooks;  // the program's hooks Codex lists from the file
};

// How the trust probe reaches Codex; empty members use the machine.
struct TrustProbe {
  std::function<Result<std::string>(std::string_view)> lookPath;  // LookPath on $PATH
  // Starts `codex app-server` for a CODEX_HOME (StartCodexRpc).
  std::function<Result<std::unique_ptr<CodexRpc>>(const std::string& codex, const std::string& codexHome)> appServer;
  std::string tempParent;  // the system temp dir when empty
  std::string clientVersion;
};

// Asks Codex (`codex app-server`, hooks/list) how it trusts the program's
// hooks in `hooksFile`. Codex is given private copies of hooks.json and
// config.toml in a temporary CODEX_HOME — the trust keys renamed to the copy
// — so nothing it writes lands in the user's folder; the keys come back
// under the real path. Codex missing wraps ErrCannotVerify.
Result<HookTrust> AskCodexTrust(const std::string& hooksFile, const std::string& configFile,
                                const TrustProbe& probe = {});

}  // namespace qiv::codex
