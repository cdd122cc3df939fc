/*
 * Tests the marked block the program keeps in a host's instruction file: an opening marker with a
 * version and a SHA-256 of the body, then the body, then a closing marker. FindPromptBlock parses
 * and checks that block and reports whether the body no longer matches its digest.
 * promptBlockBytes builds it. PromptStep installs, refreshes or removes it through a BlockIO whose
 * writer and backup session the fixture supplies. The fixture counts writes so a test can check
 * that a repeated install touches nothing. Each file test asserts that the user's bytes around the
 * block come back exactly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/files.h"
#include "base/sha256.h"
#include "base/timefmt.h"
#include "home/backup.h"
#include "support/testing.h"
#include "wire/prompt_block.h"
#include "wire/prompt_block_internal.h"

namespace qiv::wire {
namespace {

using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

const char* kPrompt = "# Placeholder rules\n\nKeep changes small.\n";

// Builds a block the way the reader expects it, with the digest taken over the body exactly as
// given.
std::string block(const std::string& body, const std::string& version = "1.2.3") {
  return "<!-- qiv:prompt v" + version + " sha256=" + Sha256Hex(body) + " -->\n" + body + "<!-- /qiv:prompt -->\n";
}

TEST(PromptBlock, ReadsVersionAndTellsAnEditedBody) {
  std::string src = "mine\n" + block("rule one\nrule two\n") + "after\n";
  auto b = FindPromptBlock(src);
  ASSERT_TRUE(b.ok()) << b.error().message();
  ASSERT_TRUE(b->has_value());
  EXPECT_EQ((*b)->Version, "1.2.3");
  EXPECT_EQ((*b)->Body, "rule one\nrule two\n");
  EXPECT_FALSE((*b)->Edited);

  std::string edited = src;
  // Changing one byte of the body breaks the digest match, so the block reads as edited.
  edited[edited.find("rule two")] = 'R';
  EXPECT_TRUE((*FindPromptBlock(edited))->Edited);

  // Carriage returns are cut before the markers are compared; the digest
  // covers them.
  std::string crlf = "<!-- qiv:prompt v2 sha256=" + Sha256Hex("a\r\n") + " -->\r\na\r\n<!-- /qiv:prompt -->\r\n";
  auto c = FindPromptBlock(crlf);
  ASSERT_TRUE(c.ok() && c->has_value());
  EXPECT_FALSE((*c)->Edited);
  // The body keeps its carriage returns, which is why the digest over "a\r\n" matches.
  EXPECT_EQ((*c)->Body, "a\r\n");

  // Text with no markers is not an error but an empty optional.
  auto none = FindPromptBlock("just the user's text\n");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(PromptBlock, MalformedBlocksAreErrorsNamingTheLine) {
  const std::string open = "<!-- qiv:prompt v1 sha256=00 -->\n", close = "<!-- /qiv:prompt -->\n";
  struct Case {
    std::string src, want;
  } cases[] = {
      {"x\n" + open + "a\n" + open, "line 4: a second base prompt block opens before the one at line 2 closes"},
      {open + close + open + close, "line 3: a second base prompt block; only one is expected"},
      {"x\n" + close, "line 2: a base prompt block closes here but never opened"},
      {"x\ny\n" + open + "body\n", "line 3: the base prompt block opens here and never closes"},
      {"<!-- qiv:prompt v1 sha256=00 extra -->\n" + close,
       "line 1: the base prompt marker is not in the shape qiv writes (\"<!-- qiv:prompt v<version> sha256=<hex> "
       "-->\")"},
      {"<!-- qiv:prompt 1 sha256=00 -->\n" + close, "line 1: the base prompt marker is not in the shape qiv writes"},
  };
  for (const auto& c : cases) {
    auto b = FindPromptBlock(c.src);
    ASSERT_FALSE(b.ok()) << c.src;
    // Only the start of each message is compared, so the last case matches any message that goes
    // on after that prefix.
    EXPECT_EQ(b.error().message().substr(0, c.want.size()), c.want);
  }
}

TEST(PromptBlock, BuildsTheBlockItReadsBack) {
  // A body without a final newline gets one, so the result equals a block built from "no final
  // newline\n".
  std::string b = promptBlockBytes("no final newline", "0.1.0");
  EXPECT_EQ(b, block("no final newline\n", "0.1.0"));
  auto back = FindPromptBlock(b);
  ASSERT_TRUE(back.ok() && back->has_value());
  EXPECT_EQ((*back)->Version, "0.1.0");
  EXPECT_FALSE((*back)->Edited);
}

class PromptFile : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string path = tmp / "home/.claude/CLAUDE.md";
  // A fixed start time keeps the backup session the same on every run.
  backup::Session session = backup::Session::New(tmp / "backups", FromUnixSeconds(1700000000));
  int writes = 0;
  // Every write through this BlockIO bumps the counter, creates missing directories with mode 0700
  // and replaces the file atomically with mode 0600.
  BlockIO io() {
    BlockIO io;
    io.Backup = &session;
    io.Write = [this](const std::string& p, std::string_view d) {
      writes++;
      if (Error e = MkdirAll(DirName(p), 0700)) return e;
      return WriteFileAtomic(p, d, WriteOptions{.mode = 0600});
    };
    return io;
  }
  home::Surface surface() { return home::Surface{SurfaceKind::kClaude, "claude", path, {}, "", "", ""}; }
  // Runs one install or removal, fails the test on any error, and returns what was written or
  // skipped.
  BlockOutcome run(bool install, const std::string& version = "1.0.0") {
    BlockOutcome out;
    Error e = PromptStep(io(), surface(), kPrompt, version, install, out);
    EXPECT_FALSE(e) << e.message();
    return out;
  }
};

TEST_F(PromptFile, InstallRefreshUninstallKeepEveryUserByte) {
  const std::string user = "# My rules\r\n\tindented, no final newline";
  WriteFile(path, user + "\n");
  BlockOutcome o = run(true);
  EXPECT_EQ(o.Written, std::vector<std::string>{path});
  // Install separates the user's text from the block by one blank line.
  EXPECT_EQ(ReadFile(path), user + "\n\n" + promptBlockBytes(kPrompt, "1.0.0"));
  // The backup holds the file as it was.
  EXPECT_EQ(ReadFile(session.Save(path).dest), user + "\n");

  writes = 0;
  // A second install with the same version finds the block current and writes nothing.
  EXPECT_TRUE(run(true).Written.empty());
  EXPECT_EQ(writes, 0);

  // Text the user added after the block stays put through a refresh.
  std::string withTail = ReadFile(path) + "tail\n";
  WriteFile(path, withTail);
  // A newer version rewrites the block in place, leaving the user's tail after it.
  run(true, "2.0.0");
  std::string refreshed = ReadFile(path);
  EXPECT_EQ(refreshed, user + "\n\n" + promptBlockBytes(kPrompt, "2.0.0") + "tail\n");

  // Removal takes out the block but keeps the blank line before "tail". With nothing after the
  // block, the file comes back as it was.
  run(false);
  EXPECT_EQ(ReadFile(path), user + "\n\ntail\n");
  WriteFile(path, user + "\n");
  run(true);
  run(false);
  EXPECT_EQ(ReadFile(path), user + "\n");

  // Without a final line feed the bytes come back the same way.
  WriteFile(path, user);
  run(true);
  run(false);
  EXPECT_EQ(ReadFile(path), user);
}

// A CLAUDE.md that shows qiv's markers as an example inside a code block:
// that is text, and the real block is still written, found and removed.
TEST_F(PromptFile, MarkersInsideACodeBlockAreText) {
  const std::string shown = block("example\n");
  const std::string cases[] = {
      "How qiv marks its block:\n\n```markdown\n" + shown + "```\n",
      "~~~~\n" + shown + "~~~~~\nafter\n",
      "  ```\n<!-- /qiv:prompt -->\n  ```\n",
      // Only the marker that opens: an edited-looking or broken block in
      // code is still no block.
      "```\n<!-- qiv:prompt v1 sha256=00 -->\n```\n",
  };
  for (const auto& user : cases) {
    SCOPED_TRACE(user);
    auto none = FindPromptBlock(user);
    ASSERT_TRUE(none.ok()) << none.error().message();
    EXPECT_FALSE(none->has_value());
    WriteFile(path, user);
    run(true);
    // The shown markers sit inside fenced code, so the file has no block, and install appends a
    // real one after a blank line.
    EXPECT_EQ(ReadFile(path), user + "\n" + promptBlockBytes(kPrompt, "1.0.0"));
    auto found = FindPromptBlock(ReadFile(path));
    ASSERT_TRUE(found.ok() && found->has_value());
    EXPECT_FALSE((*found)->Edited);
    EXPECT_TRUE(run(true).Written.empty());
    run(false);
    EXPECT_EQ(ReadFile(path), user);
  }
  // A fence that never closes is no code block: the block after it counts.
  const std::string unclosed = "```\nnot closed\n" + block("x\n");
  auto b = FindPromptBlock(unclosed);
  ASSERT_TRUE(b.ok() && b->has_value());
  // Our own body may hold code blocks.
  auto withCode = FindPromptBlock(block("```\ncode\n```\n"));
  ASSERT_TRUE(withCode.ok() && withCode->has_value());
  EXPECT_FALSE((*withCode)->Edited);
}

TEST_F(PromptFile, RoundTripsEveryShapeOfUserFile) {
  const std::string shapes[] = {
      "x",
      "\n",
      "\n\n\n",
      "one\r\ntwo\r\n",
      "no final newline\r",
      "  \t\n# Titre \xC3\xA9t\xC3\xA9\n\n- item\n",
      "<!-- a comment of the user's -->\n<!-- /qiv:prompt-ish -->\n",
  };
  for (const auto& user : shapes) {
    // For each shape: install, then a repeated install with no writes, then removal, which must
    // restore the exact input.
    WriteFile(path, user);
    run(true);
    std::string once = ReadFile(path);
    writes = 0;
    run(true);
    EXPECT_EQ(writes, 0) << user;
    EXPECT_EQ(ReadFile(path), once);
    run(false);
    EXPECT_EQ(ReadFile(path), user) << once;
  }
}

TEST_F(PromptFile, MissingFileComesAndGoes) {
  // With no file, install creates one holding only the block, and removal deletes it again. A
  // second removal has nothing to write.
  run(true);
  EXPECT_EQ(ReadFile(path), promptBlockBytes(kPrompt, "1.0.0"));
  BlockOutcome o = run(false);
  EXPECT_EQ(o.Written, std::vector<std::string>{path});
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(run(false).Written.empty());
}

TEST_F(PromptFile, ALinkedFileIsEmptiedNotDeleted) {
  std::string real = tmp / "dotfiles/CLAUDE.md";
  WriteFile(real, "");
  ASSERT_FALSE(MkdirAll(DirName(path), 0755));
  // The instruction path is a symlink to a file elsewhere, and writes go through it to the target.
  ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
  run(true);
  EXPECT_EQ(ReadFile(real), promptBlockBytes(kPrompt, "1.0.0"));
  // Removal empties the target instead of deleting it, and lstat shows the link still in place.
  run(false);
  EXPECT_EQ(ReadFile(real), "");
  struct stat st;
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(PromptFile, EditedOrBrokenBlocksAreLeftAlone) {
  std::string edited = "top\n" + block("their own words\n");
  // The body no longer matches its digest, so both install and removal skip the file with the
  // edited reason and leave it unchanged.
  edited.replace(edited.find("their"), 5, "THEIR");
  WriteFile(path, edited);
  for (bool install : {true, false}) {
    BlockOutcome o = run(install);
    EXPECT_TRUE(o.Written.empty());
    ASSERT_EQ(o.Skipped.size(), 1u);
    EXPECT_EQ(o.Skipped[0], (SkipNote{path, std::string(kPromptEditedReason)}));
    EXPECT_EQ(ReadFile(path), edited);
  }

  std::string broken = "top\n<!-- /qiv:prompt -->\n";
  WriteFile(path, broken);
  BlockOutcome o;
  // A closing marker with no opener makes the step fail with the path and line number, and the
  // file is not written.
  Error e = PromptStep(io(), surface(), kPrompt, "1", true, o);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "wire: " + path + ": line 2: a base prompt block closes here but never opened");
  EXPECT_EQ(ReadFile(path), broken);
}

TEST_F(PromptFile, InstallNeedsATextAndAOneWordVersion) {
  BlockOutcome o;
  // Install refuses an empty prompt before touching the file.
  Error e = PromptStep(io(), surface(), "", "1", true, o);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "wire: missing Prompt — the base prompt text to write into the host's instruction file");
  // Each version is empty or holds a blank or newline, so none is one word. All are refused, and
  // the file is never created.
  for (const char* v : {"", "1.0 beta", "1\n"}) {
    e = PromptStep(io(), surface(), kPrompt, v, true, o);
    ASSERT_TRUE(e) << v;
    EXPECT_NE(e.message().find("must be one word — the opening marker is read back field by field"), std::string::npos);
  }
  EXPECT_FALSE(Exists(path));
  // A surface without a prompt file has nothing to do.
  home::Surface none{SurfaceKind::kAntigravity, "antigravity", "", {}, "", "", ""};
  EXPECT_FALSE(PromptStep(io(), none, "", "", true, o));
}

}  // namespace
}  // namespace qiv::wire
