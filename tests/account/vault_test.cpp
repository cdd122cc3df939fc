/*
 * Tests the account vault code. Capture reads a credentials file and a state file into a Vault
 * that keeps the OAuth block and a few identity members of the state. Save writes the vault as
 * owner-only JSON in a fixed order, and Load and List read it back with errors that never quote
 * file content. Apply and ApplyWith write a vault's identity into the host files. They change only
 * those members and keep layout, mode and links, and they put the old token back if the state
 * write fails. TokenOwner, Admit, ActiveName and CheckName decide which saved name an account has
 * and which names are allowed.
 */
#include "account/vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "account/object.h"
#include "account/testhosts.h"
#include "base/files.h"
#include "support/testing.h"

namespace qiv::account {
namespace {

using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A vault for another account, captured from a folder of its own.
Vault otherAccount(const TempDir& tmp, const std::string& name, const std::string& token, const std::string& uuid,
                   const std::string& email, bool withUserID = true) {
  // The source files sit in tmp/src-<name>, outside the fixture's home, so capturing another
  // account leaves the signed-in host files untouched.
  std::string dir = tmp / ("src-" + name);
  WriteFile(dir + "/.credentials.json", testhosts::Credentials(token), 0600);
  WriteFile(dir + "/.claude.json", testhosts::State(uuid, email, withUserID));
  auto v = Capture({dir + "/.credentials.json", dir + "/.claude.json"}, name);
  EXPECT_TRUE(v.ok()) << v.error().message();
  // On failure the expectation records the error and an empty Vault lets the caller reach its own
  // assertions.
  return v.ok() ? *v : Vault();
}

class VaultTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order: tmp must exist before home is built from it, and
  // layout before host and vaults, which are derived from it.
  TempDir tmp;
  std::string home = tmp / "home";
  home::Layout layout = home::Layout::New(home);
  Host host = ClaudeHost(layout);
  std::string vaults = layout.AccountVaults();
  // SignIn writes credentials as 0600 and state as 0644; later tests check that Apply keeps those
  // modes.
  void SetUp() override { testhosts::SignIn(home, "TOK-A", "U1", "a@x.io"); }
};

TEST_F(VaultTest, SavedVaultKeepsRawValuesInFixedOrder) {
  auto v = Capture(host, "work");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->UUID(), "U1");
  EXPECT_EQ(v->Email(), "a@x.io");
  ASSERT_FALSE(Save(Path(vaults, "work"), *v));
  EXPECT_EQ(ReadFile(vaults + "/work.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"name\": \"work\",\n"
            "  \"claudeAiOauth\": {\n"
            "    \"accessToken\": \"acc-TOK-A\",\n"
            "    \"refreshToken\": \"TOK-A\",\n"
            "    \"expiresAt\": 1.70e12,\n"
            "    \"scopes\": [\n"
            "      \"user:inference\",\n"
            "      \"a\\u003cb\\u0026c\\u003e\"\n"
            "    ]\n"
            "  },\n"
            "  \"state\": {\n"
            "    \"hasAvailableSubscription\": true,\n"
            "    \"oauthAccount\": {\n"
            "      \"accountUuid\": \"U1\",\n"
            "      \"emailAddress\": \"a@x.io\"\n"
            "    },\n"
            "    \"userID\": \"uid-U1\"\n"
            "  }\n"
            "}\n");
  // Save creates the vault folder as 0700 and the vault as 0600.
  EXPECT_EQ(ModeOf(vaults + "/work.json"), 0600u);
  EXPECT_EQ(ModeOf(vaults), 0700u);

  auto back = Load(Path(vaults, "work"));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->RefreshToken(), "TOK-A");
  EXPECT_EQ(back->UUID(), "U1");
  // Saving what was loaded gives the same bytes: the round trip is stable.
  std::string before = ReadFile(vaults + "/work.json");
  // Saving what Load returned must reproduce the bytes exactly, so raw number spellings and member
  // order survive a load.
  ASSERT_FALSE(Save(Path(vaults, "work"), *back));
  EXPECT_EQ(ReadFile(vaults + "/work.json"), before);
}

TEST_F(VaultTest, SaveIsOwnerOnlyWhateverTheUmask) {
  // With umask 0, created files get exactly the mode asked for, so 0600 and 0700 show that Save
  // asks for them. The umask is restored before any assertion, so a failing check cannot leave
  // umask 0 for later tests.
  mode_t old = ::umask(0);
  auto v = Capture(host, "work");
  ASSERT_TRUE(v.ok());
  Error e = Save(Path(vaults, "work"), *v);
  ::umask(old);
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(ModeOf(vaults + "/work.json"), 0600u);
  EXPECT_EQ(ModeOf(vaults), 0700u);
}

TEST_F(VaultTest, LoadRefusesBadVaultsWithoutShowingTheirContent) {
  struct Case {
    std::string content;
    std::string message;  // after the path
  } cases[] = {
      {"{\"version\":1,\"claudeAiOauth\":{\"refreshToken\":\"sk-SECRET\"} garbage",
       " is corrupt: invalid JSON at byte 58: expected a comma or a closing brace"},
      {"{\"version\":1,\"claudeAiOauth\":{\"refreshToken\":sk-SECRET}}",
       " is corrupt: invalid JSON at byte 45: unexpected character"},
      {"[\"sk-SECRET\"]", " is corrupt: invalid JSON at byte 0: not an object"},
      {"{\"version\":\"1\",\"claudeAiOauth\":{\"refreshToken\":\"sk-SECRET\"}}",
       " is corrupt: member \"version\" is not an integer"},
      {"{\"version\":2,\"claudeAiOauth\":{\"refreshToken\":\"sk-SECRET\"},\"state\":{\"oauthAccount\":{\"accountUuid\":"
       "\"U\"}}}",
       " is version 2, this build only reads version 1"},
      {"{\"version\":1,\"claudeAiOauth\":{\"refreshToken\":\"\"},\"state\":{\"oauthAccount\":{\"accountUuid\":\"U\"}}}",
       " holds no signed-in account"},
      {"{\"version\":1,\"claudeAiOauth\":{\"refreshToken\":\"sk-SECRET\"},\"state\":{\"oauthAccount\":{\"accountUuid\":"
       "7}}}",
       " holds no signed-in account"},
      {"{\"version\":1,\"claudeAiOauth\":{\"refreshToken\":\"sk-SECRET\"},\"state\":[]}",
       " is corrupt: member \"state\" is not an object"},
  };
  std::string path = vaults + "/bad.json";
  for (const auto& c : cases) {
    WriteFile(path, c.content, 0600);
    auto v = Load(path);
    ASSERT_FALSE(v.ok()) << c.content;
    EXPECT_EQ(v.error().message(), "account vault " + path + c.message);
    EXPECT_EQ(v.error().message().find("SECRET"), std::string::npos);
  }
  auto missing = Load(vaults + "/none.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
  // rfind with position 0 is a prefix test: the message must begin with "cannot read account vault
  // <path>: ".
  EXPECT_EQ(missing.error().message().rfind("cannot read account vault " + vaults + "/none.json: ", 0), 0u);
}

TEST_F(VaultTest, ListTakesValidNamesOnlyAndFailsOnADamagedVault) {
  Vault a = otherAccount(tmp, "a", "T1", "U1", "a@x.io");
  Vault b = otherAccount(tmp, "b", "T2", "U2", "b@x.io");
  ASSERT_FALSE(Save(vaults + "/work-2.json", a));
  ASSERT_FALSE(Save(vaults + "/home.json", b));
  // Work, a_b, 33 a's and -x fail CheckName and are never parsed, so their non-JSON content does
  // not fail the list. notes.txt lacks the suffix, and dir.json is a folder. linked.json, a
  // symlink to a valid vault, is accepted and listed under its own name. Results come back sorted
  // by name.
  WriteFile(vaults + "/Work.json", "not json");
  WriteFile(vaults + "/a_b.json", "not json");
  WriteFile(vaults + "/" + std::string(33, 'a') + ".json", "not json");
  WriteFile(vaults + "/-x.json", "not json");
  WriteFile(vaults + "/notes.txt", "not json");
  ASSERT_FALSE(MkdirAll(vaults + "/dir.json", 0700));
  ASSERT_EQ(::symlink((vaults + "/home.json").c_str(), (vaults + "/linked.json").c_str()), 0);

  auto list = List(vaults);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Name, "home");  // the file name wins over the name inside
  EXPECT_EQ((*list)[1].Name, "linked");
  EXPECT_EQ((*list)[2].Name, "work-2");
  EXPECT_EQ((*list)[2].Email(), "a@x.io");

  // A validly named file that fails to load fails the whole list, not just that entry.
  WriteFile(vaults + "/zz.json", "{\"version\":2}", 0600);
  auto bad = List(vaults);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "account vault " + vaults + "/zz.json is version 2, this build only reads version 1");

  // A missing vault folder lists as empty.
  auto none = List(tmp / "nowhere");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(VaultTest, CaptureNeedsATokenAndAnAccount) {
  // An empty refresh token and a missing credentials file both give the same "no signed-in Claude
  // account" error.
  WriteFile(host.Credentials, "{\"claudeAiOauth\":{\"refreshToken\":\"\"}}", 0600);
  auto v = Capture(host, "x");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), host.Credentials + " holds no signed-in Claude account (claudeAiOauth)");

  ::unlink(host.Credentials.c_str());
  v = Capture(host, "x");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), host.Credentials + " holds no signed-in Claude account (claudeAiOauth)");

  testhosts::SignIn(home, "TOK-A", "U1", "a@x.io");
  WriteFile(host.State, "{\"oauthAccount\":{\"emailAddress\":\"a@x.io\"}}");
  v = Capture(host, "x");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message(), host.State + " names no account (oauthAccount.accountUuid)");
  // ActiveUUID treats a state without accountUuid as signed out, returning "" rather than the
  // error Capture gives.
  auto uuid = ActiveUUID(host.State);
  ASSERT_TRUE(uuid.ok());
  EXPECT_EQ(*uuid, "");
}

TEST_F(VaultTest, ReadObjectRefusesWhatIsNotOneObject) {
  struct Case {
    std::string content, message;
  } cases[] = {
      {"[1,2]", " is not a JSON object"},
      {"", " is not a JSON object"},
      {"\"sk-SECRET\"", " is not a JSON object"},
      {"{\"refreshToken\":\"sk-SECRET\"", " is corrupt: invalid JSON at byte 27: unexpected end of input"},
      {"{\"a\":1} {\"b\":\"sk-SECRET\"}", " has data after its JSON object"},
  };
  for (const auto& c : cases) {
    WriteFile(host.State, c.content);
    auto o = readObject(host.State);
    ASSERT_FALSE(o.ok()) << c.content;
    EXPECT_EQ(o.error().message(), host.State + c.message);
    auto uuid = ActiveUUID(host.State);
    ASSERT_FALSE(uuid.ok());
    EXPECT_EQ(uuid.error().message(), host.State + c.message);
  }
}

TEST_F(VaultTest, ReadObjectRemembersLayoutAndMode) {
  struct Case {
    std::string content;
    bool indent;
  } cases[] = {
      {"{\n\"a\":1}", true}, {" \t\r{\n}", true}, {"{\"a\":1}", false}, {"\n{\n}", false}, {"{ \n}", false},
  };
  for (const auto& c : cases) {
    WriteFile(host.State, c.content, 0640);
    auto o = readObject(host.State);
    ASSERT_TRUE(o.ok()) << c.content;
    EXPECT_EQ(o->indent, c.indent) << c.content;
    EXPECT_EQ(o->mode, 0640u);
  }
  // A missing state file reads as an empty object, indented with mode 0600. A missing credentials
  // file reads as compact.
  auto missingState = readObject(tmp / "none/.claude.json");
  ASSERT_TRUE(missingState.ok());
  EXPECT_TRUE(missingState->indent);
  EXPECT_EQ(missingState->mode, 0600u);
  auto missingCreds = readObject(tmp / "none/.credentials.json");
  ASSERT_TRUE(missingCreds.ok());
  EXPECT_FALSE(missingCreds->indent);
}

TEST_F(VaultTest, ApplySwapsOnlyTheIdentity) {
  Vault b = otherAccount(tmp, "b", "TOK-B", "U2", "b@x.io", /*withUserID=*/false);
  ASSERT_FALSE(Save(Path(vaults, "b"), b));
  auto loaded = Load(Path(vaults, "b"));
  ASSERT_TRUE(loaded.ok());
  // Vault b has no userID.
  ASSERT_FALSE(Apply(host, *loaded));

  // Only the token block changes; mcpOAuth belongs to the machine and stays.
  EXPECT_EQ(
      ReadFile(host.Credentials),
      "{\"claudeAiOauth\":{\"accessToken\":\"acc-TOK-B\",\"refreshToken\":\"TOK-B\",\"expiresAt\":1.70e12,"
      "\"scopes\":[\"user:inference\",\"a\\u003cb\\u0026c\\u003e\"]},\"mcpOAuth\":{\"srv\":{\"token\":\"mcp-keep\"}}}");
  // In the state, oauthAccount is replaced in place. userID is removed because b has none, and
  // cachedUsageUtilization is removed too. Everything else keeps its order and its raw numbers
  // (1.50, 1e2) and is re-indented at two spaces, with no final newline.
  EXPECT_EQ(ReadFile(host.State),
            "{\n"
            "  \"numStartups\": 12,\n"
            "  \"oauthAccount\": {\n"
            "    \"accountUuid\": \"U2\",\n"
            "    \"emailAddress\": \"b@x.io\"\n"
            "  },\n"
            "  \"projects\": {\n"
            "    \"/w\": {\n"
            "      \"allowedTools\": [],\n"
            "      \"ratio\": 1.50\n"
            "    }\n"
            "  },\n"
            "  \"hasAvailableSubscription\": true,\n"
            "  \"tipsHistory\": {\n"
            "    \"x\": 1e2\n"
            "  }\n"
            "}");
  // Both files keep the modes SignIn gave them.
  EXPECT_EQ(ModeOf(host.Credentials), 0600u);
  EXPECT_EQ(ModeOf(host.State), 0644u);

  // Back to the first account: the identity members come back at the end.
  Vault a = otherAccount(tmp, "a", "TOK-A", "U1", "a@x.io");
  ASSERT_FALSE(Apply(host, a));
  auto name = ActiveUUID(host.State);
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, "U1");
  // userID was removed by the swap to b, so it comes back appended after the last member,
  // tipsHistory.
  EXPECT_NE(ReadFile(host.State).find("  \"tipsHistory\": {\n    \"x\": 1e2\n  },\n  \"userID\": \"uid-U1\"\n}"),
            std::string::npos);
}

TEST_F(VaultTest, ApplyLeavesTheCredentialsOwnerOnly) {
  // Whatever mode the credentials file had, the token lands in a 0600 file.
  ASSERT_EQ(::chmod(host.Credentials.c_str(), 0644), 0);
  Vault b = otherAccount(tmp, "b", "TOK-B", "U2", "b@x.io");
  ASSERT_FALSE(Apply(host, b));
  EXPECT_EQ(ModeOf(host.Credentials), 0600u);
}

TEST_F(VaultTest, SpecialFilesAreRefusedNotWaitedOn) {
  // A FIFO in place of the state would block a read, and /dev/zero never ends. The state reader
  // and Load both refuse them instead of reading.
  ASSERT_EQ(::unlink(host.State.c_str()), 0);
  ASSERT_EQ(::mkfifo(host.State.c_str(), 0600), 0);
  auto fifo = readObject(host.State);
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().message(), "cannot read " + host.State + ": " + host.State + " is not a regular file");
  ASSERT_EQ(::unlink(host.State.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", host.State.c_str()), 0);
  EXPECT_FALSE(ActiveUUID(host.State).ok());
  ASSERT_FALSE(MkdirAll(vaults, 0700));
  ASSERT_EQ(::symlink("/dev/zero", Path(vaults, "z").c_str()), 0);
  EXPECT_FALSE(Load(Path(vaults, "z")).ok());
}

TEST_F(VaultTest, ApplyWritesCompactStateCompact) {
  // The compact input stays compact: "[1, 2]" loses its blank. The missing userID and
  // hasAvailableSubscription are appended in that order after the existing members.
  WriteFile(host.State, "{\"oauthAccount\":{\"accountUuid\":\"U1\"},\"x\":[1, 2]}");
  Vault b = otherAccount(tmp, "b", "TOK-B", "U2", "b@x.io");
  ASSERT_FALSE(Apply(host, b));
  EXPECT_EQ(ReadFile(host.State),
            "{\"oauthAccount\":{\"accountUuid\":\"U2\",\"emailAddress\":\"b@x.io\"},\"x\":[1,2],\"userID\":\"uid-U2\","
            "\"hasAvailableSubscription\":true}");
}

TEST_F(VaultTest, ApplyReplacesLinkTargetsAndKeepsLinks) {
  std::string real = tmp / "dotfiles/claude-state.json";
  WriteFile(real, testhosts::State("U1", "a@x.io"), 0600);
  ::unlink(host.State.c_str());
  // The relative link resolves from the home folder to tmp/dotfiles. After Apply the link stays a
  // link, and its target holds U2 with its 0600 mode kept.
  ASSERT_EQ(::symlink("../dotfiles/claude-state.json", (home + "/.claude.json").c_str()), 0);
  Vault b = otherAccount(tmp, "b", "TOK-B", "U2", "b@x.io");
  ASSERT_FALSE(Apply(host, b));
  struct stat st;
  ASSERT_EQ(::lstat(host.State.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(ReadFile(real).find("\"U2\""), std::string::npos);
  EXPECT_EQ(ModeOf(real), 0600u);
}

TEST_F(VaultTest, FailedStateWritePutsTheOldTokenBack) {
  std::string credsBefore = ReadFile(host.Credentials), stateBefore = ReadFile(host.State);
  Vault b = otherAccount(tmp, "b", "TOK-B", "U2", "b@x.io");
  // The writer fails only for the state path, so the credentials write succeeds first. ApplyWith
  // must then rewrite the old token.
  AtomicWriter failState = [&](const std::string& path, std::string_view data, mode_t mode) {
    if (path == host.State) return Error("disk full");
    return writeAtomic(path, data, mode);
  };
  Error e = ApplyWith(host, b, failState);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "disk full");
  EXPECT_EQ(ReadFile(host.State), stateBefore);
  // The old token is back (only the whitespace of the file was normalised).
  EXPECT_EQ(ReadFile(host.Credentials), credsBefore);

  // Both writes failing: the error says the token could not be put back.
  int credWrites = 0;
  // credWrites counts credential writes: the first puts in the new token, and the second, the
  // restore, fails. The returned error joins both messages.
  AtomicWriter failBoth = [&](const std::string& path, std::string_view data, mode_t mode) {
    if (path == host.State) return Error("disk full");
    if (++credWrites > 1) return Error("read-only file system");
    return writeAtomic(path, data, mode);
  };
  e = ApplyWith(host, b, failBoth);
  EXPECT_EQ(e.message(), "disk full; putting the old token back failed too: read-only file system");
}

TEST_F(VaultTest, MissingCredentialsAreCreatedOwnerOnlyAndRemovedOnFailure) {
  ::unlink(host.Credentials.c_str());
  Vault b = otherAccount(tmp, "b", "TOK-B", "U2", "b@x.io");
  AtomicWriter failState = [&](const std::string& path, std::string_view data, mode_t mode) {
    if (path == host.State) return Error("disk full");
    return writeAtomic(path, data, mode);
  };
  // With no credentials file before the swap, a failed state write removes the new file instead of
  // restoring content.
  ASSERT_TRUE(ApplyWith(host, b, failState));
  EXPECT_FALSE(Exists(host.Credentials));

  // A later successful Apply creates the missing credentials file as 0600, holding a compact
  // object.
  ASSERT_FALSE(Apply(host, b));
  EXPECT_EQ(ModeOf(host.Credentials), 0600u);
  std::string creds = ReadFile(host.Credentials);
  EXPECT_EQ(creds.rfind("{\"claudeAiOauth\":{", 0), 0u);
  EXPECT_EQ(creds.back(), '}');
}

TEST_F(VaultTest, ApplyOnUnreadableHostFilesWritesNothing) {
  std::string credsBefore = ReadFile(host.Credentials);
  WriteFile(host.State, "[\"not an object\"]");
  Vault b = otherAccount(tmp, "b", "TOK-B", "U2", "b@x.io");
  // The state is read and checked before anything is written, so a bad state leaves the
  // credentials untouched.
  Error e = Apply(host, b);
  EXPECT_EQ(e.message(), host.State + " is not a JSON object");
  EXPECT_EQ(ReadFile(host.Credentials), credsBefore);
}

TEST_F(VaultTest, OwnersAndAdmission) {
  Vault a = otherAccount(tmp, "a", "T1", "U1", "a@x.io");
  Vault b = otherAccount(tmp, "b", "T2", "U2", "b@x.io");
  Vault bOld = otherAccount(tmp, "b2", "T1", "U2", "b@x.io");  // B's files holding A's token
  std::vector<Vault> saved = {a, b};

  // TokenOwner names another saved vault that holds the same refresh token. bOld carries a's token
  // T1, so the owner is "a". a compared under its own name "a" gives no owner, and a vault with no
  // token never has one.
  EXPECT_EQ(TokenOwner(saved, bOld, "b"), std::make_pair(std::string("a"), true));
  EXPECT_EQ(TokenOwner(saved, a, "a"), std::make_pair(std::string(""), false));
  Vault noToken;
  EXPECT_FALSE(TokenOwner(saved, noToken, "").second);

  // Admit accepts the same account under its own name or a new account under a new name. It
  // refuses a name taken by another account, and an account already saved under a different name.
  EXPECT_FALSE(Admit(saved, "a", a));  // the same account again under its own name
  EXPECT_FALSE(Admit(saved, "c", otherAccount(tmp, "c", "T3", "U3", "c@x.io")));
  EXPECT_EQ(Admit(saved, "a", b).message(), "account \"a\" is already saved for a@x.io; pick another name");
  EXPECT_EQ(Admit(saved, "second", a).message(), "a@x.io is already saved as \"a\"");
}

TEST_F(VaultTest, ActiveNameMatchesByUUID) {
  // With no vaults saved, no name matches the host's uuid, and the result is "" rather than an
  // error.
  auto none = ActiveName(host, vaults);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
  ASSERT_FALSE(Save(Path(vaults, "other"), otherAccount(tmp, "o", "T9", "U9", "o@x.io")));
  ASSERT_FALSE(Save(Path(vaults, "mine"), otherAccount(tmp, "m", "T1", "U1", "a@x.io")));
  auto name = ActiveName(host, vaults);
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, "mine");
  // ActiveAccount gives the same name from the layout. Once a vault is damaged, ActiveName fails
  // and ActiveAccount falls back to "".
  EXPECT_EQ(ActiveAccount(layout), "mine");
  WriteFile(vaults + "/broken.json", "{");
  EXPECT_FALSE(ActiveName(host, vaults).ok());
  EXPECT_EQ(ActiveAccount(layout), "");
}

TEST(CheckName, AcceptsTheDocumentedShapeOnly) {
  for (const std::string& ok : std::vector<std::string>{"a", "0", "work", "a-b-c", "x1", std::string(32, 'z')})
    EXPECT_FALSE(CheckName(ok)) << ok;
  // "a.b" and "../x" fail because "." is not allowed, so no name can form a ".." path element.
  for (const std::string& bad :
       std::vector<std::string>{"", "-a", "Work", "a_b", "a.b", "a b", "é", std::string(33, 'z'), "../x"})
    EXPECT_TRUE(CheckName(bad)) << bad;
  EXPECT_EQ(CheckName("A").message(),
            "account name \"A\": use 1 to 32 lower-case letters, digits and hyphens, not starting with a hyphen");
}

}  // namespace
}  // namespace qiv::account
