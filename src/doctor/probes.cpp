#include "doctor/probes.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "doctor/doctor.h"
#include "install/wire.h"

namespace qiv::doctor {

Error TryRunBinary(const std::string& path, const ProcessRunner& run, Duration deadline) {
  RunSpec spec;
  spec.argv = {path, "version"};
  spec.timeout = deadline;
  RunResult r = run ? run(spec) : RunProcess(spec);
  if (r.ok()) return Error();
  Error err = r.error ? r.error : Error("the test run failed");
  std::string said = Compact(r.out + r.err);
  if (said.empty()) return err;
  return Errorf("%w (%s)", err, said);
}

Result<std::string> MakeTempDir(const std::string& parent, const std::string& prefix) {
  std::string base = parent;
  if (base.empty()) {
    const char* env = ::getenv("TMPDIR");
    base = env && *env ? env : "/tmp";
  }
  std::string tmpl = JoinPath(base, prefix + "XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) return Error::Path("mkdtemp", tmpl, errno);
  return tmpl;
}

void RemoveTree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(dir), ec);
}

Error AskCodexLoadsConfig(const std::string& surface, const std::string& file, const install::CodexProbe& probe,
                          const std::string& tempParent) {
  if (surface != "codex") return Error();
  auto data = ReadFile(file);
  std::string text;
  if (data.ok())
    text = *data;
  else if (!IsNotExist(data.error()))
    return data.error();
  auto dir = MakeTempDir(tempParent, "qiv-doctor-");
  if (!dir.ok()) return Errorf("%w: %v", ErrCannotVerify(), dir.error());
  std::string copy = JoinPath(JoinPath(*dir, ".codex"), "config.toml");
  Error err = MkdirAll(DirName(copy), 0700);
  if (!err && data.ok()) err = CreateExclusive(copy, text, 0600);
  Result<std::string> out = err ? Result<std::string>(err) : install::runCodexDoctor(copy, probe);
  RemoveTree(*dir);
  if (!out.ok()) return Errorf("%w: %v", ErrCannotVerify(), out.error());
  return install::judgeCodexDoctor(*out);
}

namespace {

// Every `"<from>:` (a trust key naming the hooks file) written as `"<to>:`.
std::string renameKeys(std::string text, const std::string& from, const std::string& to) {
  std::string a = "\"" + from + ":", b = "\"" + to + ":";
  for (size_t at = text.find(a); at != std::string::npos; at = text.find(a, at + b.size()))
    text.replace(at, a.size(), b);
  return text;
}

}  // namespace

Result<HookTrust> AskCodexTrust(const std::string& hooksFile, const std::string& configFile, const TrustProbe& probe) {
  auto codex = probe.lookPath ? probe.lookPath("codex") : LookPath("codex");
  if (!codex.ok()) return Errorf("%w: %v", ErrCannotVerify(), codex.error());
  auto hooks = ReadFile(hooksFile);
  if (!hooks.ok()) {
    if (IsNotExist(hooks.error())) return HookTrust{};
    return hooks.error();
  }
  std::string config;
  if (auto c = ReadFile(configFile); c.ok())
    config = *c;
  else if (!IsNotExist(c.error()))
    return c.error();

  auto dir = MakeTempDir(probe.tempParent, "qiv-doctor-");
  if (!dir.ok()) return dir.error();
  std::string home = JoinPath(*dir, ".codex");
  std::string copy = JoinPath(home, "hooks.json");
  std::string real = CleanPath(hooksFile);
  Error err = MkdirAll(home, 0700);
  if (!err) err = CreateExclusive(copy, *hooks, 0600);
  if (!err) err = CreateExclusive(JoinPath(home, "config.toml"), renameKeys(config, real, copy), 0600);
  Result<HookTrust> out = HookTrust{};
  if (err) {
    out = err;
  } else {
    auto rpc = probe.appServer ? probe.appServer(*codex, home)
                               : install::StartCodexRpc({*codex, "app-server"}, {"CODEX_HOME=" + home},
                                                        Duration::Seconds(20), probe.clientVersion);
    if (!rpc.ok()) {
      out = rpc.error();
    } else {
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
            if (key.empty() || CleanPath(MemberString(h, "sourcePath")) != copy ||
                MemberString(h, "handlerType") != "command" ||
                !install::ourCommand(MemberString(h, "command"), " hook run ") ||
                std::find(seen.begin(), seen.end(), key) != seen.end())
              continue;
            seen.push_back(key);
            if (HasPrefix(key, copy + ":")) key = real + key.substr(copy.size());
            out->hooks.push_back({key, MemberString(h, "trustStatus")});
          }
        }
      }
    }
  }
  RemoveTree(*dir);
  return out;
}

}  // namespace qiv::doctor
