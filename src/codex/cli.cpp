/*
 * Drives the codex binary during install: it finds codex, runs it with CODEX_HOME set to the
 * config file's folder, and uses it to turn on a feature flag and to mark qiv's hooks as trusted.
 * Both operations back up the config file through the backup session before any write. They report
 * a refusal as text in their outcome rather than as an error, so a missing or failing codex does
 * not stop the caller. Hook trust goes over an app-server RPC in three steps: list, write, then
 * list again to confirm.
 */
#include "codex/cli.h"

#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "wire/wire.h"

namespace qiv::codex {
namespace {

// The advice every trust refusal ends with.
constexpr std::string_view kTrustAdvice =
    "Codex runs only trusted hooks, so until they are trusted the guard does nothing there: open Codex, type "
    "/hooks and trust each qiv entry";

// The child's output is compacted, and when nothing is left the error message is used instead, so
// a silent failure still explains itself.
std::string childText(const std::string& output, const Error& err) {
  std::string c = Compact(output);
  return c.empty() ? err.message() : c;
}

}  // namespace

// The first line whose first field equals name decides the result; lines with fewer than two
// fields are skipped. A match is known, and it counts as on only when its last field is exactly
// "true". No match returns a default FeatureState.
FeatureState ParseCodexFeatureState(std::string_view output, std::string_view name) {
  for (std::string_view line : Split(output, "\n")) {
    auto f = Fields(line);
    if (f.size() < 2 || f[0] != name) continue;
    return FeatureState{f.back() == "true", true};
  }
  return {};
}

namespace {

// A lookPath injected through cli replaces the PATH search, and an injected run likewise replaces
// RunProcess below.
Result<std::string> findCodex(const CodexCli& cli) { return cli.lookPath ? cli.lookPath("codex") : LookPath("codex"); }

}  // namespace

Result<std::string> RunCodex(const CodexCli& cli, const std::string& codex, const std::string& configFile,
                             const std::vector<std::string>& args) {
  // The config file's folder becomes CODEX_HOME and is created with mode 0700 first, so codex acts
  // on that config.
  std::string codexHome = DirName(configFile);
  if (Error e = MkdirAll(codexHome, 0700)) return e;
  RunSpec spec;
  spec.argv = {codex};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = {"CODEX_HOME=" + codexHome};
  spec.timeout = cli.timeout;
  RunResult r = cli.run ? cli.run(spec) : RunProcess(spec);
  // stdout and stderr are joined. On a timeout the message names the arguments and cli.timeout,
  // and the compacted output is appended when there is any.
  std::string output = r.out + r.err;
  if (r.timedOut) {
    std::string msg = Sprintf("`codex %s` did not finish within %v", Join(args, " "), cli.timeout);
    std::string c = Compact(output);
    return Error(c.empty() ? msg : msg + ": " + c);
  }
  // A failed run that carries no error of its own falls back to "codex failed", unless it produced
  // output.
  if (!r.ok()) return Error(childText(output, r.error ? r.error : Error("codex failed")));
  return output;
}

// The steps run in order: list the flags, stop when the flag is unknown or already on, read the
// config, back it up, enable, then read it again. The config path is returned only when the file's
// content changed, so an enable that leaves the file identical returns an empty outcome.
FeatureOutcome EnableCodexFeature(const CodexCli& cli, backup::Session& session, const std::string& configFile,
                                  const std::string& name) {
  auto codex = findCodex(cli);
  if (!codex.ok()) return {"", "codex is not on this machine, so the `" + name + "` feature flag was left alone"};
  auto listed = RunCodex(cli, *codex, configFile, {"features", "list"});
  if (!listed.ok())
    return {"", "cannot read the codex feature flags, so `" + name + "` was left alone: " + listed.error().message()};
  FeatureState st = ParseCodexFeatureState(*listed, name);
  if (!st.known)
    return {"", "this codex build has no feature called `" + name +
                    "`, so nothing was written — it was renamed or dropped, and qiv needs updating"};
  if (st.on) return {};
  auto readConfig = [&]() -> Result<std::string> {
    auto t = ReadFileIfExists(configFile);
    // A missing file reads as empty text, so an enable that creates the file counts as a change.
    if (t.ok()) return t->value_or("");
    return Errorf("cannot read %s, so the feature flag was left alone: %w", configFile, t.error());
  };
  auto before = readConfig();
  if (!before.ok()) return {"", before.error().message()};
  backup::SaveResult saved = session.Save(configFile);
  if (saved.err)
    return {"", "cannot back up " + configFile + ", so `" + name + "` was left alone: " + saved.err.message()};
  auto enabled = RunCodex(cli, *codex, configFile, {"features", "enable", name});
  if (!enabled.ok())
    return {"",
            "`codex features enable " + name + "` failed, so the flag was left alone: " + enabled.error().message()};
  auto after = readConfig();
  if (!after.ok()) return {"", after.error().message()};
  if (*after != *before) return {configFile, ""};
  return {};
}

TrustOutcome TrustCodexHooks(const CodexCli& cli, backup::Session& session, const std::string& hooksFile,
                             const std::string& configFile, const std::string& home) {
  // refuse appends the path, the reason and the shared advice to out.skipped and returns a copy of
  // out as it stands, including any trusted keys already recorded.
  TrustOutcome out;
  auto refuse = [&](const std::string& path, const std::string& why) {
    out.skipped.push_back({path, why + " — " + std::string(kTrustAdvice)});
    return out;
  };
  auto codex = findCodex(cli);
  if (!codex.ok()) return refuse(hooksFile, "codex is not on this machine, so qiv's hooks were not marked trusted");
  std::string codexHome = DirName(configFile);
  if (Error e = MkdirAll(codexHome, 0700))
    return refuse(hooksFile, "cannot create " + codexHome + ", so qiv's hooks were not marked trusted: " + e.message());
  auto rpc = cli.appServer
                 ? cli.appServer(*codex, codexHome, cli.timeout)
                 : StartCodexRpc({*codex, "app-server"}, {"CODEX_HOME=" + codexHome}, cli.timeout, cli.clientVersion);
  std::string cannotAsk = "cannot ask codex which hooks it trusts, so qiv's hooks were not marked trusted: ";
  if (!rpc.ok()) return refuse(hooksFile, cannotAsk + rpc.error().message());

  // The program's own hooks in our hooks.json, by key, with their status.
  std::string wantPath = CleanPath(hooksFile);
  // A hook matches our file by cleaned path or, when our path resolves, by resolved path, which
  // catches entries that reach it through a symlink. If resolving our own path fails, only the
  // cleaned comparison applies.
  auto resolvedWant = ResolveLinks(hooksFile);
  auto ourHooks = [&](const Json& listed, std::vector<std::pair<std::string, std::string>>* untrusted, size_t* total) {
    std::set<std::string> seen;
    const Json* data = MemberArray(listed, "data");
    if (!data) return;
    for (const Json& entry : *data) {
      const Json* hooks = entry.is_object() ? MemberArray(entry, "hooks") : nullptr;
      if (!hooks) continue;
      for (const Json& h : *hooks) {
        if (!h.is_object()) continue;
        std::string key = MemberString(h, "key"), source = MemberString(h, "sourcePath");
        bool samePath = CleanPath(source) == wantPath;
        if (!samePath && resolvedWant.ok()) {
          auto r = ResolveLinks(source);
          samePath = r.ok() && *r == *resolvedWant;
        }
        // An entry is skipped unless it has a key, points at our file, is a command handler
        // running qiv's hook command, and carries a key not seen before in this listing.
        if (key.empty() || !samePath || MemberString(h, "handlerType") != "command" ||
            !wire::ourCommand(MemberString(h, "command"), " hook run ") || !seen.insert(key).second)
          continue;
        ++*total;
        std::string status = MemberString(h, "trustStatus"), hash = MemberString(h, "currentHash");
        // Both "trusted" and "managed" count as trusted. An untrusted entry without currentHash
        // still counts toward total but is never written, since trust is recorded by hash.
        if (status != "trusted" && status != "managed" && !hash.empty()) untrusted->push_back({key, hash});
      }
    }
  };
  Json listParams = {{"cwds", Json::array({home})}};
  auto listed = (*rpc)->Call("hooks/list", listParams);
  if (!listed.ok()) return refuse(hooksFile, cannotAsk + listed.error().message());
  std::vector<std::pair<std::string, std::string>> untrusted;
  size_t total = 0;
  ourHooks(*listed, &untrusted, &total);
  // A total of zero means codex listed none of our hooks from this file, which is refused
  // separately from an RPC failure.
  if (total == 0)
    return refuse(hooksFile, "codex does not list qiv's hooks from this file, so they were not marked trusted");
  // When every hook is already trusted, nothing is backed up or written.
  if (untrusted.empty()) return out;

  backup::SaveResult saved = session.Save(configFile);
  if (saved.err)
    return refuse(configFile,
                  "cannot back up " + configFile + ", so qiv's hooks were not marked trusted: " + saved.err.message());
  Json state = Json::object();
  // Each untrusted key is upserted under hooks.state with the hash codex reported, and all of them
  // go in a single batch write.
  for (const auto& [key, hash] : untrusted) state[key] = {{"trusted_hash", hash}};
  Json edit = {{"keyPath", "hooks.state"}, {"mergeStrategy", "upsert"}, {"value", state}};
  auto written = (*rpc)->Call("config/batchWrite", {{"edits", Json::array({edit})}});
  if (!written.ok())
    return refuse(configFile, "codex refused to record trust for qiv's hooks: " + written.error().message());
  // wrote is set before the confirmation, so a refusal after this point still reports that the
  // config was written.
  out.wrote = true;

  // Ask again: only what Codex now reports as trusted is claimed as trusted.
  auto again = (*rpc)->Call("hooks/list", listParams);
  std::vector<std::pair<std::string, std::string>> still;
  size_t total2 = 0;
  if (again.ok()) ourHooks(*again, &still, &total2);
  // If the second listing fails, every key counts as left and none is claimed. Otherwise a key is
  // claimed only when it is absent from still; for example, untrusted {a, b} with still {b} gives
  // trusted {a} and a refusal naming one hook.
  for (const auto& [key, hash] : untrusted) {
    bool left = !again.ok();
    for (const auto& s : still) left = left || s.first == key;
    if (!left) out.trusted.push_back(key);
  }
  if (!again.ok())
    return refuse(hooksFile, "codex did not confirm the trust it recorded for qiv's hooks: " + again.error().message());
  if (!still.empty())
    return refuse(hooksFile, "codex still reports " + std::to_string(still.size()) + " of qiv's hooks as not trusted");
  return out;
}
}  // namespace qiv::codex
