/*
 * Tests the hook layer that turns an agent surface's payload into a guard decision and back into
 * that surface's output. It covers surface and unit names, reading the payload from a descriptor
 * with a deadline, and parsing each surface's JSON into an input holding the command, working
 * directory and paths. It also covers rendering a Decision into Stdout, Stderr and an exit code,
 * and running the whole chain through guard::Run. The grep cases build real folders under the test
 * temp dir, so each one depends on the files left in place by the steps before it. ReadPayloadTest
 * gives every test its own pipe and closes whichever ends are still open.
 */
#include "guard/hookio.h"
#include "guard/glob.h"
#include "guard/hookio_internal.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "support/testing.h"

namespace qiv::guard {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Surface names are matched case-sensitively, so "Claude" fails. The retired units tier and
// workflow still parse, even though the error lists only secret and danger; Retired tells them
// apart.
TEST(HookWords, SurfacesAndUnits) {
  EXPECT_EQ(*ParseSurface("codex"), SurfaceKind::kCodex);
  EXPECT_EQ(ParseSurface("Claude").error().message(),
            "unknown surface \"Claude\" (valid names: claude, codex, antigravity)");
  EXPECT_TRUE(ParseUnit("danger").ok());
  EXPECT_TRUE(ParseUnit("tier").ok());
  EXPECT_TRUE(ParseUnit("workflow").ok());
  EXPECT_EQ(ParseUnit("lint").error().message(), "unknown unit \"lint\" (valid names: secret, danger)");
  EXPECT_TRUE(Retired("tier"));
  EXPECT_FALSE(Retired("secret"));
  // A name is quoted cut short.
  EXPECT_LT(ParseUnit(std::string(5000, 'u')).error().message().size(), 300u);
  // The 300-byte bound shows that a 5000-byte name is quoted cut short by the same capping that
  // Capped performs below.
  EXPECT_LT(ParseSurface(std::string(5000, 's')).error().message().size(), 300u);
}

// Errors are compared by prefix only, because after "cannot read the payload: " comes the reader's
// own detail.
TEST(Parse, PayloadErrors) {
  struct Case {
    std::string payload;
    const char* want;  // prefix of the error
  };
  // The last payload is built with an explicit length of 9 so the NUL byte stays inside the JSON
  // string, where a raw control character is not valid.
  const Case cases[] = {
      {"", "no payload arrived on stdin"},
      {" \n\t ", "no payload arrived on stdin"},
      {"[1]", "the payload is not a JSON object"},
      {"\"text\"", "the payload is not a JSON object"},
      {"{", "cannot read the payload: "},
      {"{\"a\":1} trailing", "cannot read the payload: "},
      {std::string("{\"a\":\"\0\"}", 9), "cannot read the payload: "},
  };
  for (const Case& c : cases) {
    input in;
    // "/fb" is the fallback directory; later tests show it becomes in.dir when the payload gives
    // no usable cwd.
    Error err = parse(SurfaceKind::kClaude, "secret", c.payload, "/fb", &in);
    ASSERT_TRUE(err) << c.payload;
    EXPECT_THAT(err.message(), ::testing::StartsWith(c.want)) << c.payload;
  }
}

TEST(Parse, ValidJsonTheStrictReaderRefusesIsReadAndJudged) {
  // A lone surrogate escape or a number beyond the double range, even in a
  // member the guard never reads, on every surface and unit.
  const std::pair<SurfaceKind, const char*> secretPayloads[] = {
      {SurfaceKind::kClaude, R"({"tool_input":{"command":"cat .env # \ud800"}})"},
      {SurfaceKind::kClaude, R"({"n":1e400,"tool_input":{"command":"cat .env"}})"},
      {SurfaceKind::kCodex, R"({"x":"\udc00\ud800","tool_input":{"command":"cat .env"},"n":-1E+999})"},
      {SurfaceKind::kAntigravity, R"({"toolCall":{"args":{"CommandLine":"cat .env","big":1e400}},"s":"\ud83d"})"},
  };
  // Each payload must still deny .env under the secret unit, and stderr must carry no "qiv hook:"
  // note, so the lenient read is not reported as a problem.
  for (auto& [surface, payload] : secretPayloads) {
    Output o = guard::Run(surface, "secret", payload, "/");
    EXPECT_THAT(o.Stdout + o.Stderr, HasSubstr("secret files (.env)")) << payload;
    EXPECT_THAT(o.Stderr, ::testing::Not(HasSubstr("qiv hook:"))) << payload;
    std::string danger = payload;
    // "cat .env" and "rm -rf b" are both 8 bytes, so the danger payload differs only in the
    // command.
    danger.replace(danger.find("cat .env"), 8, "rm -rf b");
    Output d = guard::Run(surface, "danger", danger, "/");
    EXPECT_THAT(d.Stdout + d.Stderr, HasSubstr("rm -rf (recursive delete")) << payload;
  }
  // A lone surrogate in the command is replaced by a fixed three-byte sequence, a valid surrogate
  // pair becomes its four UTF-8 bytes, and numbers out of double range in an unread array do not
  // fail the parse.
  input in;
  ASSERT_FALSE(parse(SurfaceKind::kClaude, "secret",
                     R"({"tool_input":{"command":"echo \ud800x \ud83d\ude00"},"n":[1e400,-2e999,1e-999]})", "/", &in));
  EXPECT_EQ(in.command, "echo \xEF\xBF\xBDx \xF0\x9F\x98\x80");
  // Still refused: what is not JSON.
  EXPECT_TRUE(parse(SurfaceKind::kClaude, "secret", R"({"a":"\ud800)", "/", &in));
  EXPECT_TRUE(parse(SurfaceKind::kClaude, "secret", R"({"a":1e400)", "/", &in));
}

TEST(Parse, ErrorsQuoteAtMostAFewHundredBytes) {
  input in;
  std::string cut = R"({"tool_input":{"command":")" + std::string(1 << 20, 'x');
  // A one-MiB unterminated string ending in a half escape; the error must quote only a capped
  // excerpt of it.
  Error err = parse(SurfaceKind::kClaude, "secret", cut + "\\u", "/", &in);
  ASSERT_TRUE(err);
  EXPECT_LT(err.message().size(), 400u);
  EXPECT_EQ(Capped("short"), "short");
  // The default cap is 300 bytes, followed by an ellipsis.
  EXPECT_EQ(Capped(std::string(400, 'a')), std::string(300, 'a') + "…");
  // A cut never splits a character.
  EXPECT_EQ(Capped("ab\xC3\xA9", 3), "ab…");
}

TEST(Parse, FieldsTheSurfacesAlsoSend) {
  input in;
  // Codex sends its command as an argument list too.
  ASSERT_FALSE(parse(SurfaceKind::kCodex, "secret",
                     R"({"tool_input":{"command":["bash","-lc","cat .env && echo 'x'"]}})", "/", &in));
  // Each argument is single-quoted and joined with spaces; an embedded quote becomes '\'' so the
  // shell rebuilds the same words.
  EXPECT_EQ(in.command, R"('bash' '-lc' 'cat .env && echo '\''x'\''')");
  EXPECT_THAT(
      guard::Run(SurfaceKind::kCodex, "secret", R"({"tool_input":{"command":["bash","-lc","cat .env"]}})", "/").Stderr,
      HasSubstr("secret files (.env)"));
  // A Codex denial is signalled by exit code 2, matching render below.
  EXPECT_EQ(guard::Run(SurfaceKind::kCodex, "danger", R"({"tool_input":{"command":["rm","-rf","build"]}})", "/").Code,
            2);
  // Claude's Grep tool names the file or folder it searches as "path".
  ASSERT_FALSE(
      parse(SurfaceKind::kClaude, "secret", R"({"tool_input":{"pattern":"KEY","path":"config/.env"}})", "/", &in));
  EXPECT_THAT(in.paths, ElementsAre("config/.env"));
  // ...and the files it reads there by "glob": a glob that may select a
  // protected name is denied, listed as written; one that cannot is not.
  std::string empty = ::testing::TempDir() + "grep-empty";
  // An empty folder, so these verdicts rest on the glob alone and not on any file found.
  std::filesystem::create_directories(empty);
  // grepIn sets cwd to dir and returns only Stdout; for Claude an empty Stdout means the call is
  // allowed.
  auto grepIn = [](const std::string& dir, const std::string& input) {
    return guard::Run(SurfaceKind::kClaude, "secret", R"({"cwd":")" + dir + R"(","tool_input":{)" + input + "}}", "/")
        .Stdout;
  };
  auto globbed = [](const std::string& glob) {
    return R"("pattern":".","path":".","glob":")" + glob + R"(","output_mode":"content")";
  };
  for (std::string glob : {".env", "**/.env*", "*.pem", "config/.env.local", "id_*"}) {
    std::string out = grepIn(empty, globbed(glob));
    EXPECT_THAT(out, HasSubstr("\"permissionDecision\":\"deny\"")) << glob;
    EXPECT_THAT(out, HasSubstr("secret files (" + guard::FilePatterns::Base(glob) + ")")) << glob;
  }
  // None of these globs is treated as selecting a protected name, so each passes with no output.
  for (std::string glob : {"*.ts", "src/**/*.py", ".env.example", "!.env"})
    EXPECT_EQ(grepIn(empty, globbed(glob)), "") << glob;
  // A content search of a folder shows every file under it, hidden ones
  // included: a protected file there is named, and the way out is to narrow
  // the search. Names only (files_with_matches, the default) show no content.
  std::string tree = ::testing::TempDir() + "grep-tree";
  // Removed first so files left by an earlier run cannot change what the search finds.
  std::filesystem::remove_all(tree);
  // Protected files are placed in a plain subfolder, under .git and under node_modules.
  for (const char* f : {"/app/main.py", "/app/config/.env.local", "/app/.git/id_rsa", "/app/node_modules/x/.env"}) {
    std::filesystem::create_directories(std::filesystem::path(tree + f).parent_path());
    std::ofstream(tree + f) << "x";
  }
  // With no path the search starts at cwd, which is the tree, and the denial names .env.local.
  EXPECT_THAT(grepIn(tree, R"("pattern":"KEY","output_mode":"content")"), HasSubstr("secret files (.env.local). "));
  EXPECT_THAT(grepIn(tree, R"("pattern":"KEY","path":"app","output_mode":"content")"),
              HasSubstr("narrow it with path or glob to files that are not protected."));
  // Narrowing by glob or to a single file, or asking only for file names, lets the same search
  // through.
  EXPECT_EQ(grepIn(tree, R"("pattern":"KEY","path":"app","glob":"*.py","output_mode":"content")"), "");
  EXPECT_EQ(grepIn(tree, R"("pattern":"KEY","path":"app/main.py","output_mode":"content")"), "");
  EXPECT_EQ(grepIn(tree, R"("pattern":"KEY","path":"app","output_mode":"files_with_matches")"), "");
  EXPECT_EQ(grepIn(tree, R"("pattern":"KEY","path":"app")"), "");
  // The guard's own settings hold no secret: a folder search that would show
  // some of their lines goes through, but asking for the file by name does not.
  std::filesystem::remove_all(tree + "/app/config");
  std::ofstream(tree + "/app/.aiguard.json") << "{}";
  EXPECT_EQ(grepIn(tree, R"("pattern":"KEY","path":"app","output_mode":"content")"), "");
  EXPECT_THAT(grepIn(tree, R"("pattern":"KEY","path":"app/.aiguard.json","output_mode":"content")"),
              HasSubstr("\"permissionDecision\":\"deny\""));
  // .env.local is put back so the .gitignore cases below have a protected file to hide.
  std::filesystem::remove(tree + "/app/.aiguard.json");
  std::filesystem::create_directories(tree + "/app/config");
  std::ofstream(tree + "/app/config/.env.local") << "x";
  // Inside a repository (app, which holds .git) the search skips what
  // .gitignore names, as measured with the real CLI; forms the guard does
  // not read still count, and so does a leading dot matched by "*".
  const std::pair<const char*, bool> ignores[] = {
      {".env.local\n", false},
      {".env*\n", false},
      {"config/\n", false},
      {"/config/.env.local\n", false},
      {"config/.env.local\n", false},
      {"*.local\n", true},
      {"/.env.local\n", true},
      {"app/config/.env.local\n", true},
      {"# .env.local\n", true},
      {".env.local\n!x\n", true},
      {"other\n", true},
  };
  // Each case rewrites app/.gitignore from scratch. For example "config/.env.local" hides the
  // file, so the output is empty, while "/.env.local" is anchored at app and misses
  // config/.env.local, so the search is denied.
  for (const auto& [text, denied] : ignores) {
    std::ofstream(tree + "/app/.gitignore", std::ios::trunc) << text;
    EXPECT_EQ(grepIn(tree, R"("pattern":"KEY","path":"app","output_mode":"content")").empty(), !denied) << text;
  }
  std::filesystem::remove(tree + "/app/.gitignore");
  // A .gitignore in tree, above the repository, is not consulted, so the search from tree is still
  // denied.
  std::ofstream(tree + "/.gitignore") << ".env*\n";
  EXPECT_NE(grepIn(tree, R"("pattern":"KEY","output_mode":"content")"), "") << "a .gitignore above the repository";
  std::ofstream(tree + "/app/.gitignore") << ".env*\n";
  // With .git gone, app is no repository and its own .gitignore no longer hides the file.
  std::filesystem::remove_all(tree + "/app/.git");
  EXPECT_NE(grepIn(tree, R"("pattern":"KEY","output_mode":"content")"), "") << "outside a repository";
  std::filesystem::remove_all(tree);
  // Antigravity lists of paths.
  ASSERT_FALSE(parse(SurfaceKind::kAntigravity, "secret",
                     R"({"toolCall":{"args":{"file_path":["a.txt",".env"],"nested":{"paths":["id_rsa",3]}}}})", "/",
                     &in));
  // Arrays of strings under path keys are collected at any depth; the number 3 is skipped.
  EXPECT_THAT(in.paths, ElementsAre("a.txt", ".env", "id_rsa"));
}

// file_path comes before notebook_path whatever their order in the text, then each edit in turn;
// empty strings and non-object edits are dropped.
TEST(Parse, ClaudePathsInOrderAndTheDirectory) {
  input in;
  ASSERT_FALSE(parse(SurfaceKind::kClaude, "secret", R"({
    "cwd": "/repo",
    "tool_input": {"command": "ls", "notebook_path": "n.ipynb", "file_path": "a.txt",
                   "edits": [{"file_path": "b.txt"}, {"file_path": ""}, 7, {"file_path": "c.txt"}]}
  })",
                     "/fb", &in));
  EXPECT_EQ(in.command, "ls");
  EXPECT_EQ(in.dir, "/repo");
  EXPECT_THAT(in.paths, ElementsAre("a.txt", "n.ipynb", "b.txt", "c.txt"));

  // An empty or mistyped cwd falls back; members of the wrong type count as absent.
  ASSERT_FALSE(parse(SurfaceKind::kClaude, "secret", R"({"cwd": "", "tool_input": {"command": 5, "file_path": ["x"]}})",
                     "/fb", &in));
  EXPECT_EQ(in.dir, "/fb");
  EXPECT_EQ(in.command, "");
  EXPECT_THAT(in.paths, IsEmpty());
  // A tool_input that is not an object yields no command or paths, and the parse still succeeds.
  ASSERT_FALSE(parse(SurfaceKind::kClaude, "secret", R"({"cwd": 1, "tool_input": "x"})", "/fb", &in));
  EXPECT_EQ(in.dir, "/fb");
}

TEST(Parse, CodexPatchesAndCommands) {
  struct Case {
    const char* unit;
    std::string command;
    std::string wantCommand;
    std::vector<std::string> wantPaths;
  };
  // The envelope names src/.env; under the secret unit its paths follow the file_path.
  const std::string envelope = "*** Begin Patch\n*** Update File: src/.env\n@@\n-a\n+b\n*** End Patch\n";
  // A marker at a line start adds its path, but the command stays a command unless the text is
  // itself an envelope, as in the "x" case.
  const Case cases[] = {
      // An apply_patch envelope is only a patch.
      {"secret", envelope, "", {"f.txt", "src/.env"}},
      {"secret", "  \n" + envelope, "", {"f.txt", "src/.env"}},
      // Under the danger unit the text is a command.
      {"danger", envelope, envelope, {"f.txt"}},
      // A shell line that only mentions a marker is still run by the shell.
      {"secret", "cat .env # *** Add File: x", "cat .env # *** Add File: x", {"f.txt"}},
      {"secret", "cat .env\n*** Add File: x", "cat .env\n*** Add File: x", {"f.txt", "x"}},
      {"secret", "ls -la", "ls -la", {"f.txt"}},
  };
  for (const Case& c : cases) {
    // Every case has the same file_path and cwd, so only command and paths vary.
    Json doc = {{"cwd", "/w"}, {"tool_input", {{"file_path", "f.txt"}, {"command", c.command}}}};
    input in;
    ASSERT_FALSE(parse(SurfaceKind::kCodex, c.unit, WriteJson(doc), "/fb", &in)) << c.command;
    EXPECT_EQ(in.command, c.wantCommand) << c.command;
    EXPECT_EQ(in.paths, c.wantPaths) << c.command;
    EXPECT_EQ(in.dir, "/w");
  }
}

// dir is the first workspacePaths entry. Paths come in this order: file_path, FilePath, patch
// paths from content with spaces trimmed, then nested members in key order, so alpha's paths come
// before zeta's although zeta is written first.
TEST(Parse, AntigravityCommandDirectoryAndPathsAtAnyDepth) {
  input in;
  ASSERT_FALSE(parse(SurfaceKind::kAntigravity, "secret", R"({
    "workspacePaths": ["/ws", "/other"],
    "toolCall": {"args": {
      "command": "fallback",
      "zeta": {"path": "z.txt"},
      "alpha": [{"TargetFile": "a1"}, [{"uri": "a2"}]],
      "FilePath": "top",
      "file_path": "first",
      "content": "*** Add File: added.txt\n*** Delete File:   gone.txt  "
    }}
  })",
                     "/fb", &in));
  EXPECT_EQ(in.command, "fallback");
  EXPECT_EQ(in.dir, "/ws");
  EXPECT_THAT(in.paths, ElementsAre("first", "top", "added.txt", "gone.txt", "a1", "a2", "z.txt"));

  // CommandLine is preferred to command, and a non-string workspace path falls back to /fb.
  ASSERT_FALSE(parse(SurfaceKind::kAntigravity, "secret",
                     R"({"workspacePaths": [1], "toolCall": {"args": {"CommandLine": "cl", "command": "c"}}})", "/fb",
                     &in));
  EXPECT_EQ(in.command, "cl");
  EXPECT_EQ(in.dir, "/fb");
}

TEST(Parse, PathLimitTruncates) {
  Json args = Json::object();
  Json nested = Json::array();
  // There are 201 nested objects, one more than the limit.
  for (int i = 0; i < 201; ++i) nested.push_back({{"path", "f" + std::to_string(i)}});
  args["deep"] = {{"deeper", nested}};
  Json doc = {{"toolCall", {{"args", args}}}};
  input in;
  ASSERT_FALSE(parse(SurfaceKind::kAntigravity, "secret", WriteJson(doc), "/fb", &in));
  // Only the first kPathLimit paths are kept, in order, so the last one is f199, and truncated
  // records the cut.
  EXPECT_EQ(in.paths.size(), kPathLimit);
  EXPECT_TRUE(in.truncated);
  EXPECT_EQ(in.paths.back(), "f199");
}

TEST(Parse, DeepNestingDoesNotExhaustTheStack) {
  std::string deep = R"({"toolCall": {"args": {"a": )";
  // 200000 nested arrays; a reader that recursed once per level would exhaust the stack here.
  for (int i = 0; i < 200000; ++i) deep += "[";
  deep += R"({"path": ".env"})";
  for (int i = 0; i < 200000; ++i) deep += "]";
  deep += "}}}";
  input in;
  ASSERT_FALSE(parse(SurfaceKind::kAntigravity, "secret", deep, "/fb", &in));
  EXPECT_THAT(in.paths, ElementsAre(".env"));
}

TEST(ApplyPatchPaths, MarkersAtLineStartsAfterTrimming) {
  // Markers count only at line starts after trimming, a trailing CR is dropped, an empty name adds
  // nothing, and repeats are kept, giving a, b, a.
  EXPECT_THAT(applyPatchPaths("*** Begin Patch\n  *** Update File: a\n*** Move to: b\r\n*** Add File:\n"
                              "x *** Add File: no\n*** Delete File: a\n"),
              ElementsAre("a", "b", "a"));
  EXPECT_TRUE(isPatchEnvelope("\n\t *** Begin Patch\n"));
  // A marker quoted inside a shell command is not an envelope, because the text must begin with
  // the marker after whitespace.
  EXPECT_FALSE(isPatchEnvelope("echo '*** Begin Patch'"));
}

TEST(Render, ShapesPerSurface) {
  Decision deny{true, "no <&> \"x\"", {"m"}};
  Output o = render(SurfaceKind::kClaude, deny, "");
  EXPECT_EQ(o.Stdout, R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
                      R"("permissionDecisionReason":"no \u003c\u0026\u003e \"x\""}})");
  EXPECT_EQ(o.Stderr, "");
  EXPECT_EQ(o.Code, 0);

  o = render(SurfaceKind::kCodex, deny, "a note");
  EXPECT_EQ(o.Stdout, "");
  // Codex prints the reason, then the note behind the "qiv hook: " prefix, on stderr.
  EXPECT_EQ(o.Stderr, "no <&> \"x\"\nqiv hook: a note\n");
  EXPECT_EQ(o.Code, 2);

  o = render(SurfaceKind::kAntigravity, deny, "");
  EXPECT_EQ(o.Stdout, R"({"decision":"deny","reason":"no \u003c\u0026\u003e \"x\""})");
  // Antigravity always answers with JSON, even to allow, and puts the note on stderr.
  o = render(SurfaceKind::kAntigravity, Decision{}, "n");
  EXPECT_EQ(o.Stdout, R"({"decision":"allow"})");
  EXPECT_EQ(o.Stderr, "qiv hook: n\n");
  EXPECT_EQ(o.Code, 0);

  // An allow with no note produces nothing at all on Claude and Codex.
  for (SurfaceKind s : {SurfaceKind::kClaude, SurfaceKind::kCodex}) {
    o = render(s, Decision{}, "");
    EXPECT_EQ(o.Stdout, "");
    EXPECT_EQ(o.Stderr, "");
    EXPECT_EQ(o.Code, 0);
  }
}

TEST(RunHook, RetiredUnitsLetEverythingThrough) {
  // A retired unit does not even parse the payload, so text that is not JSON still passes, with a
  // note.
  Output o = guard::Run(SurfaceKind::kClaude, "tier", "not even json", "/");
  EXPECT_EQ(o.Stdout, "");
  EXPECT_EQ(o.Stderr,
            "qiv hook: the tier unit is retired and lets every call through; run `qiv install` to rewire this "
            "machine's hooks\n");
  EXPECT_EQ(o.Code, 0);
}

TEST(RunHook, BrokenConfigNoteComesBeforeTheCheckNote) {
  testing::TempDir tmp;
  testing::WriteFile(tmp / ".aiguard.json", "{oops");
  Json args = Json::object();
  // Keys counting from 1000 keep string order equal to numeric order, and 201 of them exceed the
  // path limit.
  for (int i = 0; i < 201; ++i) args["k" + std::to_string(1000 + i)] = {{"path", "f" + std::to_string(i)}};
  Json doc = {{"workspacePaths", {tmp.path()}}, {"toolCall", {{"args", args}}}};
  Output o = guard::Run(SurfaceKind::kAntigravity, "secret", WriteJson(doc), "/");
  EXPECT_THAT(o.Stdout, HasSubstr(R"("decision":"deny")"));
  EXPECT_THAT(o.Stderr, ::testing::StartsWith("qiv hook: .aiguard.json is broken, so only the default rules are in "
                                              "force (this project's allow/dangerAllow/dangerDeny no longer apply): " +
                                              tmp / ".aiguard.json" + ": "));
  // The config note comes first and the truncation note last, joined by a newline.
  EXPECT_THAT(o.Stderr, ::testing::EndsWith(
                            "\nthe payload carries more than 200 paths, so the guard inspected only the first 200\n"));
  // One "qiv hook: " prefix for the joined note.
  EXPECT_EQ(o.Stderr.find("qiv hook: ", 1), std::string::npos);
}

// Each test gets a fresh pipe. A test that closes an end itself sets it to -1 so TearDown does not
// close it again.
class ReadPayloadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
  void TearDown() override {
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
};

TEST_F(ReadPayloadTest, ReadsToTheEnd) {
  std::string big(300000, 'x');
  // More than a pipe holds: write from a child so the reader drains it.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds_[0]);
    size_t off = 0;
    while (off < big.size()) {
      ssize_t n = write(fds_[1], big.data() + off, big.size() - off);
      if (n <= 0) _exit(1);
      off += static_cast<size_t>(n);
    }
    _exit(0);
  }
  // The parent must close its write end; otherwise the reader never sees end of file and waits
  // until the deadline.
  close(fds_[1]);
  fds_[1] = -1;
  Payload p = readPayload(fds_[0], Duration::Seconds(10));
  EXPECT_FALSE(p.err);
  EXPECT_EQ(p.data.size(), big.size());
  int status = 0;
  // Reaps the child so no zombie outlives the test.
  waitpid(pid, &status, 0);
}

TEST_F(ReadPayloadTest, AnOpenStreamGivesUpAtTheDeadlineWithNoBytes) {
  // The write end stays open, so the reader hits the deadline instead of end of file.
  ASSERT_EQ(write(fds_[1], "{\"partial\"", 10), 10);
  auto start = std::chrono::steady_clock::now();
  Payload p = readPayload(fds_[0], Duration::Milliseconds(200));
  auto took = std::chrono::steady_clock::now() - start;
  // A timed-out read returns an error and drops the partial bytes it received.
  ASSERT_TRUE(p.err);
  EXPECT_EQ(p.err.message(), "stdin still open after 200ms");
  EXPECT_EQ(p.data, "");
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(ReadPayload, AClosedDescriptorIsAReadError) {
  // Descriptor 1000 is expected to be unopened; the message names /dev/stdin whatever descriptor
  // was read.
  Payload p = readPayload(1000, Duration::Seconds(1));
  ASSERT_TRUE(p.err);
  EXPECT_EQ(p.err.message(), "read /dev/stdin: bad file descriptor");
}

}  // namespace
}  // namespace qiv::guard
