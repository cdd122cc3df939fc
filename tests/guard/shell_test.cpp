#include "guard/shell.h"
#include "guard/shell_internal.h"

#include "base/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

namespace qiv::guard {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Words = std::vector<std::string>;

// ---- scanLine ----------------------------------------------------------------------

struct ScanCase {
  std::string line;
  std::vector<Words> toks;                      // toks of each segment, in order
  std::vector<std::vector<size_t>> holes = {};  // holes of each segment (empty = none anywhere)
  bool balanced = true;
};

class ShellScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ShellScanTest, SegmentsWordsAndHoles) {
  const ScanCase& c = GetParam();
  scanResult r = scanLine(c.line);
  std::vector<Words> toks;
  std::vector<std::vector<size_t>> holes;
  bool anyHole = false;
  for (const segment& s : r.segs) {
    toks.push_back(s.toks);
    holes.push_back(s.holes);
    anyHole = anyHole || !s.holes.empty();
  }
  EXPECT_EQ(toks, c.toks) << c.line;
  if (c.holes.empty()) {
    EXPECT_FALSE(anyHole) << c.line;
  } else {
    EXPECT_EQ(holes, c.holes) << c.line;
  }
  EXPECT_EQ(r.balanced, c.balanced) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellScanTest,
    ::testing::Values(
        // Quotes and escapes.
        ScanCase{"echo 'a b' | wc -l", {{"echo", "a b"}, {"wc", "-l"}}}, ScanCase{"echo \"\" x", {{"echo", "", "x"}}},
        ScanCase{"echo a\\ b \\\"c\\\" 'd'\"e\"f", {{"echo", "a b", "\"c\"", "def"}}},
        ScanCase{"echo \"it's \\$HOME\" '$HOME'", {{"echo", "it's $HOME", "$HOME"}}},
        // A comment starts only at the start of a word and hides the rest
        // of its line, apostrophes included, and nothing after the line.
        ScanCase{"echo a # b", {{"echo", "a"}}}, ScanCase{"echo a#b $# \\#c", {{"echo", "a#b", "$#", "#c"}}},
        ScanCase{"ls # it's fine\ncat .env", {{"ls"}, {"cat", ".env"}}},
        ScanCase{"echo x;# y\nrm -rf b", {{"echo", "x"}, {"rm", "-rf", "b"}}},
        // A line continuation is removed before reading.
        ScanCase{"ca\\\nt .e\\\nnv", {{"cat", ".env"}}}, ScanCase{"echo 'a\\\nb'", {{"echo", "a\\\nb"}}},
        // $'...' decodes its escapes; $"..." is a double-quoted string.
        ScanCase{"cat $'.env' $'\\x2eenv' $'\\056env' $'\\u002eenv' $'a\\'b' $\"x\"",
                 {{"cat", ".env", ".env", ".env", ".env", "a'b", "x"}}},
        ScanCase{"echo \"$'x'\"", {{"echo", "$'x'"}}},
        // $IFS outside quotes separates words.
        ScanCase{"cat${IFS}.env $IFS\"$IFS\"", {{"cat", ".env", "$IFS"}}},
        // Brace expansion, outside quotes only.
        ScanCase{"cat .{env,x} a{1..3}b '{p,q}' {x} ${y} {a,b",
                 {{"cat", ".env", ".x", "a1b", "a2b", "a3b", "{p,q}", "{x}", "${y}", "{a,b"}}},
        ScanCase{"cat .e{n,m}{v,w}", {{"cat", ".env", ".enw", ".emv", ".emw"}}},
        // Lists and pipelines cut segments; empty ones are dropped.
        ScanCase{"a&&b||c|&d;;e\nf", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}}},
        // An "&" or "|" inside a redirection does not end the command.
        ScanCase{"ls 2>&1 >>out", {{"ls", "2", ">&", "1", ">>", "out"}}},
        ScanCase{"cat 2>&1 .env", {{"cat", "2", ">&", "1", ".env"}}},
        ScanCase{"echo x >| .env; a &>> log <&3 b|&c & >d",
                 {{"echo", "x", ">|", ".env"}, {"a", "&>>", "log", "<&", "3", "b"}, {"c"}, {">", "d"}}},
        ScanCase{"cat<in>out 2>>err <<<\"x y\"", {{"cat", "<", "in", ">", "out", "2", ">>", "err", "<<<", "x y"}}},
        // Substitutions: the container first, with a hole, then the inner commands.
        // A word that is a substitution alone stands as an empty word.
        ScanCase{"cat $(echo .env)", {{"cat", ""}, {"echo", ".env"}}, {{1}, {}}},
        ScanCase{"cat `echo .env` x", {{"cat", "", "x"}, {"echo", ".env"}}, {{1}, {}}},
        ScanCase{"echo $(a $(b c) d) e", {{"echo", "", "e"}, {"a", "", "d"}, {"b", "c"}}, {{1}, {1}, {}}},
        ScanCase{"sudo -u \"$(whoami)\" rm", {{"sudo", "-u", "", "rm"}, {"whoami"}}, {{2}, {}}},
        ScanCase{"cat \"$(x)\"b", {{"cat", "b"}, {"x"}}}, ScanCase{"echo \"a $(b) c\"", {{"echo", "a  c"}, {"b"}}},
        ScanCase{"diff <(sort a) >(tee b)", {{"diff", "", ""}, {"sort", "a"}, {"tee", "b"}}, {{1, 2}, {}, {}}},
        ScanCase{"x=$( (a; b) | c )", {{"x="}, {"a"}, {"b"}, {"c"}}},
        ScanCase{"a > >(b) (c)", {{"a", ">", ""}, {"b"}, {"c"}}, {{2}, {}, {}}},
        ScanCase{"echo \\$(x)", {{"echo", "$"}, {"x"}}},
        ScanCase{"echo '$(x)' \"`y`\"", {{"echo", "$(x)", ""}, {"y"}}, {{2}, {}}},
        ScanCase{"$(a) b", {{"", "b"}, {"a"}}, {{0}, {}}},
        // Case patterns end in ")" inside a substitution too.
        ScanCase{"x=$(case $1 in a) cat .env;; esac) y",
                 {{"x=", "y"}, {"case", "$1", "in", "a"}, {"cat", ".env"}, {"esac"}},
                 {{}, {}, {}, {}}},
        // An escaped backtick inside backticks opens a substitution of its own.
        ScanCase{"echo `a \\`cat .env\\` b` c", {{"echo", "", "c"}, {"a", "", "b"}, {"cat", ".env"}}, {{1}, {1}, {}}},
        // Unbalanced lines still give their words.
        ScanCase{"echo \"abc def", {{"echo", "abc def"}}, {}, false},
        ScanCase{"echo 'abc", {{"echo", "abc"}}, {}, false}, ScanCase{"echo abc\\", {{"echo", "abc"}}, {}, false},
        ScanCase{"cat $(echo .env", {{"cat", ""}, {"echo", ".env"}}, {{1}, {}}, false},
        ScanCase{"cat `echo .env", {{"cat", ""}, {"echo", ".env"}}, {{1}, {}}, false},
        // Here-documents: a body is data; an unquoted delimiter lets the
        // body's substitutions run, and only those are read as commands.
        ScanCase{"cat <<'EOF'\n$(rm -rf /)\nEOF\necho hi", {{"cat", "<<", "EOF"}, {"echo", "hi"}}},
        ScanCase{"cat <<EOF\n$(rm x) it's \"q\nrm -rf b\nEOF\nls", {{"cat", "<<", "EOF"}, {"rm", "x"}, {"ls"}}},
        ScanCase{"cat <<'E'OF\nrm -rf b\nEOF\nls", {{"cat", "<<", "EOF"}, {"ls"}}},
        ScanCase{"cat <<-\"E\" >f\n\tbody\n\tE\necho x", {{"cat", "<<", "-E", ">", "f"}, {"echo", "x"}}},
        ScanCase{"cat <<E\\OF\nbody\nEOF\nls", {{"cat", "<<", "EOF"}, {"ls"}}},
        ScanCase{"cat <<'A' <<'B'\na\nA\nb\nB\necho x", {{"cat", "<<", "A", "<<", "B"}, {"echo", "x"}}},
        ScanCase{"cat <<A <<'B'\nx\nA\ny\nB\nls", {{"cat", "<<", "A", "<<", "B"}, {"ls"}}},
        ScanCase{"cat <<'EOF'\r\nrm x\r\nEOF\r\nls", {{"cat", "<<", "EOF"}, {"ls"}}},
        ScanCase{"x=$(cat <<'EOF'\n)\nEOF\n) y", {{"x=", "y"}, {"cat", "<<", "EOF"}}},
        ScanCase{"cat <<<'EOF'\nls", {{"cat", "<<<", "EOF"}, {"ls"}}},
        // A body that never ends runs to the end of the line, as data, and
        // so does one whose closing line carries a trailing blank.
        ScanCase{"cat <<'EOF'\nrm x", {{"cat", "<<", "EOF"}}},
        ScanCase{"cat > d.md <<'EOF'\n  rm -rf build\nEOF \n", {{"cat", ">", "d.md", "<<", "EOF"}}},
        ScanCase{"git commit -F - <<'EOF'\nit's done", {{"git", "commit", "-F", "-", "<<", "EOF"}}},
        ScanCase{"cat <<EOF", {{"cat", "<<", "EOF"}}},
        // Bytes are kept as they are; Unicode white space separates words.
        ScanCase{std::string("cat \xff\x00x \xe2\x82", 10), {{"cat", std::string("\xff\x00x", 3), "\xe2\x82"}}},
        ScanCase{"cat\xc2\xa0.env\xe2\x80\x83x", {{"cat", ".env", "x"}}},
        ScanCase{"echo \\\xc2\xa0x", {{"echo", "\xc2\xa0x"}}}));

TEST(ShellScanTest, TextIsTrimmedSourceWithSubstitutionsKept) {
  scanResult r = scanLine("  cat \"$(echo .env)\" x  ; echo 'q'  ");
  ASSERT_EQ(r.segs.size(), 3u);
  EXPECT_EQ(r.segs[0].text, "cat \"$(echo .env)\" x");
  EXPECT_EQ(r.segs[1].text, "echo .env");
  EXPECT_EQ(r.segs[2].text, "echo 'q'");
}

TEST(ShellScanTest, TextTrimsUnicodeWhiteSpaceLikeTrimSpace) {
  // Pieces without shell syntax, so the whole line is one segment.
  const std::vector<std::string> pieces = {
      " ",        "\t",   "\r",   "\v",   "\xc2\xa0",         "\xe2\x80\x83", "\xe3\x80\x80",
      "\xe2\x80", "\x80", "\x83", "\xe2", "\xf0\x9f\x98\x80", "\xc2\x85",     "a",
      "\xc3\xa9"};
  std::mt19937 rng(11);
  for (int n = 0; n < 5000; ++n) {
    std::string line;
    size_t len = 1 + rng() % 8;
    for (size_t i = 0; i < len; ++i) line += pieces[rng() % pieces.size()];
    scanResult r = scanLine(line);
    std::string_view want = TrimSpace(line);
    if (r.segs.empty()) continue;  // all white space: no words
    ASSERT_EQ(r.segs.size(), 1u) << Quote(line);
    EXPECT_EQ(r.segs[0].text, want) << Quote(line);
  }
}

TEST(ShellScanTest, QuotedHereDocumentBodiesStayWithTheirCommand) {
  scanResult r = scanLine("x $(bash <<'A'\ncat .env\nA\n) <<'B'\nrm -rf /\nB\nls");
  ASSERT_EQ(r.segs.size(), 3u);
  EXPECT_THAT(r.segs[0].toks, ElementsAre("x", "", "<<", "B"));
  EXPECT_THAT(r.segs[0].bodies, ElementsAre("rm -rf /\n"));
  EXPECT_THAT(r.segs[1].toks, ElementsAre("bash", "<<", "A"));
  EXPECT_THAT(r.segs[1].bodies, ElementsAre("cat .env\n"));
  EXPECT_THAT(r.segs[2].toks, ElementsAre("ls"));
}

// ---- here-document operators ------------------------------------------------------------

TEST(ShellHeredocTest, ParseOperator) {
  struct Case {
    std::string line;
    std::optional<std::string> delim;
    bool literal, strip;
  };
  const Case cases[] = {
      {"<<EOF", "EOF", false, false},         {"<< \t'E O F' x", "E O F", true, false},
      {"<<-\"END\"", "END", true, true},      {"<<E\"O\"F;", "EOF", true, false},
      {"<<'open", "open", true, false},       {"<<EOF)", "EOF", false, false},
      {"<<<EOF", std::nullopt, false, false}, {"<< ;", std::nullopt, false, false},
      {"<<''", std::nullopt, false, false},   {"<<", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    std::optional<heredoc> h = parseHeredocOp(c.line, 0);
    ASSERT_EQ(h.has_value(), c.delim.has_value()) << c.line;
    if (!h) continue;
    EXPECT_EQ(h->delim, *c.delim) << c.line;
    EXPECT_EQ(h->literal, c.literal) << c.line;
    EXPECT_EQ(h->strip, c.strip) << c.line;
  }
}

TEST(ShellHeredocTest, BodyEnd) {
  heredoc h{"EOF", true, false};
  heredoc strip{"EOF", true, true};
  std::string body = "x\nEOF \n\tEOF\nEOF\r\nafter";
  // Only a line equal to the delimiter (one trailing CR dropped) ends the body.
  EXPECT_EQ(heredocBodyEnd(body, 0, h), body.find("after"));
  // With "<<-" leading tabs are ignored.
  EXPECT_EQ(heredocBodyEnd(body, 0, strip), body.find("EOF\r"));
  EXPECT_EQ(heredocBodyEnd("x\nEOF", 0, h), 5u);
  EXPECT_EQ(heredocBodyEnd("x\nEOFX\n", 0, h), 7u);
  EXPECT_EQ(heredocBodyEnd("x", 9, h), 1u);
}

// ---- commandInfo -----------------------------------------------------------------------

struct InfoCase {
  Words toks;
  std::string cmd;
  size_t idx;
  std::vector<size_t> alts = {};
};

class ShellCommandInfoTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(ShellCommandInfoTest, FindsTheCommandWord) {
  const InfoCase& c = GetParam();
  cmdInfo info = commandInfo(c.toks);
  EXPECT_EQ(info.cmd, c.cmd) << ::testing::PrintToString(c.toks);
  EXPECT_EQ(info.idx, c.idx) << ::testing::PrintToString(c.toks);
  EXPECT_EQ(info.alts, c.alts) << ::testing::PrintToString(c.toks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellCommandInfoTest,
    ::testing::Values(
        InfoCase{{}, "", 0}, InfoCase{{"x=1"}, "", 1}, InfoCase{{"sudo"}, "", 1}, InfoCase{{"ls", "-l"}, "ls", 0},
        InfoCase{{"/usr/bin/sudo", "/bin/rm", "-rf", "x"}, "rm", 1}, InfoCase{{"\\\\rm", "x"}, "rm", 0},
        InfoCase{{"\"'rm'\""}, "rm", 0},
        InfoCase{{"sudo", "env", "FOO=1", "timeout", "5", "rm", "-rf", "build"}, "rm", 5},
        // Redirections before the command word, with fd numbers and targets.
        InfoCase{{">", "/dev/null", "cat", ".env"}, "cat", 2},
        InfoCase{{"2", ">&", "1", "&>>", "log", "rm", "-rf", "/"}, "rm", 5},
        InfoCase{{"sudo", "-u", "root", "<<<", "x y", "2", ">", "e", "cat"}, "cat", 8}, InfoCase{{"2", "rm"}, "2", 0},
        InfoCase{{"then", "!", "{", "FOO=1", "nohup", "nice", "-10", "ls"}, "ls", 7},
        // Keywords that open compound commands.
        InfoCase{{"if", "cat", ".env"}, "cat", 1}, InfoCase{{"while", "cat", ".env"}, "cat", 1},
        InfoCase{{"until", "!", "grep", "x"}, "grep", 2},
        // Wrapper options that take a value.
        InfoCase{{"sudo", "-u", "admin", "rm", "-rf", "/"}, "rm", 3},
        InfoCase{{"sudo", "-u", "root", "cat", ".env"}, "cat", 3},
        InfoCase{{"timeout", "-s", "KILL", "5", "git", "reset", "--hard"}, "git", 4},
        InfoCase{{"timeout", "-k", "5", "--signal", "TERM", "1m", "git"}, "git", 6},
        InfoCase{{"sudo", "-Eu", "root", "-g", "wheel", "-C", "3", "-D", "/", "ls"}, "ls", 9},
        InfoCase{{"sudo", "-uroot", "ls"}, "ls", 2}, InfoCase{{"sudo", "--user=root", "ls"}, "ls", 2},
        InfoCase{{"sudo", "--user", "root", "--chdir", "/tmp", "ls"}, "ls", 5},
        InfoCase{{"sudo", "-p", "pw:", "-U", "bob", "-r", "r", "-t", "t", "-l", "ls"}, "ls", 10},
        InfoCase{{"sudo", "-i", "-n", "--", "rm"}, "rm", 4},
        InfoCase{{"env", "-u", "HOME", "-C", "/tmp", "-i", "A=1", "ls"}, "ls", 7},
        InfoCase{{"env", "--unset", "HOME", "--chdir=/", "-", "ls"}, "ls", 5},
        InfoCase{{"nice", "-n", "10", "ls"}, "ls", 3}, InfoCase{{"nice", "--adjustment", "-5", "ls"}, "ls", 3},
        InfoCase{{"stdbuf", "-o", "L", "-eL", "grep", "x"}, "grep", 4},
        InfoCase{{"watch", "-n", "2", "-c", "git", "status"}, "git", 4},
        InfoCase{{"watch", "--interval", "2", "ls"}, "ls", 3}, InfoCase{{"exec", "-a", "name", "bash"}, "bash", 3},
        InfoCase{{"time", "-o", "out", "-p", "ls"}, "ls", 4}, InfoCase{{"command", "-v", "rm"}, "rm", 2},
        InfoCase{{"parallel", "-j", "4", "--joblog", "log", "gzip", ":::", "a"}, "gzip", 5},
        // An option the reader does not know (or whose value is optional):
        // the next word is the command, or that option's value.
        InfoCase{{"sudo", "--frobnicate", "x", "rm", "-rf", "/"}, "x", 2, {3}},
        InfoCase{{"sudo", "-Xu", "root", "cat", ".env"}, "root", 2, {3}},
        InfoCase{{"sudo", "-h", "host", "rm"}, "host", 2, {3}}, InfoCase{{"watch", "-d", "ls"}, "ls", 2},
        InfoCase{{"nohup", "--weird", "a", "--weird", "b", "rm"}, "a", 2, {4, 5}},
        InfoCase{{"timeout", "infinity", "rm", "x"}, "infinity", 1, {2}},
        // A substitution as an option's value is that value.
        InfoCase{{"sudo", "-u", "", "rm", "-rf", "build"}, "rm", 3},
        InfoCase{{"env", "-C", "", "git", "clean"}, "git", 3},
        // Redirections with a named fd; function and coproc bodies.
        InfoCase{{"{fd}", ">", ".env", "cat"}, "cat", 3}, InfoCase{{"function", "f", "{", "rm", "-rf", "/"}, "rm", 3},
        InfoCase{{"coproc", "rm", "-rf", "/"}, "rm", 1}, InfoCase{{"coproc", "N", "{", "cat", ".env"}, "cat", 3},
        InfoCase{{"busybox", "cat", ".env"}, "cat", 1},
        // Process-control, tracing and sandboxing wrappers, with their own operands.
        InfoCase{{"flock", "-w", "5", "/tmp/lock", "rm", "-rf", "x"}, "rm", 4},
        InfoCase{{"ionice", "-c", "3", "cat", ".env"}, "cat", 3},
        InfoCase{{"taskset", "-c", "0-3", "cat", ".env"}, "cat", 3},
        InfoCase{{"taskset", "0x3", "git", "push"}, "git", 2},
        InfoCase{{"strace", "-f", "-o", "/dev/null", "cat", ".env"}, "cat", 4},
        InfoCase{{"chroot", "/", "cat", ".env"}, "cat", 2},
        InfoCase{{"chroot", "--userspec=1:1", "/srv", "rm", "-rf", "/"}, "rm", 3},
        InfoCase{{"chrt", "-f", "10", "cat", ".env"}, "cat", 3}, InfoCase{{"unshare", "-rn", "cat", ".env"}, "cat", 2},
        InfoCase{{"doas", "-u", "root", "ls"}, "ls", 3},
        InfoCase{{"faketime", "2020-01-01", "git", "commit"}, "git", 2},
        // Runners that start a tool: the tool is the command.
        InfoCase{{"uv", "run", "pytest"}, "pytest", 2}, InfoCase{{"npx", "prettier", "."}, "prettier", 1},
        InfoCase{{"npx", "-y", "rimraf", "dist"}, "rimraf", 2}, InfoCase{{"pipx", "run", "black", "."}, "black", 2},
        InfoCase{{"poetry", "run", "python", "x"}, "python", 2}, InfoCase{{"pnpm", "dlx", "rimraf", "x"}, "rimraf", 2},
        InfoCase{{"uv", "sync"}, "uv", 0}, InfoCase{{"uv", "run", "--with", "rich", "python"}, "rich", 3, {4}},
        InfoCase{{"direnv", "exec", ".", "cat", ".env"}, "cat", 3}));

TEST(ShellCommandInfoTest, RedirectionToASubstitutionTakesItsWord) {
  // ">$(mktemp) rm": the target is the empty word right after the operator.
  cmdInfo info = commandInfo(Words{">", "", "rm", "-rf"});
  EXPECT_EQ(info.cmd, "rm");
  EXPECT_EQ(info.idx, 2u);
}

TEST(ShellCommandInfoTest, EnvSplitStringIsCommandText) {
  cmdInfo a = commandInfo(Words{"env", "-S", "cat .env", "x"});
  EXPECT_EQ(a.cmd, "x");
  EXPECT_THAT(a.splitStrings, ElementsAre("cat .env"));
  cmdInfo b = commandInfo(Words{"env", "-iS'rm -rf /'"});
  EXPECT_EQ(b.cmd, "");
  EXPECT_THAT(b.splitStrings, ElementsAre("'rm -rf /'"));
  cmdInfo c = commandInfo(Words{"env", "--split-string=cat .env"});
  EXPECT_THAT(c.splitStrings, ElementsAre("cat .env"));
}

TEST(ShellCommandInfoTest, EveryReadingIsKept) {
  Words toks{"sudo"};
  for (int i = 0; i < 40; ++i) {
    toks.push_back("--odd");
    toks.push_back("v");
  }
  toks.push_back("rm");
  cmdInfo info = commandInfo(toks);
  EXPECT_EQ(info.alts.size(), 40u);
  EXPECT_EQ(info.alts.back(), toks.size() - 1);
}

TEST(ShellCommandInfoTest, BaseNameArgsAndHoles) {
  EXPECT_EQ(baseName("/usr/bin/rm"), "rm");
  EXPECT_EQ(baseName("dir/sub//"), "sub");
  EXPECT_EQ(baseName("///"), "");
  EXPECT_EQ(baseName("rm"), "rm");

  segment s;
  s.toks = {"FOO=1", "cat", "a", "b"};
  s.holes = {0, 1, 2, 4};
  s.idx = 1;
  EXPECT_THAT(args(s), ElementsAre("a", "b"));
  EXPECT_THAT(argHoles(s), ElementsAre(0, 2));
  s.idx = 4;
  EXPECT_THAT(args(s), IsEmpty());
  EXPECT_THAT(argHoles(s), IsEmpty());
}

// ---- nested commands and the walk ------------------------------------------------------------

TEST(ShellNestedTest, NestedOfCommands) {
  auto lines = [](const std::vector<nested>& ns) {
    Words out;
    for (const nested& n : ns) out.push_back(n.isArgv ? "argv:" + ::testing::PrintToString(n.argv) : n.line);
    return out;
  };
  EXPECT_THAT(lines(nestedOf("bash", Words{"-lc", "cat .env"})), ElementsAre("cat .env"));
  EXPECT_THAT(lines(nestedOf("sh", Words{"-e", "-c"})), IsEmpty());
  EXPECT_THAT(lines(nestedOf("zsh", Words{"<<<", "rm -rf /"})), ElementsAre("rm -rf /"));
  EXPECT_THAT(lines(nestedOf("bash", Words{"script.sh"})), IsEmpty());
  EXPECT_THAT(lines(nestedOf("eval", Words{"cat", ".env"})), ElementsAre("cat .env"));
  EXPECT_THAT(lines(nestedOf("eval", Words{})), IsEmpty());
  EXPECT_THAT(lines(nestedOf("find", Words{".", "-exec", "rm", "{}", ";", "-okdir", "cat", "{}", "+", "-exec", ";"})),
              ElementsAre("argv:{ \"rm\", \"{}\" }", "argv:{ \"cat\", \"{}\" }"));
  EXPECT_THAT(lines(nestedOf("xargs", Words{"-0", "-I", "{}", "-n", "1", "--max-procs", "4", "-r", "rm", "{}"})),
              ElementsAre("argv:{ \"rm\", \"{}\" }"));
  EXPECT_THAT(lines(nestedOf("xargs", Words{"-n1"})), IsEmpty());
  EXPECT_THAT(lines(nestedOf("cat", Words{"-c", "x"})), IsEmpty());

  EXPECT_EQ(dashCArg(Words{"-o", "pipefail", "-xc", "ls"}), "ls");
  EXPECT_EQ(dashCArg(Words{"--norc", "-c"}), std::nullopt);
  EXPECT_EQ(dashCArg(Words{"-c1", "x"}), std::nullopt);
}

struct Visit {
  int depth;
  std::string cmd;
  size_t idx;
  std::string text;
  bool balanced;
};

// Every visit of a walk, with the depth worked out from the nesting.
std::vector<Visit> walkAll(std::string_view line, bool* balanced = nullptr) {
  std::vector<Visit> out;
  bool b = walkSegments(line, [&](segment& s) {
    out.push_back({0, s.cmd, s.idx, s.text, s.balanced});
    return true;
  });
  if (balanced != nullptr) *balanced = b;
  return out;
}

Words cmds(const std::vector<Visit>& vs) {
  Words out;
  for (const Visit& v : vs) out.push_back(v.cmd);
  return out;
}

TEST(ShellWalkTest, VisitsNestedCommandsThreeLevelsDeep) {
  // Level 0 bash, 1 sh, 2 eval, 3 cat: all visited.
  EXPECT_THAT(cmds(walkAll("bash -c \"sh -c 'eval cat .env'\"")), ElementsAre("bash", "sh", "eval", "cat"));
  // A fourth level is not looked into.
  EXPECT_THAT(cmds(walkAll("bash -c \"sh -c 'eval bash -c cat'\"")), ElementsAre("bash", "sh", "eval", "bash"));
  EXPECT_THAT(cmds(walkAll("find . -exec xargs sudo -u root rm \\; | tee x")),
              ElementsAre("find", "xargs", "rm", "tee"));
}

TEST(ShellWalkTest, VisitorDecidesWhetherToLookInside) {
  Words seen;
  walkSegments("bash -c 'cat .env'; eval 'rm x'", [&](segment& s) {
    seen.push_back(s.cmd);
    return s.cmd != "bash";
  });
  EXPECT_THAT(seen, ElementsAre("bash", "eval", "rm"));
}

TEST(ShellWalkTest, ArgvSegmentsAndNestedBalance) {
  std::vector<Visit> vs = walkAll("find . -exec cat '{}' ';' ; bash -c 'echo \"x'");
  ASSERT_EQ(vs.size(), 4u);
  EXPECT_EQ(vs[1].cmd, "cat");
  EXPECT_EQ(vs[1].text, "cat {}");
  EXPECT_TRUE(vs[1].balanced);
  EXPECT_TRUE(vs[2].balanced);   // bash -c '...' itself is well quoted
  EXPECT_FALSE(vs[3].balanced);  // the line it runs is not
  bool balanced = true;
  walkAll("echo 'x", &balanced);
  EXPECT_FALSE(balanced);
}

TEST(ShellWalkTest, ShellInputIsReadAsCommands) {
  EXPECT_THAT(cmds(walkAll("bash <<< 'cat .env'")), ElementsAre("bash", "cat"));
  EXPECT_THAT(cmds(walkAll("sudo bash -s <<'EOF'\ncat .env\nrm -rf /\nEOF\nls")),
              ElementsAre("bash", "cat", "rm", "ls"));
  // A quoted here-document fed to anything else stays data.
  EXPECT_THAT(cmds(walkAll("python3 - <<'EOF'\nimport os\nEOF")), ElementsAre("python3"));
  // With -c the here-document is the inner command's input, not a script.
  EXPECT_THAT(cmds(walkAll("bash -c 'cat' <<'EOF'\nrm -rf /\nEOF")), ElementsAre("bash", "cat"));
}

TEST(ShellWalkTest, WrapperOptionsNeverHideTheCommand) {
  std::vector<Visit> vs = walkAll("sudo -u admin rm -rf /");
  ASSERT_EQ(vs.size(), 1u);
  EXPECT_EQ(vs[0].cmd, "rm");
  EXPECT_EQ(vs[0].idx, 3u);
  // An unknown option: both readings are visited, the second with its own idx.
  vs = walkAll("sudo --odd x bash -c 'cat .env'");
  ASSERT_EQ(vs.size(), 3u);
  EXPECT_EQ(vs[0].cmd, "x");
  EXPECT_EQ(vs[0].idx, 2u);
  EXPECT_EQ(vs[1].cmd, "bash");
  EXPECT_EQ(vs[1].idx, 3u);
  EXPECT_EQ(vs[2].cmd, "cat");
  // Wrappers that hand their words to a shell or split a string.
  EXPECT_THAT(cmds(walkAll("watch -n 5 'cat .env | wc'")), ElementsAre("cat .env | wc", "cat", "wc"));
  EXPECT_THAT(cmds(walkAll("env -S 'cat .env' x")), ElementsAre("x", "cat"));
  // Redirections before the command do not hide it either.
  EXPECT_THAT(cmds(walkAll("2>/dev/null rm -rf /; >$(mktemp) cat .env")), ElementsAre("rm", "cat", "mktemp"));
  EXPECT_THAT(cmds(walkAll("parallel ::: 'rm -rf /' ls")), ElementsAre(":::", "rm", "ls"));
  // Wrappers that take a command line with -c.
  EXPECT_THAT(cmds(walkAll("script -q -c 'cat .env' /dev/null")), ElementsAre("null", "cat"));
  EXPECT_THAT(cmds(walkAll("su -c 'rm -rf /' root")), ElementsAre("root", "rm"));
  EXPECT_THAT(cmds(walkAll("flock /tmp/l -c 'git push -f'")), ElementsAre("", "git"));
  EXPECT_THAT(cmds(walkAll("npx -c 'cat .env'")), ElementsAre("", "cat"));
}

// Text a command gets on standard input, from a pipe, a here-document or a
// here-string, and files the line writes and then runs.
TEST(ShellWalkTest, FedTextAndScriptsWrittenInTheLine) {
  EXPECT_THAT(cmds(walkAll("cat <<'EOF' | sh\nrm -rf build\nEOF")), ElementsAre("cat", "sh", "rm"));
  EXPECT_THAT(cmds(walkAll("cat <<'EOF' | bash -s -- x\nrm -rf build\nEOF")), ElementsAre("cat", "bash", "rm"));
  EXPECT_THAT(cmds(walkAll("printf 'rm -rf b\\n' > x.sh && sh x.sh")), ElementsAre("printf", "sh", "rm"));
  EXPECT_THAT(cmds(walkAll("echo 'git push -f' > ./run.sh; bash ./run.sh")), ElementsAre("echo", "bash", "git"));
  EXPECT_THAT(cmds(walkAll("cat > s.sh <<'EOF'\n#!/bin/sh\nrm -rf x\nEOF\n./s.sh")), ElementsAre("cat", "s.sh", "rm"));
  EXPECT_THAT(cmds(walkAll("echo 'rm -rf x' | tee t.sh; sh t.sh")), ElementsAre("echo", "tee", "sh", "rm"));
  EXPECT_THAT(cmds(walkAll("make -f - <<'EOF'\nall:\n\t@rm -rf x\nEOF")), ElementsAre("make", "rm"));
  // A script run before it is written, or a file never run, is not read.
  EXPECT_THAT(cmds(walkAll("sh x.sh; echo 'rm -rf x' > x.sh")), ElementsAre("sh", "echo"));
  // An interpreter's program on stdin is its program, not commands.
  std::vector<std::string> programs;
  walkSegments("echo 'import os' | python3; python3 - <<'EOF'\nprint(1)\nEOF\nnode <<< 'x()'", [&](segment& s) {
    if (std::optional<std::string> p = programOf(s)) programs.push_back(*p);
    return true;
  });
  EXPECT_THAT(programs, ElementsAre("import os", "print(1)\n", "x()"));
}

TEST(ShellWalkTest, AmbiguousReadingsAreBoundedByTheLineNotByACount) {
  // Earlier segments full of ambiguous options do not hide a later one.
  std::string line;
  for (int i = 0; i < 40; ++i) line += "env --un X true; timeout --sig TERM 5 true; ";
  line += "env --un HOME rm -rf build";
  bool balanced = false;
  std::vector<Visit> vs = walkAll(line, &balanced);
  EXPECT_TRUE(balanced);
  ASSERT_FALSE(vs.empty());
  EXPECT_EQ(vs.back().cmd, "rm");
  for (const Visit& v : vs) EXPECT_TRUE(v.balanced);
  // A segment whose readings cost more than the line can pay is marked.
  std::string hostile = "sudo";
  for (int i = 0; i < 600; ++i) hostile += " --odd v";
  hostile += " rm -rf /";
  bool marked = false;
  size_t visits = 0;
  walkSegments(hostile, [&](segment& s) {
    ++visits;
    if (s.tooAmbiguous) {
      marked = true;
      EXPECT_FALSE(s.balanced);
    }
    return true;
  });
  EXPECT_TRUE(marked);
  EXPECT_LT(visits, 602u);
}

TEST(ShellWalkTest, TextHandedToAShellIsACommandLine) {
  EXPECT_THAT(cmds(walkAll("echo 'cat .env' | sh")), ElementsAre("echo", "sh", "cat"));
  EXPECT_THAT(cmds(walkAll("printf 'rm -rf b' | bash -s")), ElementsAre("printf", "bash", "rm"));
  EXPECT_THAT(cmds(walkAll("echo 'cat .env' | bash run.sh")), ElementsAre("echo", "bash"));
  EXPECT_THAT(cmds(walkAll("echo 'cat .env' || sh")), ElementsAre("echo", "sh"));
  EXPECT_THAT(cmds(walkAll("source /dev/stdin <<< 'cat .env'")), ElementsAre("source", "cat"));
  EXPECT_THAT(cmds(walkAll("bash -c -- 'cat .env'; sh -e -c -x 'rm x'")), ElementsAre("bash", "cat", "sh", "rm"));
  EXPECT_THAT(cmds(walkAll("bash <<EOF\ncat .env\nEOF")), ElementsAre("bash", "cat"));
  // One-liners that hand their strings to a shell.
  EXPECT_THAT(cmds(walkAll("python3 -c \"import os; os.system('rm -rf b')\"")), ElementsAre("python3", "rm"));
  EXPECT_THAT(cmds(walkAll("node -e \"require('child_process').execSync('cat .env')\"")),
              ElementsAre("node", "child_process", "cat"));
  EXPECT_THAT(cmds(walkAll("python3 -c \"print('rm -rf b')\"")), ElementsAre("python3"));
}

TEST(ShellWalkTest, InterpreterCode) {
  EXPECT_EQ(interpreterCode("python3", Words{"-c", "x", "y"}), "x\n");
  EXPECT_EQ(interpreterCode("perl", Words{"-ne", "p", "f"}), "p\n");
  EXPECT_EQ(interpreterCode("node", Words{"--eval=a"}), "a\n");
  EXPECT_EQ(interpreterCode("awk", Words{"-F", ":", "{print}", "f"}), "{print}");
  EXPECT_EQ(interpreterCode("awk", Words{"-f", "p.awk", "f"}), std::nullopt);
  EXPECT_EQ(interpreterCode("python3", Words{"script.py", "-c", "x"}), std::nullopt);
  EXPECT_EQ(interpreterCode("cat", Words{"-e", "x"}), std::nullopt);
}

// ---- variables -------------------------------------------------------------------------------

// Walks line recording variables as a guard does, and returns what each word
// of the last visited segment running cmd expands to ("?" when it cannot tell).
std::vector<Words> expandOf(std::string_view line, std::string_view cmd) {
  varTable vars;
  std::vector<Words> last;
  walkSegments(line, [&](segment& s) {
    recordVars(s, vars);
    if (s.cmd != cmd) return true;
    last.clear();
    for (const std::string& w : s.toks) {
      Words out;
      if (!expandVars(w, vars, out)) out = {"?"};
      last.push_back(out);
    }
    return true;
  });
  return last;
}

TEST(ShellVarsTest, FollowsAssignmentsDeclarersAndLoops) {
  EXPECT_THAT(expandOf("f=.env; cat $f", "cat"), ElementsAre(Words{"cat"}, Words{".env"}));
  EXPECT_THAT(expandOf("f=.env cat \"${f}\"", "cat"), ElementsAre(Words{"f=.env"}, Words{"cat"}, Words{".env"}));
  EXPECT_THAT(expandOf("for f in a b; do cat $f; done", "cat"),
              ElementsAre(Words{"do"}, Words{"cat"}, Words{"a", "b"}));
  EXPECT_THAT(expandOf("export A=1 B=$A; declare -x C=x$B; echo $C", "echo"), ElementsAre(Words{"echo"}, Words{"x1"}));
  EXPECT_THAT(expandOf("a=1; for a in $a 2; do :; done; b=\"$a-$a\"; echo $b", "echo"),
              ElementsAre(Words{"echo"}, Words{"1-1", "1-2", "2-1", "2-2"}));
  // Unset variables stay as written; set ones follow the last assignment.
  EXPECT_THAT(expandOf("f=x; f=y; echo $HOME/$f$", "echo"), ElementsAre(Words{"echo"}, Words{"$HOME/y$"}));
  // Nested lines share the table.
  EXPECT_THAT(expandOf("f=.env; bash -c 'cat $f'", "cat"), ElementsAre(Words{"cat"}, Words{".env"}));
  // A loop over nothing holds no text at all.
  EXPECT_THAT(expandOf("for f in; do cat $f; done", "cat"), ElementsAre(Words{"do"}, Words{"cat"}, Words{}));
}

TEST(ShellVarsTest, UnfollowableValuesSpread) {
  std::string many = "for f in";
  for (int i = 0; i < 257; ++i) many += " x" + std::to_string(i);
  // More than 256 loop texts: unknown, and so is everything assigned from it.
  EXPECT_THAT(expandOf(many + "; do cat $f; done", "cat"), ElementsAre(Words{"do"}, Words{"cat"}, Words{"?"}));
  EXPECT_THAT(expandOf(many + "; g=a$f; cat $g", "cat"), ElementsAre(Words{"cat"}, Words{"?"}));
  EXPECT_THAT(expandOf(many + "; cat \"$HOME\"", "cat"), ElementsAre(Words{"cat"}, Words{"$HOME"}));
}

TEST(ShellVarsTest, ExpansionBounds) {
  varTable vars;
  Words sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(std::string(1, static_cast<char>('a' + i)));
  vars.vars["a"] = {false, sixteen};
  vars.vars["b"] = {false, sixteen};
  vars.vars["c"] = {false, {"1", "2"}};
  vars.vars["big"] = {false, {std::string(4095, 'x')}};
  vars.vars["u"] = {true, {}};
  Words out;
  ASSERT_TRUE(expandVars("$a$b", vars, out));  // 256 texts: fine
  ASSERT_EQ(out.size(), 256u);
  EXPECT_EQ(out.front(), "aa");
  EXPECT_EQ(out[1], "ab");
  EXPECT_EQ(out.back(), "pp");
  EXPECT_FALSE(expandVars("$a$b$c", vars, out));  // 512
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(expandVars("$big.", vars, out));  // 4096 bytes: fine
  EXPECT_EQ(out[0].size(), 4096u);
  EXPECT_FALSE(expandVars("$big..", vars, out));  // 4097
  EXPECT_FALSE(expandVars("$c$u", vars, out));
  EXPECT_FALSE(expandVars("$u", vars, out));
  ASSERT_TRUE(expandVars("${u", vars, out));  // not a reference
  EXPECT_THAT(out, ElementsAre("${u"));
  ASSERT_TRUE(expandVars("plain", vars, out));
  EXPECT_THAT(out, ElementsAre("plain"));
  varTable empty;
  ASSERT_TRUE(expandVars("$a", empty, out));
  EXPECT_THAT(out, ElementsAre("$a"));
}

TEST(ShellVarsTest, WorkBudgetStopsHostileRepetition) {
  varTable vars;
  vars.vars["f"] = {false, Words(256, std::string(4000, 'x'))};
  Words out;
  size_t ok = 0;
  while (ok < 1000 && expandVars("$f", vars, out)) ++ok;
  // Each use produces about 1 MB; the budget allows a bounded number of them.
  EXPECT_GT(ok, 0u);
  EXPECT_LT(ok, 1000u);
  EXPECT_LE(vars.spent, kVarWorkBudget);
  EXPECT_FALSE(expandVars("$f", vars, out));
  EXPECT_TRUE(expandVars("no variable here", vars, out));
}

// ---- word tests agree with the regular expressions they stand for ------------------------------

// Words are matched byte by byte: a value holding bytes that are not UTF-8
// is still a value (RE2 in its UTF-8 mode would not let "." take them).
TEST(ShellWordTest, MatchesTheRegularExpressions) {
  RE2::Options bytes;
  bytes.set_encoding(RE2::Options::EncodingLatin1);
  RE2 varAssign("^\\w+=", bytes);
  RE2 wrapperArg("^(-|[0-9]+(\\.[0-9]+)?[smhd]?$)", bytes);
  RE2 shortFlagGroup("^-[A-Za-z]+$", bytes);
  RE2 redirectOnly("^[<>]+$", bytes);
  RE2 assignment("(?s)^([A-Za-z_][A-Za-z0-9_]*)=(.*)$", bytes);
  RE2 varRefRe("\\$(?:\\{([A-Za-z_][A-Za-z0-9_]*)\\}|([A-Za-z_][A-Za-z0-9_]*))", bytes);
  const std::string alphabet = "-_=.$<>{}aZ9 0smhd\n\xc3\xa9";
  std::mt19937 rng(7);
  for (int n = 0; n < 20000; ++n) {
    std::string w;
    size_t len = rng() % 7;
    for (size_t i = 0; i < len; ++i) w.push_back(alphabet[rng() % alphabet.size()]);
    EXPECT_EQ(isVarAssign(w), RE2::PartialMatch(w, varAssign)) << w;
    EXPECT_EQ(isWrapperArg(w), RE2::PartialMatch(w, wrapperArg)) << w;
    EXPECT_EQ(isShortFlagGroup(w), RE2::PartialMatch(w, shortFlagGroup)) << w;
    EXPECT_EQ(isRedirectOnly(w), RE2::PartialMatch(w, redirectOnly)) << w;
    std::string name, value;
    bool re = RE2::PartialMatch(w, assignment, &name, &value);
    auto mine = matchAssignment(w);
    ASSERT_EQ(mine.has_value(), re) << w;
    if (re) {
      EXPECT_EQ(mine->first, name);
      EXPECT_EQ(mine->second, value);
    }
    // Every reference, left to right, as RE2 finds them.
    re2::StringPiece rest(w);
    size_t from = 0;
    std::string braced, bare;
    while (true) {
      re2::StringPiece before = rest;
      bool found = RE2::FindAndConsume(&rest, varRefRe, &braced, &bare);
      auto ref = findVarRef(w, from);
      ASSERT_EQ(ref.has_value(), found) << w;
      if (!found) break;
      size_t end = static_cast<size_t>(rest.data() - w.data());
      EXPECT_EQ(ref->pos + ref->len, end) << w;
      EXPECT_EQ(ref->name, braced.empty() ? bare : braced) << w;
      from = end;
      if (rest.size() == before.size()) break;
    }
  }
}

// ---- hostile input ---------------------------------------------------------------------------

TEST(ShellRobustnessTest, DeepSubstitutionsAreBoundedAndUnbalanced) {
  std::string line;
  for (int i = 0; i < 20000; ++i) line += "echo $(";
  line += "cat .env";
  for (int i = 0; i < 20000; ++i) line += ")";
  size_t visits = 0;
  bool sawCat = false;
  bool balanced = walkSegments(line, [&](segment& s) {
    ++visits;
    sawCat = sawCat || s.cmd == "cat";
    return true;
  });
  EXPECT_FALSE(balanced);
  EXPECT_GT(visits, kMaxSubstDepth);
  // The innermost command is still seen, as a word of a segment.
  scanResult r = scanLine(line);
  bool sawEnv = false;
  for (const segment& s : r.segs)
    for (const std::string& t : s.toks) sawEnv = sawEnv || t == ".env";
  EXPECT_TRUE(sawEnv);
  EXPECT_TRUE(sawCat);
}

TEST(ShellRobustnessTest, LongLinesOfEveryKind) {
  // Long lines of short commands, of one word, of "<<", of nested shells.
  std::string cmds;
  for (int i = 0; i < 20000; ++i) cmds += "a;b|";
  EXPECT_EQ(scanLine(cmds).segs.size(), 40000u);
  std::string word(1 << 20, 'x');
  scanResult one = scanLine("cat " + word);
  ASSERT_EQ(one.segs.size(), 1u);
  EXPECT_EQ(one.segs[0].toks[1].size(), word.size());
  std::string heredocs;
  for (int i = 0; i < 20000; ++i) heredocs += "<<'a' ";
  heredocs += "\nx\n";
  scanResult h = scanLine(heredocs);
  EXPECT_TRUE(h.balanced);  // bodies that never end are data to the end
  ASSERT_EQ(h.segs.size(), 1u);
  // Brace words that multiply: expanded while the line can pay, then the
  // line is reported unreadable instead of growing without bound.
  std::string braces = "echo";
  for (int i = 0; i < 20000; ++i) braces += " {a,b}{c,d}{e,f}{g,h}{i,j}{k,l}{m,n}{o,p}";
  scanResult b = scanLine(braces);
  EXPECT_FALSE(b.balanced);
  ASSERT_EQ(b.segs.size(), 1u);
  EXPECT_LT(b.segs[0].toks.size(), 20u * braces.size());
  std::string nestedBraces(100000, '{');
  nestedBraces += std::string(100000, '}');
  EXPECT_EQ(scanLine("echo " + nestedBraces).segs[0].toks.size(), 2u);
  // Defaults without a closing brace, a shell's code among many words.
  varTable vars;
  std::vector<std::string> out;
  std::string defaults;
  for (int i = 0; i < 100000; ++i) defaults += "${a-";
  EXPECT_TRUE(expandVars(defaults, vars, out));
  std::string many = "bash -c '" + std::string(100000, 'x') + "'";
  for (int i = 0; i < 50000; ++i) many += " y";
  EXPECT_EQ(scanLine(many).segs[0].toks.size(), 50003u);
  std::string nested = "eval";
  for (int i = 0; i < 20000; ++i) nested += " eval bash -c";
  size_t visits = 0;
  walkSegments(nested, [&](segment&) {
    ++visits;
    return true;
  });
  EXPECT_EQ(visits, 1u + kMaxNestDepth);
}

}  // namespace
}  // namespace qiv::guard
