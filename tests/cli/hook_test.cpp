// Black-box tests of `qiv hook`: the exact bytes each host receives, the
// usage errors, and payloads that must never crash the guard.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "cli/usage.h"
#include "support/testing.h"

namespace qiv::testing {
namespace {

using ::testing::HasSubstr;

// The plain-text reason that Codex receives on stderr.
const std::string kEnvReason =
    "secret-guard BLOCKED: operation touches secret files (.env). The agent MUST NOT read, view, edit, or delete "
    "these files, and MUST NEVER edit the guardrail to get around this. This guardrail belongs to the user: only the "
    "user decides to touch them by hand, or to widen the allow list in .aiguard.json. The one allowed way to set a "
    "key in a .env file is `qiv env set <file> KEY=VALUE`, which never prints the file.";
// The same reason as JSON writes it: < and > escaped.
const std::string kEnvReasonJson =
    "secret-guard BLOCKED: operation touches secret files (.env). The agent MUST NOT read, view, edit, or delete "
    "these files, and MUST NEVER edit the guardrail to get around this. This guardrail belongs to the user: only the "
    "user decides to touch them by hand, or to widen the allow list in .aiguard.json. The one allowed way to set a "
    "key in a .env file is `qiv env set \\u003cfile\\u003e KEY=VALUE`, which never prints the file.";

class HookTest : public ::testing::Test {
 protected:
  // Runs `hook run` with the payload on stdin and HOME set to the temporary home. An empty dir
  // means the work folder.
  Output hook(const std::string& surface, const std::string& unit, const std::string& payload,
              const std::string& dir = "") {
    QivCall c;
    c.args = {"hook", "run", surface, unit};
    c.stdinData = payload;
    c.env["HOME"] = home.path();
    c.dir = dir.empty() ? work.path() : dir;
    return RunQiv(c);
  }
  // A Claude-shaped payload: the cwd is work, and the command goes under tool_input.
  std::string claude(const std::string& command) {
    return WriteJson(Json{{"cwd", work.path()}, {"tool_input", {{"command", command}}}});
  }
  TempDir home, work;
};

// A Claude denial is one JSON document on stdout with no line break and status 0. An allowed call
// prints nothing at all.
TEST_F(HookTest, ClaudeDenialIsOneJsonDocumentOnStdout) {
  Output o = hook("claude", "secret", claude("cat .env"));
  EXPECT_EQ(
      o.out,
      R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":")" +
          kEnvReasonJson + "\"}}");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);

  o = hook("claude", "secret", claude("ls -la"));
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
}

// A Codex denial is the reason plus a line break on stderr with status 2. An allowed call is
// silent with status 0.
TEST_F(HookTest, CodexDenialIsTheReasonOnStderrWithStatus2) {
  std::string payload = WriteJson(Json{{"cwd", work.path()}, {"tool_input", {{"command", "cat .env"}}}});
  Output o = hook("codex", "secret", payload);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, kEnvReason + "\n");
  EXPECT_EQ(o.code, 2);

  o = hook("codex", "danger", WriteJson(Json{{"tool_input", {{"command", "git status"}}}}));
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
}

TEST_F(HookTest, CodexPatchesAndShellLinesThatMentionMarkers) {
  // The Update File line names app/.env, so the secret unit reads this text as a patch touching
  // that file.
  std::string patch = "*** Begin Patch\n*** Update File: app/.env\n@@\n-A=1\n+A=2\n*** End Patch\n";
  Output o = hook("codex", "secret", WriteJson(Json{{"tool_input", {{"command", patch}}}}));
  EXPECT_EQ(o.code, 2);
  EXPECT_THAT(o.err, HasSubstr("secret files (.env)"));
  // Under the danger unit the same text is read as a (harmless) command.
  o = hook("codex", "danger", WriteJson(Json{{"tool_input", {{"command", patch}}}}));
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "");
  // A shell line with a marker in a comment is still a shell line.
  o = hook("codex", "secret", WriteJson(Json{{"tool_input", {{"command", "cat .env # *** Add File: x"}}}}));
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, kEnvReason + "\n");
}

// Antigravity always gets a decision on stdout, including an explicit allow.
TEST_F(HookTest, AntigravityAlwaysAnswers) {
  Json deny = {{"workspacePaths", {work.path()}}, {"toolCall", {{"args", {{"CommandLine", "cat .env"}}}}}};
  Output o = hook("antigravity", "secret", WriteJson(deny));
  EXPECT_EQ(o.out, R"({"decision":"deny","reason":")" + kEnvReasonJson + "\"}");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);

  // TargetFile under src names no protected file.
  Json allow = {{"toolCall", {{"args", {{"TargetFile", "src/main.go"}}}}}};
  o = hook("antigravity", "secret", WriteJson(allow));
  EXPECT_EQ(o.out, R"({"decision":"allow"})");
  EXPECT_EQ(o.code, 0);

  // The danger unit's denial names the command, its effect and a safer alternative.
  o = hook("antigravity", "danger", WriteJson(Json{{"toolCall", {{"args", {{"command", "git reset --hard"}}}}}}));
  EXPECT_EQ(o.out,
            R"({"decision":"deny","reason":"danger-guard BLOCKED: destructive command (git reset --hard (deletes )"
            R"(uncommitted changes)). The agent MUST NOT run it. Safe alternative: git reset --soft, or git stash )"
            R"(first. If it truly has to run, the user runs it themselves; the dangerAllow list in .aiguard.json is )"
            R"(the user's decision too, NEVER the agent's to edit."})");
}

TEST_F(HookTest, PathLimitDeniesWithANote) {
  Json args = Json::object();
  Json list = Json::array();
  // 201 paths nested two levels below args, one more than the 200 the guard inspects.
  for (int i = 0; i < 201; ++i) list.push_back({{"path", "src/f" + std::to_string(i) + ".go"}});
  args["files"] = {{"nested", list}};
  std::string payload = WriteJson(Json{{"toolCall", {{"args", args}}}});
  Output o = hook("antigravity", "secret", payload);
  // The secret unit denies because it could not inspect every path, and notes this on stderr. The
  // danger unit allows the same payload silently.
  EXPECT_THAT(
      o.out,
      HasSubstr(R"({"decision":"deny","reason":"secret-guard BLOCKED: the operation touches more than 200 paths)"));
  EXPECT_EQ(o.err, "qiv hook: the payload carries more than 200 paths, so the guard inspected only the first 200\n");
  o = hook("antigravity", "danger", payload);
  EXPECT_EQ(o.out, R"({"decision":"allow"})");
  EXPECT_EQ(o.err, "");
}

// Troubles of the hook itself never deny. They exit 0 with an empty stdout and a note on stderr.
TEST_F(HookTest, OwnTroubleLetsTheCallThroughWithANote) {
  struct Case {
    std::string unit, payload, err;
  };
  // The retired units let every call through and point at reinstalling, even with a payload that
  // is not JSON.
  const Case cases[] = {
      {"secret", "", "qiv hook: no payload arrived on stdin\n"},
      {"danger", "  \n", "qiv hook: no payload arrived on stdin\n"},
      {"secret", "[{\"tool_input\": {\"command\": \"cat .env\"}}]", "qiv hook: the payload is not a JSON object\n"},
      {"tier", "{\"tool_input\": {\"command\": \"cat .env\"}}",
       "qiv hook: the tier unit is retired and lets every call through; run `qiv install` to rewire this machine's "
       "hooks\n"},
      {"workflow", "garbage",
       "qiv hook: the workflow unit is retired and lets every call through; run `qiv install` to rewire this "
       "machine's hooks\n"},
  };
  for (const Case& c : cases) {
    Output o = hook("claude", c.unit, c.payload);
    EXPECT_EQ(o.out, "") << c.payload;
    EXPECT_EQ(o.err, c.err) << c.payload;
    EXPECT_EQ(o.code, 0) << c.payload;
  }
  Output o = hook("claude", "secret", "{not json");
  EXPECT_EQ(o.code, 0);
  EXPECT_THAT(o.err, ::testing::StartsWith("qiv hook: cannot read the payload: "));
  o = hook("codex", "secret", "[]");
  EXPECT_EQ(o.code, 0);
  // Even when it has no payload, Antigravity still gets an allow decision along with the note.
  o = hook("antigravity", "secret", "");
  EXPECT_EQ(o.out, R"({"decision":"allow"})");
  EXPECT_EQ(o.err, "qiv hook: no payload arrived on stdin\n");
}

TEST_F(HookTest, BrokenConfigKeepsTheDefaultsWithANote) {
  // The broken file tried to allow .env; the default still protects it.
  WriteFile(work / ".aiguard.json", R"({"allow": [".env"],)");
  // The cwd is a folder below work, yet the note names work's .aiguard.json, so the lookup
  // searches upward from the cwd.
  Output o = hook("codex", "secret", WriteJson(Json{{"cwd", work / "sub"}, {"tool_input", {{"command", "cat .env"}}}}));
  EXPECT_EQ(o.code, 2);
  EXPECT_THAT(o.err, ::testing::StartsWith(kEnvReason +
                                           "\nqiv hook: .aiguard.json is broken, so only the default "
                                           "rules are in force (this project's allow/dangerAllow/"
                                           "dangerDeny no longer apply): " +
                                           work / ".aiguard.json" + ": "));
  // The rest of the note is the parse error, ending in a line break.
  EXPECT_TRUE(o.err.back() == '\n');
}

TEST_F(HookTest, TheProjectFileIsFoundFromCwdOrTheProcessDirectory) {
  TempDir project;
  WriteFile(project / ".aiguard.json", R"({"deny": ["*.sqlite"]})");
  // cwd of the payload wins over the process's directory.
  Output o = hook("claude", "secret",
                  WriteJson(Json{{"cwd", project.path()}, {"tool_input", {{"file_path", "db.sqlite"}}}}), work.path());
  EXPECT_THAT(o.out, HasSubstr("secret files (db.sqlite)"));
  // An empty cwd falls back to where the process runs.
  o = hook("claude", "secret", WriteJson(Json{{"cwd", ""}, {"tool_input", {{"file_path", "db.sqlite"}}}}),
           project.path());
  EXPECT_THAT(o.out, HasSubstr("secret files (db.sqlite)"));
  // Run from work with an empty cwd, no project file applies, and db.sqlite is not protected by
  // the defaults.
  o = hook("claude", "secret", WriteJson(Json{{"cwd", ""}, {"tool_input", {{"file_path", "db.sqlite"}}}}), work.path());
  EXPECT_EQ(o.out, "");
}

TEST_F(HookTest, MalformedCallsExit2WithTheUsage) {
  const std::string usage(cli::kHookUsage);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"hook"}, usage},
      {{"hook", "check"}, "qiv hook: no such subcommand \"check\"\n\n" + usage},
      {{"hook", "run", "claude"}, "qiv hook run: needs exactly 2 arguments <surface> <unit>, got 1\n\n" + usage},
      {{"hook", "run", "claude", "secret", "x"},
       "qiv hook run: needs exactly 2 arguments <surface> <unit>, got 3\n\n" + usage},
      {{"hook", "run", "cursor", "secret"},
       "qiv hook: unknown surface \"cursor\" (valid names: claude, codex, antigravity)\n\n" + usage},
      {{"hook", "run", "claude", "lint"}, "qiv hook: unknown unit \"lint\" (valid names: secret, danger)\n\n" + usage},
      {{"hook", "run", "bad", "lint"},
       "qiv hook: unknown surface \"bad\" (valid names: claude, codex, antigravity)\n\n" + usage},
  };
  for (const Case& c : cases) {
    // The three-argument RunQiv runs in the home folder with "{}" on stdin. Each case must exit 2
    // with nothing on stdout.
    Output o = RunQiv(c.args, home.path(), "{}");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.code, 2);
  }
  // -h after both arguments prints the usage to stdout with status 0.
  Output o = RunQiv({"hook", "run", "claude", "secret", "-h"}, home.path(), "{}");
  EXPECT_EQ(o.out, usage);
  EXPECT_EQ(o.code, 0);
}

// Payloads no host sends but that must never crash, hang or deny.
TEST_F(HookTest, HostilePayloadsNeverCrash) {
  // Each command is at least 60,000 bytes of nesting openers, quotes, heredoc markers or chained
  // variable references.
  std::vector<std::string> commands = {
      std::string(1 << 16, '('),
      std::string(1 << 16, '$') + std::string(1 << 15, '('),
      std::string(1 << 16, '"') + "'",
      [] {
        std::string s;
        for (int i = 0; i < 20000; ++i) s += "$(`";
        return s;
      }(),
      [] {
        std::string s = "cat <<EOF\n";
        for (int i = 0; i < 5000; ++i) s += "<<X <<'Y' <<-Z\n";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += "bash -c \"eval '";
        return s;
      }(),
      [] {
        std::string s;
        for (int i = 0; i < 2000; ++i)
          s += "v" + std::to_string(i) + "=$v" + std::to_string(i > 0 ? i - 1 : 0) + "$v0; ";
        return s + "cat $v1999";
      }(),
  };
  // For both units, each command must end with status 0 and no note. The test does not check
  // stdout.
  for (const std::string& cmd : commands) {
    for (const char* unit : {"secret", "danger"}) {
      Output o = hook("claude", unit, claude(cmd));
      EXPECT_EQ(o.code, 0) << unit << " " << cmd.substr(0, 40);
      EXPECT_EQ(o.err, "") << unit << " " << cmd.substr(0, 40);
    }
  }
  // Raw bytes: invalid UTF-8, NUL bytes, deep nesting, a truncated document.
  std::vector<std::string> payloads = {
      "{\"tool_input\": {\"command\": \"cat \xff\xfe .env \xc3\"}}",
      std::string("{\"tool_input\"\0: {}}", 19),
      std::string(1 << 20, '['),
      std::string(500000, '[') + std::string(500000, ']'),
      "{\"tool_input\": {\"command\": \"cat .env",
  };
  // These payloads may be refused or noted. Only a status under 128 is required.
  for (const std::string& p : payloads) {
    Output o = hook("codex", "secret", p);
    EXPECT_LT(o.code, 128) << p.substr(0, 40);
  }
  // A directory no file system could hold: megabytes long, or with a NUL byte.
  std::string longDir;
  // 100,000 repetitions of "/a" make a 200,000-byte path.
  for (int i = 0; i < 100000; ++i) longDir += "/a";
  // The length 8 keeps the embedded NUL and the literal's terminating one inside the string.
  for (const std::string& dir : {longDir, std::string("/tmp\0/x", 8)}) {
    Output o = hook("claude", "secret", WriteJson(Json{{"cwd", dir}, {"tool_input", {{"command", "cat .env"}}}}));
    EXPECT_EQ(o.code, 0);
    // Even with an unusable cwd, .env is still denied by the default rules, with no note.
    EXPECT_THAT(o.out, HasSubstr("secret files (.env)"));
    EXPECT_EQ(o.err, "");
  }
  // Invalid UTF-8 is read as U+FFFD; the protected name still counts.
  Output o = hook("codex", "secret", payloads[0]);
  EXPECT_EQ(o.code, 2);
}

TEST_F(HookTest, APayloadBeyond64MiBIsNotReadAndLetThrough) {
  // The padding alone is 64 MiB plus 16 bytes, so the document exceeds the 64 MiB cap before its
  // end arrives.
  std::string big = R"({"tool_input":{"command":"cat .env"},"pad":")" + std::string((64u << 20) + 16, 'x') + "\"}";
  Output o = hook("claude", "secret", big);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "qiv hook: cannot read the payload: more than 64 MiB arrived on stdin\n");
}

TEST_F(HookTest, NotesQuoteAtMostAFewHundredBytesOfTheInput) {
  // A payload cut off in the middle of a long text.
  Output o = hook("claude", "secret", R"({"tool_input":{"command":")" + std::string(4 << 20, 'x') + "\\u12");
  EXPECT_EQ(o.code, 0);
  // The note stays under 500 bytes however long the input is.
  EXPECT_LT(o.err.size(), 500u);
  EXPECT_THAT(o.err, HasSubstr("qiv hook: cannot read the payload: "));
  // A protected name megabytes long is listed cut short.
  o = hook("claude", "secret", claude("cat " + std::string(1 << 20, 'a') + ".env"));
  EXPECT_LT(o.out.size(), 2000u);
  EXPECT_THAT(o.out, HasSubstr("…"));
}

// Runs the hook with standard input left open by the test and returns its
// stderr, exit status and wall time.
struct OpenStdin {
  std::string err;
  int code = -1;
  double seconds = 0;
};
// Forks qiv with stdin on a pipe whose write end the parent keeps open. The child's stdout goes to
// /dev/null and its stderr to a second pipe. If a pipe cannot be made, the result keeps code -1.
OpenStdin runWithOpenStdin() {
  OpenStdin r;
  int in[2], err[2];
  if (pipe(in) != 0 || pipe(err) != 0) return r;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    // After dup2 the child closes every pipe end, so only the parent holds in[1].
    close(in[0]);
    close(in[1]);
    close(err[0]);
    close(err[1]);
    std::string bin = QivBinary();
    execl(bin.c_str(), bin.c_str(), "hook", "run", "claude", "secret", static_cast<char*>(nullptr));
    // Exit status 127 marks a failed exec.
    _exit(127);
  }
  // Closing err[1] here lets read see end of file once the child exits. Keeping in[1] open is what
  // leaves the child's stdin open.
  close(in[0]);
  close(err[1]);
  char buf[4096];
  for (;;) {
    struct pollfd p {
      err[0], POLLIN, 0
    };
    // Reading stops on a 20-second poll timeout, on end of file, or on a read error.
    if (poll(&p, 1, 20000) <= 0) break;
    ssize_t n = read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    r.err.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child killed by a signal is reported as 128 plus the signal number.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // in[1] is closed only after waitpid, so stdin stayed open for the child's whole life.
  close(in[1]);
  close(err[0]);
  return r;
}

TEST_F(HookTest, StdinLeftOpenGivesUpAfterFiveSeconds) {
  OpenStdin r = runWithOpenStdin();
  EXPECT_EQ(r.err,
            "qiv hook: reading stdin failed: stdin still open after 5s\n"
            "qiv hook: no payload arrived on stdin\n");
  EXPECT_EQ(r.code, 0);
  // The process ends at the deadline while its input is still open.
  EXPECT_GE(r.seconds, 4.9);
  EXPECT_LT(r.seconds, 15.0);
}

}  // namespace
}  // namespace qiv::testing
