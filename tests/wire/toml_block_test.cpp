/*
 * Tests the managed TOML block that qiv adds to the codex config.toml: building it, stripping
 * fenced blocks, parsing table headers, spotting a tui table the user already defines, finding
 * fences while skipping any inside multi-line strings, and moving host-written tables out of the
 * block. The CodexConfig fixture drives CodexStatusStep against a temporary home, with a backup
 * session and a writer that counts its calls. Tests check the exact bytes written, how many writes
 * happened and why a file was skipped. An install followed by an uninstall must give back the
 * user's bytes, and a second install must write nothing.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/timefmt.h"
#include "home/backup.h"
#include "support/testing.h"
#include "wire/toml_block.h"
#include "wire/toml_check.h"

namespace qiv::wire {
namespace {

using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// The exact text codexStatusBlock must return. Inputs are built around it and whole files are
// compared against it, so a change to the block's wording has to be made here as well.
const std::string kBlock =
    "# >>> qiv statusline — managed by qiv, remove it with `qiv uninstall`\n"
    "[tui]\n"
    "status_line = [\"model-with-reasoning\", \"current-dir\", \"git-branch\", \"context-used\", \"five-hour-limit\", "
    "\"weekly-limit\"]\n"
    "# <<< qiv statusline\n";

TEST(TomlBlock, TheBlockIsValidTomlAndStripsToNothing) {
  EXPECT_EQ(codexStatusBlock(), kBlock);
  // checkToml returns something that is false when the text parses, so this asserts that the block
  // on its own is valid TOML.
  EXPECT_FALSE(checkToml(kBlock));
  // In the cases, one blank line just before a block goes with it, so "a = 1\n\n" plus the block
  // strips to "a = 1\n". Lines around a block in the middle join up, and every block in the text
  // is removed. Indented fences with any label after "qiv" count as well, and the newline before
  // such a fence goes with it.
  struct Case {
    std::string src, want;
  } cases[] = {
      {kBlock, ""},
      {"a = 1\n\n" + kBlock, "a = 1\n"},
      {"a = 1\n" + kBlock + "b = 2\n", "a = 1\nb = 2\n"},
      {"a = 1\n\n" + kBlock + "\n[x]\n" + kBlock + "y = 1\n", "a = 1\n\n[x]\ny = 1\n"},
      {"\n" + kBlock, ""},
      {"a = 1\n  # >>> qiv old\nstuff\n  # <<< qiv old", "a = 1"},
  };
  for (const auto& c : cases) {
    auto s = stripTomlBlock(c.src);
    ASSERT_TRUE(s.ok()) << c.src;
    EXPECT_EQ(*s, c.want) << c.src;
  }
  // An opening fence with no closing fence fails instead of guessing where the block ends, and the
  // exact message is pinned.
  auto bad = stripTomlBlock("a = 1\n# >>> qiv statusline\n[tui]\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "found a `# >>> qiv` fence with no `# <<< qiv` to close it — not guessing where the block ends, fix it by "
            "hand");
}

// tableKey splits a header line into its key parts. It accepts surrounding spaces, array-of-tables
// brackets, a trailing comment and both quote styles, and returns nullopt for a key/value line or
// an unclosed quote.
TEST(TomlBlock, TableKeys) {
  using V = std::vector<std::string>;
  EXPECT_EQ(tableKey("[tui]"), V{"tui"});
  EXPECT_EQ(tableKey("  [[ tui ]]  # comment"), V{"tui"});
  EXPECT_EQ(tableKey("[ \"tui\" ]"), V{"tui"});
  // The dot inside the literal quotes belongs to the name and the bare dot separates parts, which
  // gives two parts.
  EXPECT_EQ(tableKey("['a.b' . c]"), (V{"a.b", "c"}));
  // Inside a quoted part, '#' is not a comment and an escaped quote becomes a plain quote
  // character.
  EXPECT_EQ(tableKey("[\"x#y\".\"q\\\"\"]"), (V{"x#y", "q\""}));
  EXPECT_EQ(tableKey("key = [1]"), std::nullopt);
  EXPECT_EQ(tableKey("[\"open]"), std::nullopt);
}

// Every TOML form that defines tui keeps our block out; a literal reading
// would append a second tui table and leave the file unloadable.
TEST(TomlBlock, ForeignTuiInEveryForm) {
  // Each form of an existing tui definition maps to one of three message prefixes: a tui table
  // header, a status_line key anywhere, or dotted keys, an inline table or a sub-table.
  const std::string header =
      "the user already declares a [tui] table; appending a second [tui] table would break the TOML";
  const std::string status = "status_line is already set by the user, keeping the user's configuration";
  const std::string other = "the user already defines tui (as dotted keys, an inline table or a sub-table)";
  // A [tui] header is reported as a header even when it also holds status_line. The near misses
  // ("tuix", a dotted tui.x under [a], "status_lines") and an empty file must give an empty
  // result.
  struct Case {
    std::string src, want;
  } cases[] = {
      {"[tui]\n", header},
      {"[[tui]]\nx = 1\n", header},
      {"[ \"tui\" ] # mine\n", header},
      {"['tui']\n", header},
      {"[tui]\nstatus_line = []\n", header},
      {"[other]\nstatus_line = [\"x\"]\n", status},
      {"[other]\n  status_line\t= 1\n", status},
      {"tui.theme = \"x\"\n", other},
      {"tui = { theme = \"x\" }\n", other},
      {"\"tui\".theme = \"x\"\n", other},
      {"'tui' . theme = \"x\"\n", other},
      {"[tui.theme]\nname = \"x\"\n", other},
      {"model = \"o\"\n[tuix]\na = 1\n[a]\ntui.x = 1\nstatus_lines = 2\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string got = foreignTui(c.src);
    // Only the expected prefix is compared, so the message may add detail after it. An expected
    // empty string must match the whole result.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.src;
    if (c.want.empty()) {
      EXPECT_EQ(got, "") << c.src;
    }
  }
  // Invalid TOML is reported through the same call, with a message that carries the line number.
  EXPECT_NE(foreignTui("a = \n").find("config.toml is not valid TOML (line 1"), std::string::npos);
  // A byte-order mark then a stray non-ASCII letter where blanks may stand
  // once ran the parser into undefined behaviour; it is just an error.
  EXPECT_TRUE(checkToml("\xEF\xBB\xBF\xEF\xBB\xB6m\x03"));
  // Non-ASCII bytes used as a bare key are rejected, while the same bytes inside a comment and a
  // string value parse.
  EXPECT_TRUE(checkToml("\xC3\xA9 = 1\n"));
  EXPECT_FALSE(checkToml("# caf\xC3\xA9\nname = \"jos\xC3\xA9\"\n"));
}

// Fixture for CodexStatusStep and TidyCodexConfig against a config.toml under a temporary home.
class CodexConfig : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string path = tmp / "home/.codex/config.toml";
  // Backups go to their own directory, with a fixed timestamp so the session directory is
  // predictable.
  backup::Session session = backup::Session::New(tmp / "backups", FromUnixSeconds(1700000000));
  // Counts calls to io.Write, so a test can prove that an unchanged install performs no write at
  // all.
  int writes = 0;
  // Empty unless a test sets it, in which case it is handed to BlockIO as the post-write check.
  std::function<Error(const std::string&, const std::string&)> verify;
  // Built fresh on each call so it picks up the current session and verify, which a test may
  // replace between runs.
  BlockIO io() {
    BlockIO io;
    io.Backup = &session;
    io.Write = [this](const std::string& p, std::string_view d) {
      writes++;
      // Creates the parent directories with mode 0700 before an atomic write with mode 0600, so a
      // missing ~/.codex is created first.
      if (Error e = MkdirAll(DirName(p), 0700)) return e;
      return WriteFileAtomic(p, d, WriteOptions{.mode = 0600});
    };
    io.Verify = verify;
    return io;
  }
  // The config path is passed in both of the last two fields.
  home::Surface surface() { return home::Surface{SurfaceKind::kCodex, "codex", "", {}, "", path, path}; }
  // Any error from the step fails the test. The outcome is returned so the caller can inspect
  // Written and Skipped.
  BlockOutcome run(bool install) {
    BlockOutcome out;
    Error e = CodexStatusStep(io(), surface(), install, out);
    EXPECT_FALSE(e) << e.message();
    return out;
  }
};

TEST_F(CodexConfig, AddedAndRemovedKeepingTheUsersTables) {
  const std::string user = "model = \"o3\"  # mine\n\n[projects.\"/w\"]\ntrust_level = \"trusted\"\n";
  WriteFile(path, user);
  // The block is appended after a single blank line, and the result must still parse as TOML.
  EXPECT_EQ(run(true).Written, std::vector<std::string>{path});
  EXPECT_EQ(ReadFile(path), user + "\n" + kBlock);
  EXPECT_FALSE(checkToml(ReadFile(path)));

  writes = 0;
  EXPECT_TRUE(run(true).Written.empty());  // twice writes nothing
  EXPECT_EQ(writes, 0);

  // Uninstall gives back exactly the user's text, blank separator included.
  run(false);
  EXPECT_EQ(ReadFile(path), user);

  // Two blocks (an older run's and ours) become one.
  WriteFile(path, kBlock + user + "\n" + kBlock);
  // A block at the top and another at the end are both stripped, and one fresh block is appended.
  run(true);
  EXPECT_EQ(ReadFile(path), user + "\n" + kBlock);
}

TEST_F(CodexConfig, RoundTripsEveryShapeOfUserConfig) {
  // Shapes: no trailing newline, extra trailing blank lines, CRLF line ends, comment only, arrays
  // of tables, a multi-line string followed by a comment, and non-ASCII keys and paths.
  const std::string shapes[] = {
      "a = 1",
      "a = 1\n\n\n",
      "a = 1\r\n[b]\r\nc = \"d\"\r\n",
      "# only a comment",
      "[[arr]]\nx = 1\n[[arr]]\nx = 2\n",
      "s = \"\"\"\nmulti\nline\n\"\"\"\n# trailing comment\n",
      "name = \"jos\xC3\xA9\"\n[projects.\"/home/jos\xC3\xA9\"]\ntrust_level = \"trusted\"\n",
  };
  for (const auto& user : shapes) {
    WriteFile(path, user);
    run(true);
    std::string once = ReadFile(path);
    EXPECT_FALSE(checkToml(once)) << once;
    writes = 0;
    run(true);
    // A second install over an already wired file must not write at all.
    EXPECT_EQ(writes, 0) << user;
    run(false);
    EXPECT_EQ(ReadFile(path), user) << once;
  }
}

// An editor that turned the whole file, our block included, to CRLF line
// ends: the block is still ours to refresh and remove, and no lone CR is
// left behind for Codex to refuse.
TEST_F(CodexConfig, ACrlfFileKeepsItsBlockHandled) {
  // Puts '\r' before every '\n', so "a\nb\n" becomes "a\r\nb\r\n".
  auto crlf = [](const std::string& t) {
    std::string out;
    for (char c : t) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  };
  const std::string user = crlf("model = \"o3\"\n\n[projects.\"/w\"]\ntrust_level = \"trusted\"\n");
  // The user's CRLF text, a CRLF blank separator, then the block in CRLF.
  WriteFile(path, user + "\r\n" + crlf(kBlock));
  auto stripped = stripTomlBlock(ReadFile(path));
  ASSERT_TRUE(stripped.ok());
  // Stripping removes the CRLF separator along with the CRLF block and leaves the user's CRLF
  // lines untouched.
  EXPECT_EQ(*stripped, user);
  BlockOutcome o = run(true);
  EXPECT_TRUE(o.Skipped.empty()) << o.Skipped[0].reason;
  // The refreshed block is written with LF ends after an LF separator, while the user's part keeps
  // its CRLF.
  EXPECT_EQ(ReadFile(path), user + "\n" + kBlock);
  WriteFile(path, user + "\r\n" + crlf(kBlock));
  o = run(false);
  EXPECT_TRUE(o.Skipped.empty()) << o.Skipped[0].reason;
  EXPECT_EQ(ReadFile(path), user);
}

// Fence lines quoted inside a multi-line string are the user's text: install
// and uninstall keep them, byte for byte.
TEST_F(CodexConfig, FencesInsideMultiLineStringsAreText) {
  // Fence lines with a [tui] table between them, embedded in each shape as plain string text.
  const std::string quoted = "# >>> qiv statusline\n[tui]\nstatus_line = []\n# <<< qiv statusline\n";
  // Shapes: a basic multi-line string, a literal multi-line string, an escaped quote before two
  // quotes that close nothing, a single-line string of escaped quotes followed by a literal
  // multi-line string, and an opening fence alone. In the last shape, 21 is the length of "# <<<
  // qiv statusline\n", so that substr drops the closing fence. The third shape ends with five
  // quotes, and the two extra quotes belong to the string.
  const std::string shapes[] = {
      "developer_instructions = \"\"\"\nKeep this:\n" + quoted + "\"\"\"\n",
      "notes = '''\n" + quoted + "'''\n[a]\nb = 1\n",
      "x = \"\"\"one \\\"\"\" still\n" + quoted + "end\"\"\"\"\"\n",
      "q = \"\\\"\\\"\\\"\"\ns = '''\n" + quoted + "'''\n",
      "title = \"\"\"\n" + kBlock.substr(0, kBlock.size() - 21) + "\"\"\"\n",  // an unclosed fence inside a string
  };
  for (const auto& user : shapes) {
    SCOPED_TRACE(user);
    ASSERT_FALSE(checkToml(user));
    // fenceRange succeeds with no value when every fence line sits inside a string.
    auto r = fenceRange(user);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_FALSE(r->has_value());
    WriteFile(path, user);
    BlockOutcome o = run(true);
    EXPECT_TRUE(o.Skipped.empty()) << o.Skipped[0].reason;
    EXPECT_EQ(ReadFile(path), user + "\n" + kBlock);
    run(false);
    EXPECT_EQ(ReadFile(path), user);
  }
  // A quote in a comment or a single-line string opens nothing.
  const std::string notOpened = "a = \"'''\"  # \"\"\"\n" + kBlock;
  auto r = fenceRange(notOpened);
  ASSERT_TRUE(r.ok() && r->has_value());
}

// With no config file, install creates one holding only the block.
TEST_F(CodexConfig, EmptyOrMissingConfigGetsTheBlockAlone) {
  run(true);
  EXPECT_EQ(ReadFile(path), kBlock);
  run(false);
  EXPECT_EQ(ReadFile(path), "");  // uninstall never deletes the config
  // The file is already empty, so a second uninstall has nothing to write.
  EXPECT_TRUE(run(false).Written.empty());
}

TEST_F(CodexConfig, UsersTuiOrBrokenTomlIsNeverTouched) {
  // The user's own tui in four forms, status_line under another table, and a file that is not
  // TOML.
  const std::string cases[] = {
      "[tui]\ntheme = \"dark\"\n",
      "tui.theme = \"dark\"\n",
      "tui = { theme = \"dark\" }\n",
      "[tui.notifications]\nsound = true\n",
      "[profile]\nstatus_line = []\n",
      "model = \n",  // not TOML at all
  };
  for (const auto& user : cases) {
    WriteFile(path, user);
    BlockOutcome out;
    Error e = CodexStatusStep(io(), surface(), true, out);
    // An error is accepted only if it is the unclosed-fence message. Otherwise exactly one skip
    // must name this path. Either way nothing is written and the file keeps its bytes.
    if (e) {
      EXPECT_NE(e.message().find("with no `# <<< qiv` to close it"), std::string::npos) << e.message();
    } else {
      ASSERT_EQ(out.Skipped.size(), 1u) << user;
      EXPECT_EQ(out.Skipped[0].path, path);
    }
    EXPECT_TRUE(out.Written.empty()) << user;
    EXPECT_EQ(ReadFile(path), user);
  }
}

TEST_F(CodexConfig, AFailedVerificationRevertsFromTheBackup) {
  // A check that always fails after the write, so install has to restore the file from the backup
  // taken just before.
  verify = [](const std::string& surface, const std::string& file) -> Error {
    EXPECT_EQ(surface, "codex");
    return Error(file + ": codex doctor reported `config could not be loaded`");
  };
  const std::string user = "model = \"o3\"\n";
  WriteFile(path, user);
  BlockOutcome out = run(true);
  EXPECT_TRUE(out.Written.empty());
  ASSERT_EQ(out.Skipped.size(), 1u);
  // The reason names the revert and carries the check's message, which includes the file path.
  EXPECT_EQ(out.Skipped[0].reason, "could not verify config.toml after writing, so it was REVERTED from the backup: " +
                                       path + ": codex doctor reported `config could not be loaded`");
  EXPECT_EQ(ReadFile(path), user);

  // A config that did not exist is removed again.
  ASSERT_FALSE(RemoveIfExists(path));
  // A new session in another directory, so this install's backup is taken from the now missing
  // file.
  session = backup::Session::New(tmp / "backups2", FromUnixSeconds(1700000000));
  out = run(true);
  // The backup records that no file existed, so the revert deletes the file instead of writing an
  // empty one.
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(out.Skipped.size(), 1u);
}

// Codex's own writers put their tables inside our block when it is last in
// the file. They are moved out byte for byte before the block is stripped,
// so a refresh or an uninstall never deletes them.
TEST_F(CodexConfig, TablesCodexWroteInsideTheBlockSurvive) {
  const std::string user = "model = \"o3\"\n";
  const std::string codexTables =
      "\n[hooks.state.\"/h/.codex/hooks.json:pre_tool_use:0:0\"]\ntrusted_hash = \"sha256:ab\"\n\n[features]\nx = "
      "true\n";
  // The block up to, but not including, its closing fence.
  std::string ours = kBlock.substr(0, kBlock.rfind("# <<<"));
  // Tables the host wrote go before the closing fence, which places them inside the block.
  WriteFile(path, user + "\n" + ours + codexTables + "# <<< qiv statusline\n");

  BlockOutcome out;
  // Tidying moves the host's tables out after the closing fence, byte for byte, and leaves the
  // block whole.
  ASSERT_FALSE(TidyCodexConfig(io(), path, out));
  EXPECT_EQ(ReadFile(path), user + "\n" + kBlock + codexTables);
  auto again = tidyTomlBlock(ReadFile(path));
  // Tidying an already tidy file reports no change.
  EXPECT_FALSE(again.changed);

  WriteFile(path, user + "\n" + ours + codexTables + "# <<< qiv statusline\n");
  run(true);
  std::string installed = ReadFile(path);
  // After a refresh the host's tables sit straight after the user's text, and the fresh block
  // follows one blank line.
  EXPECT_EQ(installed, user + codexTables + "\n" + kBlock);
  run(false);
  EXPECT_EQ(ReadFile(path), user + codexTables);

  // A key inside our [tui] table cannot move without changing its meaning.
  std::string keyInside = user + "\n" + ours + "animations = false\n# <<< qiv statusline\n";
  WriteFile(path, keyInside);
  out = run(true);
  ASSERT_EQ(out.Skipped.size(), 1u);
  EXPECT_NE(out.Skipped[0].reason.find("config.toml has settings inside qiv's [tui] block (line 6)"), std::string::npos)
      << out.Skipped[0].reason;
  // The refused file is left exactly as it was.
  EXPECT_EQ(ReadFile(path), keyInside);

  // Lines put before our [tui] stay in the table they were in.
  std::string before =
      "[a]\n" + kBlock.substr(0, kBlock.find("[tui]")) + "k = 1\n" + kBlock.substr(kBlock.find("[tui]"));
  auto t = tidyTomlBlock(before);
  ASSERT_TRUE(t.refusal.empty()) << t.refusal;
  EXPECT_EQ(t.text, "[a]\nk = 1\n" + kBlock);
}

}  // namespace
}  // namespace qiv::wire
