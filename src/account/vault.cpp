#include "account/vault.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "account/active.h"
#include "account/object.h"
#include "base/files.h"
#include "base/json.h"
#include "base/jsonscan.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::account {
namespace {

// The text of member `key` of the object `raw`; empty when raw is not an
// object or the member is missing or not a string.
std::string memberString(std::string_view raw, std::string_view key) {
  if (raw.empty()) return "";
  auto members = jsonscan::Members(raw);
  if (!members.ok()) return "";
  const jsonscan::Member* m = jsonscan::Find(*members, key);
  if (!m) return "";
  return jsonscan::String(m->raw).value_or("");
}

// Reads the vault members the way a typed decoder would: unknown members are
// ignored, null leaves a field empty, a wrong type is an error. The error
// names the member, never its value.
Result<Vault> decodeVault(std::string_view text) {
  auto members = jsonscan::Members(text);
  if (!members.ok()) return members.error();
  Vault v;
  if (const auto* m = jsonscan::Find(*members, "version"); m && !jsonscan::IsNull(m->raw)) {
    auto n = jsonscan::Integer(m->raw);
    if (!n) return Error("member \"version\" is not an integer");
    v.Version = *n;
  }
  if (const auto* m = jsonscan::Find(*members, "name"); m && !jsonscan::IsNull(m->raw)) {
    auto s = jsonscan::String(m->raw);
    if (!s) return Error("member \"name\" is not a string");
    v.Name = *s;
  }
  if (const auto* m = jsonscan::Find(*members, "claudeAiOauth")) v.OAuth = m->raw;
  if (const auto* m = jsonscan::Find(*members, "state"); m && !jsonscan::IsNull(m->raw)) {
    auto state = jsonscan::Members(m->raw);
    if (!state.ok()) return Error("member \"state\" is not an object");
    for (auto& s : *state) v.State[s.name] = std::move(s.raw);
  }
  return v;
}

// A vault holds one token and a few identity members.
constexpr size_t kMaxVaultFile = 4 << 20;

bool validName(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c == '-' && i > 0);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Host ClaudeHost(const home::Layout& layout) { return {layout.ClaudeCredentials(), layout.ClaudeState()}; }

std::string Vault::UUID() const {
  auto it = State.find("oauthAccount");
  return it == State.end() ? "" : memberString(it->second, "accountUuid");
}

std::string Vault::Email() const {
  auto it = State.find("oauthAccount");
  return it == State.end() ? "" : memberString(it->second, "emailAddress");
}

std::string Vault::RefreshToken() const { return memberString(OAuth, "refreshToken"); }

Error CheckName(std::string_view name) {
  if (validName(name)) return Error();
  return Errorf("account name %q: use 1 to 32 lower-case letters, digits and hyphens, not starting with a hyphen",
                name);
}

std::string Path(const std::string& folder, const std::string& name) { return JoinPath(folder, name + ".json"); }

Result<Vault> Load(const std::string& path) {
  auto data = ReadRegularFile(path, kMaxVaultFile);
  if (!data.ok()) return Errorf("cannot read account vault %s: %w", path, data.error());
  auto v = decodeVault(*data);
  if (!v.ok()) return Errorf("account vault %s is corrupt: %w", path, v.error());
  if (v->Version != 1)
    return Errorf("account vault %s is version %d, this build only reads version %d", path, v->Version, 1);
  if (v->RefreshToken().empty() || v->UUID().empty())
    return Errorf("account vault %s holds no signed-in account", path);
  return v;
}

namespace {

Error SaveWith(const std::string& path, const Vault& v, const AtomicWriter& write) {
  std::string text = "{\"version\":1,\"name\":" + JsonQuote(v.Name, true) + ",\"claudeAiOauth\":";
  if (v.OAuth.empty()) {
    text += "null";
  } else {
    auto oauth = jsonscan::Compact(v.OAuth, true);
    if (!oauth.ok()) return Errorf("cannot build account vault %s: %w", path, oauth.error());
    text += *oauth;
  }
  text += ",\"state\":{";
  bool first = true;
  for (const auto& [key, raw] : v.State) {  // std::map: byte order
    auto val = jsonscan::Compact(raw, true);
    if (!val.ok()) return Errorf("cannot build account vault %s: %w", path, val.error());
    if (!first) text += ',';
    first = false;
    text += JsonQuote(key, true) + ":" + *val;
  }
  text += "}}";
  std::string folder = DirName(path);
  if (Error e = MkdirAll(folder, 0700)) return Errorf("cannot create %s: %w", folder, e);
  return write(path, jsonscan::Indent(text, "  ") + "\n", 0600);
}

}  // namespace

Error Save(const std::string& path, const Vault& v) { return SaveWith(path, v, writeAtomic); }

Result<std::vector<Vault>> List(const std::string& folder) {
  std::vector<Vault> out;
  auto names = ListDir(folder);
  if (!names.ok()) {
    if (IsNotExist(names.error())) return out;
    return Errorf("cannot read %s: %w", folder, names.error());
  }
  for (const auto& n : *names) {
    if (!HasSuffix(n, ".json")) continue;
    std::string stem = n.substr(0, n.size() - 5);
    if (!validName(stem)) continue;
    std::string path = JoinPath(folder, n);
    auto st = Stat(path);
    if (!st.ok()) return Errorf("cannot read account vault %s: %w", path, st.error());
    if (!S_ISREG(st->st_mode)) continue;
    auto v = Load(path);
    if (!v.ok()) return v.error();
    v->Name = stem;
    out.push_back(std::move(*v));
  }
  return out;
}

Result<Vault> Capture(const Host& host, const std::string& name) {
  auto creds = readObject(host.Credentials);
  if (!creds.ok()) return creds.error();
  auto state = readObject(host.State);
  if (!state.ok()) return state.error();
  Vault v;
  v.Version = 1;
  v.Name = name;
  if (const std::string* oauth = creds->Get("claudeAiOauth")) v.OAuth = *oauth;
  if (v.RefreshToken().empty())
    return Errorf("%s holds no signed-in Claude account (%s)", host.Credentials, "claudeAiOauth");
  for (const char* key : kIdentityKeys)
    if (const std::string* raw = state->Get(key)) v.State[key] = *raw;
  if (v.UUID().empty()) return Errorf("%s names no account (oauthAccount.accountUuid)", host.State);
  return v;
}

Result<std::string> ActiveUUID(const std::string& statePath) {
  auto state = readObject(statePath);
  if (!state.ok()) return state.error();
  const std::string* account = state->Get("oauthAccount");
  return account ? memberString(*account, "accountUuid") : std::string();
}

Result<std::string> ActiveName(const Host& host, const std::string& folder) {
  auto uuid = ActiveUUID(host.State);
  if (!uuid.ok()) return uuid.error();
  if (uuid->empty()) return std::string();
  auto vaults = List(folder);
  if (!vaults.ok()) return vaults.error();
  for (const auto& v : *vaults)
    if (v.UUID() == *uuid) return v.Name;
  return std::string();
}

std::string ActiveAccount(const home::Layout& layout) {
  // Nothing saved, nothing to name: the state file is not even opened. Else
  // its account is scanned for, not parsed whole, and kept beside the vaults
  // until the file changes.
  std::string folder = layout.AccountVaults();
  auto vaults = List(folder);
  if (!vaults.ok() || vaults->empty()) return "";
  auto uuid = ScanActiveUUID(layout.ClaudeState(), JoinPath(folder, kActiveCache));
  if (!uuid.ok() || uuid->empty()) return "";
  for (const auto& v : *vaults)
    if (v.UUID() == *uuid) return v.Name;
  return "";
}

Error Apply(const Host& host, const Vault& v) { return ApplyWith(host, v, writeAtomic); }

Error ApplyWith(const Host& host, const Vault& v, const AtomicWriter& write) {
  auto creds = readObject(host.Credentials);
  if (!creds.ok()) return creds.error();
  auto state = readObject(host.State);
  if (!state.ok()) return state.error();

  const std::string* old = creds->Get("claudeAiOauth");
  bool hadOAuth = old != nullptr;
  std::string oldOAuth = hadOAuth ? *old : "";
  struct stat st;
  bool existed = ::lstat(host.Credentials.c_str(), &st) == 0;

  creds->Set("claudeAiOauth", v.OAuth.empty() ? "null" : v.OAuth);
  // It holds the refresh token: owner-only, whatever mode it had.
  creds->mode = 0600;
  for (const char* key : kIdentityKeys) {
    auto it = v.State.find(key);
    if (it != v.State.end())
      state->Set(key, it->second);
    else
      state->Delete(key);
  }
  for (const char* key : kCacheKeys) state->Delete(key);

  if (Error e = writeObject(*creds, host.Credentials, write)) return e;
  Error stateErr = writeObject(*state, host.State, write);
  if (!stateErr) return Error();

  Error restoreErr;
  if (!existed) {
    if (::unlink(host.Credentials.c_str()) != 0 && errno != ENOENT)
      restoreErr = Error::Path("remove", host.Credentials, errno);
  } else {
    if (hadOAuth)
      creds->Set("claudeAiOauth", oldOAuth);
    else
      creds->Delete("claudeAiOauth");
    restoreErr = writeObject(*creds, host.Credentials, write);
  }
  if (restoreErr) return Errorf("%w; putting the old token back failed too: %v", stateErr, restoreErr);
  return stateErr;
}

std::pair<std::string, bool> TokenOwner(const std::vector<Vault>& vaults, const Vault& live, const std::string& skip) {
  std::string token = live.RefreshToken();
  if (token.empty()) return {"", false};
  for (const auto& v : vaults)
    if (v.Name != skip && v.RefreshToken() == token) return {v.Name, true};
  return {"", false};
}

Error Admit(const std::vector<Vault>& vaults, const std::string& name, const Vault& incoming) {
  std::string uuid = incoming.UUID();
  for (const auto& v : vaults) {
    if (v.Name == name && v.UUID() != uuid)
      return Errorf("account %q is already saved for %s; pick another name", name, v.Email());
    if (v.Name != name && v.UUID() == uuid) return Errorf("%s is already saved as %q", incoming.Email(), v.Name);
  }
  return Error();
}

}  // namespace qiv::account
