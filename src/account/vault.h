// Saved Claude accounts: one vault file per account under
// <home>/.claude-accounts, and the swap of the signed-in identity in Claude
// Code's credentials and state files. Vaults and the credentials file hold
// live tokens: nothing here prints, and no error text carries file content,
// only paths, account names and e-mail addresses.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/object.h"
#include "base/error.h"
#include "home/layout.h"

namespace qiv::account {

// The pair of host files of one Claude configuration folder.
struct Host {
  std::string Credentials;  // <dir>/.credentials.json
  std::string State;        // the state file (<home>/.claude.json for ~/.claude)
};

// The host files of <home>/.claude.
Host ClaudeHost(const home::Layout& layout);

// One saved account.
struct Vault {
  int64_t Version = 0;
  std::string Name;
  std::string OAuth;                         // raw "claudeAiOauth" value; empty when absent
  std::map<std::string, std::string> State;  // identity key -> raw value (byte order)

  // "accountUuid" of the state's "oauthAccount"; empty when missing or unreadable.
  std::string UUID() const;
  // "emailAddress" of the same object; empty when missing.
  std::string Email() const;
  // "refreshToken" of the OAuth value; empty when missing.
  std::string RefreshToken() const;
};

// The state-file members that name the signed-in account, in this order.
inline constexpr const char* kIdentityKeys[] = {"oauthAccount", "userID", "hasAvailableSubscription"};
// State-file members that describe the previous account and are dropped on a swap.
inline constexpr const char* kCacheKeys[] = {"cachedUsageUtilization", "passesEligibilityCache",
                                             "cachedExtraUsageDisabledReason"};

// 1 to 32 lower-case letters, digits and hyphens, the first not a hyphen.
Error CheckName(std::string_view name);
// The vault file of an account: <folder>/<name>.json.
std::string Path(const std::string& folder, const std::string& name);

// Reads and checks one vault file (version 1, a refresh token and a UUID).
Result<Vault> Load(const std::string& path);
// Writes a vault (version 1) owner-only, creating the folder owner-only.
Error Save(const std::string& path, const Vault& v);
// Every vault of the folder in file-name order, Name set from the file name.
// A damaged vault fails the whole listing; a missing folder is empty.
Result<std::vector<Vault>> List(const std::string& folder);

// A vault of the account the host files are signed in as, named `name`.
Result<Vault> Capture(const Host& host, const std::string& name);
// The UUID the state file names; empty when it names none.
Result<std::string> ActiveUUID(const std::string& statePath);
// The saved vault the state file is signed in as; empty when none matches.
Result<std::string> ActiveName(const Host& host, const std::string& folder);
// For the status line: ActiveName for ~/.claude, empty on any error. The
// account the state file names is cached in kActiveCache inside the vault
// folder, keyed by the state file's identity and change times.
std::string ActiveAccount(const home::Layout& layout);
inline constexpr const char* kActiveCache = ".active-account-cache";

// Signs the host files in as the vault. On a failed state write the
// credentials file is put back as it was.
Error Apply(const Host& host, const Vault& v);
Error ApplyWith(const Host& host, const Vault& v, const AtomicWriter& write);

// The first saved vault other than `skip` whose refresh token is the live one's.
std::pair<std::string, bool> TokenOwner(const std::vector<Vault>& vaults, const Vault& live, const std::string& skip);
// Whether `incoming` may be saved under `name` beside the saved vaults.
Error Admit(const std::vector<Vault>& vaults, const std::string& name, const Vault& incoming);

}  // namespace qiv::account
