/*
 * Tests the install command. It covers flag parsing and reading the host CLI's feature list. It
 * covers switching on a feature flag through a scripted `codex` executable and marking hooks
 * trusted through a scripted JSON-RPC server. It also covers the real JSON-RPC child process,
 * InstallAll with its collaborators replaced by lambdas, and the summary text a run prints.
 * FakeCodex and InstallRun give each test a fresh temporary home and backup session. The flag and
 * trust helpers always take that backup session, so they can save a config before changing it. The
 * last fixture runs the same feature and trust flow against a real CLI when it is installed, and
 * otherwise skips.
 */
#include "install/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "base/files.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "store/homelock.h"
#include "store/lock.h"
#include "support/testing.h"
#include "wire/toml_block.h"

namespace qiv::install {

using codex::CodexCli;
using codex::CodexRpc;
using codex::EnableCodexFeature;
using codex::FeatureOutcome;
using codex::FeatureState;
using codex::kCodexFeature;
using codex::ParseCodexFeatureState;
using codex::RunCodex;
using codex::StartCodexRpc;
using codex::TrustCodexHooks;
using codex::TrustOutcome;
using store::HomeLock;
using wire::codexStatusBlock;
using wire::fenceRange;
namespace {

using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// A fixed instant, so backup folder names and record timestamps are the same on every run.
const TimePoint kNow = FromUnixSeconds(1700000000);

TEST(InstallFlags, EveryRefusalAndCombination) {
  struct Case {
    std::vector<std::string> args;
    std::string msg;
  };
  // Each case pairs arguments with the exact refusal. An empty message means the arguments are
  // accepted.
  const Case cases[] = {
      {{}, ""},
      {{"--offline", "--with", "demo", "--without=comms", "--claude-dir=/abs/c"}, ""},
      {{"--from", "/src"}, ""},
      {{"--from"}, "--from needs a directory"},
      {{"--from="}, "--from= needs a directory"},
      {{"--with"}, "--with needs a bundle name"},
      {{"--with="}, "--with= needs a bundle name"},
      {{"--without"}, "--without needs a bundle name"},
      {{"--without="}, "--without= needs a bundle name"},
      {{"--with", "nope"}, "--with nope: no bundle named \"nope\" (the binary ships core, demo, comms)"},
      {{"--without", "core"},
       "--without core would remove every skill; to remove qiv from this machine run qiv uninstall"},
      {{"--claude-dir"}, "--claude-dir needs a directory"},
      {{"--claude-dir="}, "--claude-dir= needs a directory"},
      {{"--claude-dir", "rel/dir"}, "--claude-dir rel/dir: must be an absolute path"},
      {{"--yes"}, "unknown argument \"--yes\""},
      {{"--wire-only", "--from", "x"}, "--wire-only skips skills entirely, so it cannot be combined with --from"},
      {{"--offline", "--wire-only"},
       "--wire-only already skips skills (external ones included), so --offline is not needed"},
      {{"--with=demo", "--from=/x"},
       "--from replaces the whole bundle, so it cannot be combined with --with or --without"},
      {{"--from=/x", "--without", "demo"},
       "--from replaces the whole bundle, so it cannot be combined with --with or --without"},
  };
  for (const Case& c : cases) {
    InstallOptions o;
    EXPECT_EQ(ParseInstallFlags(c.args, &o), c.msg) << Join(c.args, " ");
  }
  InstallOptions o;
  // Repeated --claude-dir values, in either the spaced or the `=` form, accumulate in order.
  // --with and --without each keep their own list.
  ASSERT_EQ(ParseInstallFlags(
                {"--with", "demo", "--without=comms", "--claude-dir", "/a", "--claude-dir=/b", "--offline"}, &o),
            "");
  EXPECT_EQ(o.bundles.with, std::vector<std::string>{"demo"});
  EXPECT_EQ(o.bundles.without, std::vector<std::string>{"comms"});
  EXPECT_EQ(o.claudeDirs, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_TRUE(o.offline);
  EXPECT_FALSE(o.wireOnly);
}

TEST(CodexFeatureState, ReadsTheFirstLineNamingTheFeature) {
  const std::string_view name = "default_mode_request_user_input";
  struct Case {
    std::string out;
    bool on, known;
  };
  // A line counts only if its first field equals the name exactly and at least one more field
  // follows. The last field must be exactly "true" for the flag to be on. When the name appears
  // twice, the first line decides.
  const Case cases[] = {
      {"shell_tool  stable  true\ndefault_mode_request_user_input  under development  false\n", false, true},
      {"default_mode_request_user_input  under development  true\n", true, true},
      {"default_mode_request_user_input true\ndefault_mode_request_user_input false\n", true, true},
      {"default_mode_request_user_input\n", false, false},                 // one field is no description
      {"default_mode_request_user_input_v2  beta  true\n", false, false},  // another feature
      {"  default_mode_request_user_input\tstable\tTRUE\n", false, true},  // only `true` is on
      {"", false, false},
  };
  for (const Case& c : cases) {
    FeatureState st = ParseCodexFeatureState(c.out, name);
    EXPECT_EQ(st.on, c.on) << c.out;
    EXPECT_EQ(st.known, c.known) << c.out;
  }
}

// A fake `codex` executable: a shell script in its own folder.
class FakeCodex : public ::testing::Test {
 protected:
  TempDir t;
  std::string home = t / "home";
  std::string config = home + "/.codex/config.toml";
  CodexCli cli;
  backup::Session session = backup::Session::New(t / "backups", kNow);

  // Writes an executable shell script and makes lookPath return it, so no PATH search is done. The
  // fake CLI sees "features" as $1, the subcommand as $2 and the flag name as $3.
  void script(const std::string& body) {
    WriteFile(t / "bin/codex", "#!/bin/sh\n" + body, 0755);
    std::string path = t / "bin/codex";
    cli.lookPath = [path](std::string_view) -> Result<std::string> { return path; };
  }
};

TEST_F(FakeCodex, FeatureSwitchRefusals) {
  const std::string name(kCodexFeature);
  // A lookPath error means the CLI is absent. The flag is skipped with a note, not treated as a
  // failure.
  cli.lookPath = [](std::string_view) -> Result<std::string> {
    return Error("exec: \"codex\": executable file not found in $PATH");
  };
  EXPECT_EQ(EnableCodexFeature(cli, session, config, name).skip,
            "codex is not on this machine, so the `default_mode_request_user_input` feature flag was left alone");

  // When the list command exits non-zero, its stderr is appended to the skip reason.
  script("echo 'error: unexpected argument' >&2\nexit 2\n");
  EXPECT_EQ(EnableCodexFeature(cli, session, config, name).skip,
            "cannot read the codex feature flags, so `default_mode_request_user_input` was left alone: error: "
            "unexpected argument");

  // A list that works but never names the flag gives a skip. No config file is created.
  script("echo 'ask_user_tool  stable  false'\n");
  FeatureOutcome renamed = EnableCodexFeature(cli, session, config, name);
  EXPECT_EQ(renamed.skip,
            "this codex build has no feature called `default_mode_request_user_input`, so nothing "
            "was written — it was renamed or dropped, and qiv needs updating");
  EXPECT_FALSE(Exists(config));

  // The list works, the enable fails: the config is as it was.
  WriteFile(config, "model = \"o3\"\n");
  // The list succeeds and shows the flag off, but enable exits 1. Its output is quoted in the
  // reason, and the config keeps its bytes.
  script("case \"$2\" in list) echo 'default_mode_request_user_input  dev  false';; *) echo 'denied'; exit 1;; esac\n");
  EXPECT_EQ(EnableCodexFeature(cli, session, config, name).skip,
            "`codex features enable default_mode_request_user_input` failed, so the flag was left alone: denied");
  EXPECT_EQ(ReadFile(config), "model = \"o3\"\n");

  // A codex that hangs is stopped at the deadline.
  cli.timeout = Duration::Milliseconds(300);
  script("echo partial\nsleep 30\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(EnableCodexFeature(cli, session, config, name).skip,
            "cannot read the codex feature flags, so `default_mode_request_user_input` was left alone: `codex "
            "features list` did not finish within 300ms: partial");
  // The call must return long before the script's sleep would end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(FakeCodex, FeatureSwitchWritesThroughCodexWithItsHomeAfterABackup) {
  const std::string name(kCodexFeature);
  WriteFile(config, "model = \"o3\"\n", 0600);
  // Records CODEX_HOME and its arguments; enable appends the flag.
  script("echo \"$CODEX_HOME $*\" >> \"" + t / "calls" +
         "\"\n"
         "case \"$2\" in\n"
         "  list) if grep -q 'request_user_input = true' \"$CODEX_HOME/config.toml\"; then v=true; else v=false; fi\n"
         "        echo \"default_mode_request_user_input  under development  $v\";;\n"
         "  enable) printf '\\n[features]\\n%s = true\\n' \"$3\" >> \"$CODEX_HOME/config.toml\";;\n"
         "esac\n");
  // The first call lists, finds the flag off, saves a backup, then runs enable. `written` names
  // the config it changed.
  FeatureOutcome first = EnableCodexFeature(cli, session, config, name);
  EXPECT_EQ(first.written, config);
  EXPECT_EQ(first.skip, "");
  EXPECT_EQ(ReadFile(config), "model = \"o3\"\n\n[features]\ndefault_mode_request_user_input = true\n");
  // Save returns the dest taken before enable ran, so the backup holds the config without the new
  // table.
  EXPECT_EQ(ReadFile(session.Save(config).dest), "model = \"o3\"\n");
  // Already on: nothing is run but the list.
  FeatureOutcome again = EnableCodexFeature(cli, session, config, name);
  EXPECT_EQ(again.written, "");
  EXPECT_EQ(again.skip, "");
  std::string codexHome = home + "/.codex";
  // Every run got CODEX_HOME set to the config's folder. The log shows list and enable from the
  // first call and a single list from the second.
  EXPECT_EQ(ReadFile(t / "calls"), codexHome + " features list\n" + codexHome +
                                       " features enable default_mode_request_user_input\n" + codexHome +
                                       " features list\n");

  // CODEX_HOME must exist before codex runs.
  std::string other = t / "fresh/.codex/config.toml";
  // The config's folder does not exist yet. It is created so the CLI has a CODEX_HOME to write
  // into.
  EnableCodexFeature(cli, session, other, name);
  EXPECT_TRUE(IsDir(t / "fresh/.codex"));
}

// A scripted app server: answers hooks/list from `hooks` and applies
// batchWrite to their trust.
class FakeRpc : public CodexRpc {
 public:
  struct Hook {
    std::string key, source, command, status, hash;
  };
  // Both pointers refer to vectors owned by the test, so trust changes and recorded calls stay
  // visible after this object is gone.
  std::vector<Hook>* hooks;
  std::vector<std::pair<std::string, Json>>* calls;
  // Calls to this method return an error, which drives the refusal paths.
  std::string failOn;
  FakeRpc(std::vector<Hook>* h, std::vector<std::pair<std::string, Json>>* c, std::string fail)
      : hooks(h), calls(c), failOn(std::move(fail)) {}
  Result<Json> Call(const std::string& method, const Json& params) override {
    calls->push_back({method, params});
    // Every call is recorded first, even one that then fails.
    if (method == failOn) return Error("codex app-server answered " + method + " with an error: nope");
    if (method == "hooks/list") {
      Json list = Json::array();
      for (const Hook& h : *hooks)
        list.push_back({{"key", h.key},
                        {"sourcePath", h.source},
                        {"handlerType", "command"},
                        {"command", h.command},
                        {"trustStatus", h.status},
                        {"currentHash", h.hash}});
      // All hooks are reported under a single cwd entry.
      return Json{{"data", Json::array({{{"cwd", "/w"}, {"hooks", list}}})}};
    }
    if (method == "config/batchWrite") {
      // Only a hook whose key and hash both match the written trusted_hash becomes trusted.
      for (auto& [key, v] : params["edits"][0]["value"].items())
        for (Hook& h : *hooks)
          if (h.key == key && v["trusted_hash"] == h.hash) h.status = "trusted";
      return Json{{"status", "ok"}};
    }
    return Json::object();
  }
};

TEST_F(FakeCodex, TrustMarksOnlyOurUntrustedHooksAfterSavingTheConfig) {
  script("exit 0\n");
  std::string hooksFile = home + "/.codex/hooks.json";
  WriteFile(config, "model = \"o3\"\n");
  // Five hooks: 0 is ours and untrusted, 1 is the user's own command, 2 is ours but modified, 3 is
  // ours and already trusted, and 4 runs qiv from another hooks file. Only 0 and 2 should be
  // written.
  std::vector<FakeRpc::Hook> hooks = {
      {hooksFile + ":pre_tool_use:0:0", hooksFile, home + "/.local/bin/qiv hook run codex secret", "untrusted",
       "sha256:a"},
      {hooksFile + ":pre_tool_use:1:0", hooksFile, "/usr/bin/mine --check", "untrusted", "sha256:b"},
      {hooksFile + ":pre_tool_use:2:0", hooksFile, home + "/.local/bin/qiv hook run codex danger", "modified",
       "sha256:c"},
      {hooksFile + ":pre_tool_use:3:0", hooksFile, home + "/.local/bin/qiv hook run codex x", "trusted", "sha256:d"},
      {"/proj/.codex/hooks.json:pre_tool_use:0:0", "/proj/.codex/hooks.json", "/x/qiv hook run codex secret",
       "untrusted", "sha256:e"},
  };
  std::vector<std::pair<std::string, Json>> calls;
  std::string failOn;
  std::string seenHome;
  // The factory builds a new FakeRpc for each call and reads failOn at that moment, so changing
  // failOn later affects later runs.
  cli.appServer = [&](const std::string&, const std::string& codexHome, Duration) -> Result<std::unique_ptr<CodexRpc>> {
    seenHome = codexHome;
    return std::unique_ptr<CodexRpc>(new FakeRpc(&hooks, &calls, failOn));
  };
  TrustOutcome out = TrustCodexHooks(cli, session, hooksFile, config, home);
  EXPECT_TRUE(out.skipped.empty()) << out.skipped[0].reason;
  EXPECT_TRUE(out.wrote);
  EXPECT_EQ(out.trusted, (std::vector<std::string>{hooks[0].key, hooks[2].key}));
  EXPECT_EQ(seenHome, home + "/.codex");
  ASSERT_EQ(calls.size(), 3u);
  // hooks/list is asked for the home folder as its cwd.
  EXPECT_EQ(calls[0].second, (Json{{"cwds", {home}}}));
  EXPECT_EQ(calls[1].first, "config/batchWrite");
  // One upsert under hooks.state carries each hook's current hash as trusted_hash. Hooks 1, 3 and
  // 4 are absent.
  EXPECT_EQ(
      calls[1].second,
      (Json{{"edits",
             {{{"keyPath", "hooks.state"},
               {"mergeStrategy", "upsert"},
               {"value",
                {{hooks[0].key, {{"trusted_hash", "sha256:a"}}}, {hooks[2].key, {{"trusted_hash", "sha256:c"}}}}}}}}}));
  EXPECT_EQ(hooks[1].status, "untrusted");  // the user's own hook keeps its state
  EXPECT_EQ(hooks[4].status, "untrusted");  // so does a hook of another file
  // saved being true shows the config had been backed up in this session before the trust was
  // written.
  EXPECT_TRUE(session.Save(config).saved);

  // Everything ours already trusted: no write at all.
  calls.clear();
  out = TrustCodexHooks(cli, session, hooksFile, config, home);
  EXPECT_FALSE(out.wrote);
  EXPECT_TRUE(out.trusted.empty());
  EXPECT_TRUE(out.skipped.empty());
  // With nothing to trust, only hooks/list is called.
  ASSERT_EQ(calls.size(), 1u);

  // Refusals end with the advice to trust them by hand.
  const std::string advice =
      " — Codex runs only trusted hooks, so until they are trusted the guard does nothing there: open Codex, type "
      "/hooks and trust each qiv entry";
  // Hook 0 is made untrusted again so there is something to write, and the write is then made to
  // fail.
  hooks[0].status = "modified";
  failOn = "config/batchWrite";
  out = TrustCodexHooks(cli, session, hooksFile, config, home);
  ASSERT_EQ(out.skipped.size(), 1u);
  EXPECT_EQ(out.skipped[0].path, config);
  EXPECT_EQ(out.skipped[0].reason,
            "codex refused to record trust for qiv's hooks: codex app-server answered "
            "config/batchWrite with an error: nope" +
                advice);
  failOn = "hooks/list";
  out = TrustCodexHooks(cli, session, hooksFile, config, home);
  ASSERT_EQ(out.skipped.size(), 1u);
  EXPECT_EQ(out.skipped[0].reason,
            "cannot ask codex which hooks it trusts, so qiv's hooks were not marked trusted: "
            "codex app-server answered hooks/list with an error: nope" +
                advice);
  cli.lookPath = [](std::string_view) -> Result<std::string> { return Error("exec: not found"); };
  out = TrustCodexHooks(cli, session, hooksFile, config, home);
  ASSERT_EQ(out.skipped.size(), 1u);
  // When the CLI is absent, the skip is reported against the hooks file and not the config.
  EXPECT_EQ(out.skipped[0].path, hooksFile);
  EXPECT_EQ(out.skipped[0].reason, "codex is not on this machine, so qiv's hooks were not marked trusted" + advice);
}

// The JSON-RPC child itself, against a scripted server.
TEST(CodexRpcChild, TalksLineByLineAndStopsAtTheDeadline) {
  TempDir t;
  std::string server = t / "server";
  // Answers each request with its method echoed; a notification gets nothing.
  WriteFile(server,
            "#!/bin/sh\n"
            "echo 'not json'\n"
            "while IFS= read -r line; do\n"
            "  id=$(printf '%s' \"$line\" | sed -n 's/.*\"id\":\\([0-9]*\\).*/\\1/p')\n"
            "  [ -z \"$id\" ] && continue\n"
            "  case \"$line\" in\n"
            "    *'\"boom\"'*) echo \"{\\\"id\\\":$id,\\\"error\\\":{\\\"code\\\":1,\\\"message\\\":\\\"bad\\\"}}\";;\n"
            "    *'\"hang\"'*) sleep 30;;\n"
            "    *) echo '{\"method\":\"note\"}'; echo \"{\\\"id\\\":$id,\\\"result\\\":{\\\"line\\\":$line}}\";;\n"
            "  esac\n"
            "done\n",
            0755);
  // The arguments are the command line, the environment, the deadline for each exchange and a
  // version string. Start fails if the initialize handshake fails.
  auto rpc = StartCodexRpc({server}, {}, Duration::Seconds(20), "1.2.3");
  ASSERT_TRUE(rpc.ok()) << rpc.error().message();
  auto r = (*rpc)->Call("hooks/list", Json{{"cwds", {"/h"}}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The request read back shows the method, and that the notification sent before the result was
  // skipped.
  EXPECT_EQ((*r)["line"]["method"], "hooks/list");
  EXPECT_EQ((*r)["line"]["id"], 2);  // 1 was the handshake
  auto e = (*rpc)->Call("boom", Json::object());
  ASSERT_FALSE(e.ok());
  // A JSON-RPC error answer becomes an error naming the method and the server's message.
  EXPECT_EQ(e.error().message(), "codex answered boom with an error: bad");

  auto slow = StartCodexRpc({server, "app-server"}, {}, Duration::Milliseconds(300), "1");
  ASSERT_TRUE(slow.ok());
  auto start = std::chrono::steady_clock::now();
  // No answer comes for "hang", so Call returns at the 300ms deadline.
  auto h = (*slow)->Call("hang", Json::object());
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().message(), "`codex app-server` did not finish within 300ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  WriteFile(t / "quits", "#!/bin/sh\nexit 0\n", 0755);
  // A server that exits at once fails during start, at the initialize handshake.
  auto gone = StartCodexRpc({t / "quits", "app-server"}, {}, Duration::Seconds(5), "1");
  ASSERT_FALSE(gone.ok());
  // Whether the write or the read notices first is a race; either says so.
  EXPECT_TRUE(gone.error().message() == "codex app-server ended before it answered initialize" ||
              gone.error().message() == "codex app-server stopped reading its input: broken pipe")
      << gone.error().message();
}

// InstallAll with every machine-facing collaborator faked.
class InstallRun : public ::testing::Test {
 protected:
  TempDir t;
  std::string home = t / "home";
  home::Layout layout = home::Layout::New(home);
  InstallOptions opts;

  // Each run is offline, installs a small script as the binary and uses a private temp folder.
  // processPath already holds the launcher folder.
  void SetUp() override {
    ASSERT_FALSE(MkdirAll(home, 0755));
    ASSERT_FALSE(MkdirAll(t / "tmp", 0755));
    WriteFile(t / "qiv-binary", "#!/bin/sh\necho fake qiv\n", 0755);
    opts.binary = t / "qiv-binary";
    opts.tempDir = t / "tmp";
    opts.prompt = "Be careful.\n";
    opts.promptVersion = "1.0.0";
    opts.offline = true;
    opts.processPath = home + "/.local/bin:/usr/bin";
  }
  Error run(InstallResult* r) { return InstallAll(layout, kNow, opts, r); }
};

TEST_F(InstallRun, CodexWritesInsideOurBlockAreMovedOutAfterTheFeatureAndTheTrust) {
  // What the real Codex does: its tables land at the end of the file, which
  // is inside our fence when the block is last.
  auto codexAppend = [](const std::string& config, const std::string& table) {
    std::string text = ReadFile(config);
    size_t close = text.rfind("# <<< qiv statusline\n");
    EXPECT_NE(close, std::string::npos);
    text.insert(close, table);
    WriteFile(config, text);
  };
  // Stands in for the feature switch. It saves the config, then appends a table just before the
  // closing fence line, as the real CLI does when our block ends the file.
  opts.feature = [&](backup::Session& s, const std::string& config, const std::string& name) {
    s.Save(config);
    codexAppend(config, "\n[features]\n" + name + " = true\n");
    return FeatureOutcome{config, ""};
  };
  // Does the same for hook trust, with a hooks.state table.
  opts.trust = [&](backup::Session& s, const home::Surface& surface) {
    s.Save(surface.Config);
    codexAppend(surface.Config, "\n[hooks.state.\"k\"]\ntrusted_hash = \"sha256:1\"\n");
    return TrustOutcome{{"k"}, true, {}};
  };
  InstallResult r;
  Error e = run(&r);
  ASSERT_FALSE(e) << e.message();
  std::string config = home + "/.codex/config.toml";
  std::string text = ReadFile(config);
  auto fence = fenceRange(text);
  ASSERT_TRUE(fence.ok() && fence->has_value());
  // After the run the fence holds exactly the status block again. The appended tables are still in
  // the file, outside it.
  EXPECT_EQ(text.substr((*fence)->first, (*fence)->second - (*fence)->first), codexStatusBlock()) << text;
  EXPECT_NE(text.find("[features]\ndefault_mode_request_user_input = true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[hooks.state.\"k\"]\ntrusted_hash = \"sha256:1\"\n"), std::string::npos) << text;
  // Each change made by the host's CLI is listed against the config with what it set.
  EXPECT_EQ(r.featuresEnabled, (std::vector<std::string>{config + "  (default_mode_request_user_input = true)",
                                                         config + "  (trusted hook k)"}));

  // The next run finds nothing to do in config.toml, and the block stays put.
  opts.feature = [](backup::Session&, const std::string&, const std::string&) { return FeatureOutcome{}; };
  opts.trust = [](backup::Session&, const home::Surface&) { return TrustOutcome{}; };
  InstallResult again;
  ASSERT_FALSE(run(&again));
  // The second run's lambdas change nothing, so no config is rewritten. The backup folder is never
  // created, because no file needed saving.
  EXPECT_TRUE(again.configsWritten.empty()) << again.configsWritten[0];
  EXPECT_EQ(ReadFile(config), text);
  EXPECT_FALSE(IsDir(again.backupDir));
}

TEST_F(InstallRun, ABrokenSurfaceIsCollectedWhileTheRestIsDone) {
  // The default claude settings are not valid JSON, and the extra dir has statusLine as a plain
  // string.
  WriteFile(home + "/.claude/settings.json", "{ not json");
  WriteFile(home + "/.claude-b/settings.json", "{\"statusLine\": \"qiv\", \"hooks\": {}}\n");
  opts.claudeDirs = {home + "/.claude-b"};
  int features = 0;
  opts.feature = [&](backup::Session&, const std::string&, const std::string&) {
    features++;
    return FeatureOutcome{"", "codex is not on this machine"};
  };
  InstallResult r;
  Error e = run(&r);
  ASSERT_TRUE(e);
  std::vector<std::string> lines;
  for (auto l : Split(e.message(), "\n")) lines.emplace_back(l);
  // Each failing surface adds one line to the error, and the run still goes on with the others.
  ASSERT_EQ(lines.size(), 2u) << e.message();
  EXPECT_TRUE(HasPrefix(lines[0], "surface claude: wire: ")) << lines[0];
  EXPECT_TRUE(HasPrefix(lines[1], "surface claude: wire: " + home + "/.claude-b/settings.json: statusLine"))
      << lines[1];
  // The file that could not be parsed is left exactly as it was.
  EXPECT_EQ(ReadFile(home + "/.claude/settings.json"), "{ not json");
  // The codex surface was still wired despite the failures above.
  EXPECT_NE(ReadFile(home + "/.codex/hooks.json").find(" hook run codex"), std::string::npos);
  EXPECT_EQ(features, 1);
  EXPECT_EQ(r.claudeDirs, std::vector<std::string>{home + "/.claude-b"});
  EXPECT_EQ(r.bundles, std::vector<std::string>{"core"});
}

TEST_F(InstallRun, AFailedSyncPlacesNoLauncherAndWiresNothing) {
  ASSERT_FALSE(MkdirAll(t / "empty", 0755));
  // --from points at an empty folder, so syncing skills fails.
  opts.bundles.from = t / "empty";
  InstallResult r;
  Error e = run(&r);
  ASSERT_TRUE(e);
  EXPECT_TRUE(r.launcher.empty());
  EXPECT_TRUE(r.configsWritten.empty());
  EXPECT_FALSE(Exists(layout.Launcher()));
  EXPECT_FALSE(Exists(home + "/.claude/settings.json"));
  EXPECT_FALSE(Exists(home + "/.codex/hooks.json"));
  // The run's temp folder went with it.
  auto left = ListDir(t / "tmp");
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(left->empty());
}

TEST_F(InstallRun, LeftoversOfAKilledRunAreClearedAndABusyHomeIsRefused) {
  // A temp folder whose .qiv-home marker names this home is from a killed run of this home and is
  // removed. A marker naming another home keeps its folder.
  WriteFile(t / "tmp/qiv-install-0123456789abcdef/.qiv-home", home);
  WriteFile(t / "tmp/qiv-install-0123456789abcdef/source/x/SKILL.md", "x");
  WriteFile(t / "tmp/qiv-install-feedfeedfeedfeed/.qiv-home", "/another/home");
  // Files whose .tmp names match the 16-hex-digit patterns install uses are removed. Other .tmp
  // names nearby are kept.
  WriteFile(home + "/.local/bin/qiv.0123456789abcdef.tmp", "half a launcher");
  WriteFile(home + "/.local/bin/qiv.notes.tmp", "mine");
  WriteFile(home + "/.claude/.settings.json.tmp-0123456789abcdef", "{\"half\":");
  WriteFile(home + "/.agents/.skill-lock.json.tmp", "mine too");
  opts.wireOnly = true;
  opts.offline = false;
  InstallResult r;
  ASSERT_FALSE(run(&r));
  EXPECT_FALSE(Exists(t / "tmp/qiv-install-0123456789abcdef"));
  EXPECT_TRUE(Exists(t / "tmp/qiv-install-feedfeedfeedfeed"));  // another home's run
  EXPECT_FALSE(Exists(home + "/.local/bin/qiv.0123456789abcdef.tmp"));
  EXPECT_TRUE(Exists(home + "/.local/bin/qiv.notes.tmp"));
  EXPECT_FALSE(Exists(home + "/.claude/.settings.json.tmp-0123456789abcdef"));
  EXPECT_TRUE(Exists(home + "/.agents/.skill-lock.json.tmp"));
  // --wire-only leaves the store and the lockfile's skills alone.
  EXPECT_FALSE(Exists(layout.CanonicalSkills()));
  EXPECT_TRUE(r.storeRefreshed.empty());

  // A zero Duration requests the lock without waiting. With it held, InstallAll fails with ErrBusy
  // before it places a launcher.
  auto held = HomeLock::Acquire(layout, Duration());
  ASSERT_TRUE(held.ok());
  InstallResult busy;
  Error e = run(&busy);
  ASSERT_TRUE(e);
  EXPECT_TRUE(Is(e, HomeLock::ErrBusy())) << e.message();
  EXPECT_TRUE(busy.launcher.empty());
}

TEST(InstallResultText, SectionsInOrderAndTheClosingLines) {
  // An empty result prints nothing.
  EXPECT_EQ(InstallResultText(InstallResult{}, false), "");

  InstallResult r;
  r.backupDir = "/h/.qiv-backups/20231114-221320";
  r.source = "/tmp/qiv-install-1/source";
  r.launcher = "/h/.local/bin/qiv";
  // With no section filled and the second argument false, the text says the machine is already in
  // the right state. The backupDir value is not printed.
  EXPECT_EQ(InstallResultText(r, false),
            "launcher: /h/.local/bin/qiv\n"
            "this machine is already in the right state — no file had to be rewritten.\n"
            "run `qiv doctor` to inspect this machine.\n");
  // A run that failed never says all is in place.
  r.failed = true;
  EXPECT_EQ(InstallResultText(r, false), "launcher: /h/.local/bin/qiv\nrun `qiv doctor` to inspect this machine.\n");
  r.failed = false;

  // Skills copied again and notes only: no change, said in one line, and
  // what is left to do comes last.
  r.storeRefreshed = {"b"};
  // The skipped entry and the to-finish notes are printed, but they do not count as changes.
  r.skipped = {{"/h/.local/bin", "not on PATH"}};
  r.toFinish = {"add this line", "trust the hooks"};
  const std::string unchanged =
      "skills refreshed in the canonical store:\n  b\n"
      "launcher: /h/.local/bin/qiv\n"
      "skipped (cannot prove it belongs to qiv, or could not be fetched):\n  /h/.local/bin\n    not on PATH\n"
      "qiv is already installed and up to date — nothing changed.\n"
      "run `qiv doctor` to inspect this machine.\n"
      "to finish:\n  add this line\n  trust the hooks\n";
  EXPECT_EQ(InstallResultText(r, false), unchanged);
  r.failed = true;
  EXPECT_EQ(InstallResultText(r, false).find("up to date"), std::string::npos);
  r.failed = false;
  // Anything new, or a backup made, is a change.
  r.linksPlaced = {"/h/.claude/skills/b"};
  EXPECT_EQ(InstallResultText(r, false).find("up to date"), std::string::npos);
  r.linksPlaced.clear();
  // With the second argument true the run also counts as a change, and this is when the backup
  // folder is printed.
  EXPECT_EQ(InstallResultText(r, true).find("up to date"), std::string::npos);
  r.toFinish.clear();

  r.storeNew = {"a"};
  r.storeRefreshed = {"b"};
  r.externalInstalled = {"c"};
  r.storeRemoved = {"d"};
  r.storeKept = {"e"};
  r.linksPlaced = {"/h/.claude/skills/a"};
  r.claudeDirs = {"/h/.claude-work"};
  r.bundles = {"core", "demo"};
  r.configsWritten = {"/h/.claude/settings.json"};
  r.featuresEnabled = {"/h/.codex/config.toml  (default_mode_request_user_input = true)"};
  r.pathAdded = "/h/.local/bin";
  // A skipped entry with an empty path prints only its reason.
  r.skipped = {{"/h/.codex/config.toml", "why"}, {"", "no path"}};
  // Sections appear in this fixed order. The backup path and the doctor hint close the text, and
  // "to finish" is omitted when toFinish is empty.
  EXPECT_EQ(InstallResultText(r, true),
            "new skills in the canonical store:\n  a\n"
            "skills refreshed in the canonical store:\n  b\n"
            "external skills downloaded and hash-checked:\n  c\n"
            "skills no longer in the source, removed from the canonical store:\n  d\n"
            "skills kept because this run could not fetch them (not because they were dropped from the source):\n  e\n"
            "symlinks placed on the surfaces:\n  /h/.claude/skills/a\n"
            "claude config dirs covered as extra surfaces (multi-account):\n  /h/.claude-work\n"
            "bundles recorded in the lockfile: core, demo\n"
            "configs wired with hooks, status line + base prompt:\n  /h/.claude/settings.json\n"
            "feature flags turned on by the host's own CLI:\n"
            "  /h/.codex/config.toml  (default_mode_request_user_input = true)\n"
            "launcher: /h/.local/bin/qiv\n"
            "added to your PATH (open a new terminal for it to take effect): /h/.local/bin\n"
            "skipped (cannot prove it belongs to qiv, or could not be fetched):\n"
            "  /h/.codex/config.toml\n    why\n"
            "  no path\n"
            "the config as it stood right before this install is at: /h/.qiv-backups/20231114-221320\n"
            "run `qiv doctor` to inspect this machine.\n");
}

// The real Codex CLI from tests/hosts (scripts/install-test-hosts.sh).
class RealCodexInstall : public ::testing::Test {
 protected:
  std::string codex = std::string(QIV_SOURCE_DIR) + "/tests/hosts/node_modules/.bin/codex";
  std::string home;
  CodexCli cli;
  void SetUp() override {
    if (::access(codex.c_str(), X_OK) != 0)
      GTEST_SKIP() << "the real Codex CLI is not installed at " << codex
                   << " (scripts/install-test-hosts.sh installs it); not verified";
    // mkdtemp replaces the X's with a unique folder name, and TearDown deletes that folder.
    char tmpl[] = "/var/tmp/qiv-codex-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home = tmpl;
    // lookPath always returns the installed CLI, so the test uses the same binary it checked
    // above.
    cli.lookPath = [this](std::string_view) -> Result<std::string> { return codex; };
  }
  void TearDown() override {
    if (!home.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    }
  }
};

TEST_F(RealCodexInstall, FeatureAndTrustGoThroughCodexAndOnlyOursAreTrusted) {
  std::string config = home + "/.codex/config.toml", hooksFile = home + "/.codex/hooks.json";
  auto session = backup::Session::New(home + "/backups", kNow);
  // The feature: switched on once, then found on.
  FeatureOutcome f = EnableCodexFeature(cli, session, config, std::string(kCodexFeature));
  EXPECT_EQ(f.skip, "");
  EXPECT_EQ(f.written, config);
  auto listed = RunCodex(cli, codex, config, {"features", "list"});
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  EXPECT_TRUE(ParseCodexFeatureState(*listed, kCodexFeature).on) << *listed;
  f = EnableCodexFeature(cli, session, config, std::string(kCodexFeature));
  EXPECT_EQ(f.written, "");
  EXPECT_EQ(f.skip, "");

  // Trust: our two entries, not the user's in between.
  WriteFile(hooksFile,
            "{\"hooks\":{\"PreToolUse\":["
            "{\"matcher\":\"Bash\",\"hooks\":[{\"type\":\"command\",\"command\":\"" +
                home +
                "/.local/bin/qiv hook run codex secret\",\"timeout\":10}]},"
                "{\"matcher\":\"Bash\",\"hooks\":[{\"type\":\"command\",\"command\":\"/usr/bin/mine\",\"timeout\":5}]},"
                "{\"matcher\":\"Bash\",\"hooks\":[{\"type\":\"command\",\"command\":\"" +
                home + "/.local/bin/qiv hook run codex danger\",\"timeout\":10}]}]}}\n");
  TrustOutcome tr = TrustCodexHooks(cli, session, hooksFile, config, home);
  ASSERT_TRUE(tr.skipped.empty()) << tr.skipped[0].reason;
  EXPECT_TRUE(tr.wrote);
  EXPECT_EQ(tr.trusted, (std::vector<std::string>{hooksFile + ":pre_tool_use:0:0", hooksFile + ":pre_tool_use:2:0"}));
  std::string text = ReadFile(config);
  EXPECT_NE(text.find("[hooks.state.\"" + hooksFile + ":pre_tool_use:0:0\"]"), std::string::npos) << text;
  EXPECT_EQ(text.find(":pre_tool_use:1:0"), std::string::npos) << text;
  EXPECT_NE(text.find("default_mode_request_user_input = true"), std::string::npos) << text;
  // Asked again, Codex reports them trusted and nothing is written.
  TrustOutcome again = TrustCodexHooks(cli, session, hooksFile, config, home);
  EXPECT_FALSE(again.wrote);
  EXPECT_TRUE(again.skipped.empty());
  EXPECT_EQ(ReadFile(config), text);
}

}  // namespace
}  // namespace qiv::install
