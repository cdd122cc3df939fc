/*
 * Tests the delivery path from a diagram document to an HTML page on disk. ResolveOutput runs
 * first and turns the requested output path into a target: it follows symbolic links and reports a
 * refused extension as a diagnostic rather than an error. Deliver then reads the input, checks it
 * at a level, renders it and commits the page only when no diagnostic was raised, filling a
 * Receipt as it goes. The commit step can be replaced by a caller-supplied function, and
 * writeAtomic, the writer tested directly, replaces the target in place. Example documents, their
 * writer and the receipt's JSON form are covered too.
 */
#include "diagram/deliver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "support/testing.h"

namespace qiv::diagram {
namespace {

using qiv::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One ui node and no edges: this is the document that delivers with no diagnostics at showcase.
constexpr const char* kClean = R"({"type":"architecture","title":"T","edges":[],
  "nodes":[{"id":"a","kind":"ui","label":"A","row":0,"col":0}]})";
// Clean at basic, but the two routes cross at showcase.
constexpr const char* kCrossing = R"({"type":"architecture","title":"T","nodes":[
  {"id":"a","kind":"ui","label":"A","row":0,"col":1},{"id":"b","kind":"ui","label":"B","row":2,"col":1},
  {"id":"c","kind":"ui","label":"C","row":1,"col":0},{"id":"d","kind":"ui","label":"D","row":1,"col":2}],
  "edges":[{"id":"v","from":"a","to":"b","from_side":"bottom","to_side":"top","via":[[310,230]]},
           {"id":"h","from":"c","to":"d","from_side":"right","to_side":"left"}]})";

TEST(ResolveOutput, OnlyPagesAreWritten) {
  TempDir t;
  struct {
    std::string path, ext;
  } refused[] = {{"page.htm", ".htm"}, {"page", ""}, {"dir.html/page", ""}, {"x.html.bak", ".bak"}};
  for (const auto& c : refused) {
    auto r = ResolveOutput(t / c.path);
    // A refused extension is still an ok result: the refusal travels as a single diagnostic, not
    // as an error.
    ASSERT_TRUE(r.ok()) << c.path;
    ASSERT_EQ(r->diags.size(), 1u) << c.path;
    EXPECT_EQ(r->diags[0].Code, "output/cli-extension");
    EXPECT_EQ(r->diags[0].Evidence, "extension \"" + c.ext + "\"");
  }
  // The extension check ignores case, so .HTML is accepted and the target is the path as given.
  auto ok = ResolveOutput(t / "page.HTML");
  ASSERT_TRUE(ok.ok());
  EXPECT_THAT(ok->diags, IsEmpty());
  EXPECT_EQ(ok->target, t / "page.HTML");
}

TEST(ResolveOutput, LinksAreFollowedAndEachTargetMustBeAPage) {
  TempDir t;
  qiv::testing::WriteFile(t / "real.html", "old");
  // link.html points at an existing page, bad.html at a non-page name, and dangling.html at a page
  // that does not exist yet.
  ASSERT_EQ(::symlink("real.html", (t / "link.html").c_str()), 0);
  ASSERT_EQ(::symlink("notes.txt", (t / "bad.html").c_str()), 0);
  ASSERT_EQ(::symlink("new.html", (t / "dangling.html").c_str()), 0);
  auto r = ResolveOutput(t / "link.html");
  ASSERT_TRUE(r.ok());
  // The target is the fully resolved path, so it is compared with ResolveLinks rather than with
  // the joined temp path.
  EXPECT_EQ(r->target, *ResolveLinks(t / "real.html"));
  r = ResolveOutput(t / "bad.html");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->diags.size(), 1u);
  EXPECT_EQ(r->diags[0].Code, "output/cli-resolved-extension");
  // The evidence names the link and where it resolved, joined by an arrow; the temp directory is
  // resolved as well because the target is a resolved path.
  EXPECT_THAT(r->diags[0].Evidence, ::testing::EndsWith("bad.html \u2192 " + *ResolveLinks(t.path()) + "/notes.txt"));
  r = ResolveOutput(t / "dangling.html");
  ASSERT_TRUE(r.ok());
  // A dangling link is accepted: the page will be created at the missing file it names.
  EXPECT_THAT(r->target, ::testing::EndsWith("/new.html"));

  // A chain of exactly 40 links is followed; one more is refused.
  for (int i = 0; i < 41; i++)
    ASSERT_EQ(
        ::symlink(("c" + std::to_string(i + 1) + ".html").c_str(), (t / ("c" + std::to_string(i) + ".html")).c_str()),
        0);
  // c0 links to c1 and so on, up to c40 linking to c41, which does not exist; starting from c1
  // that is 40 links to follow.
  r = ResolveOutput(t / "c1.html");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_THAT(r->target, ::testing::EndsWith("/c41.html"));
  // Starting from c0 it is 41 links, which gives an error rather than a diagnostic, naming the
  // path that was asked for.
  r = ResolveOutput(t / "c0.html");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), (t / "c0.html") + ": more than 40 links deep");
}

TEST(Deliver, CleanDocumentIsCommittedWithAReceipt) {
  TempDir t;
  qiv::testing::WriteFile(t / "in.json", kClean);
  Receipt r;
  // Deliver returns an Error that is false on success; the outcome of the checks is in the
  // receipt.
  ASSERT_FALSE(Deliver("architecture", t / "in.json", t / "out.html", Level::showcase, &r));
  EXPECT_TRUE(r.OK);
  EXPECT_THAT(r.Diags, IsEmpty());
  ASSERT_TRUE(r.Output);
  std::string page = qiv::testing::ReadFile(t / "out.html");
  // The output hash is that of the bytes actually on disk, computed the same way fileReceipt does
  // for any content.
  EXPECT_EQ(r.Output->SHA256, fileReceipt("", page).SHA256);
  EXPECT_EQ(r.Output->Bytes, static_cast<int64_t>(page.size()));
  EXPECT_EQ(r.Input.Bytes, static_cast<int64_t>(std::string(kClean).size()));
  EXPECT_EQ(qiv::testing::ModeOf(t / "out.html") & 0777, 0644u);
  // The same document always gives the same page.
  Receipt again;
  ASSERT_FALSE(Deliver("architecture", t / "in.json", t / "out.html", Level::showcase, &again));
  EXPECT_EQ(again.Output->SHA256, r.Output->SHA256);
  // Only the input and the page remain in the directory, so a second commit leaves no temporary
  // file behind.
  EXPECT_THAT(*ListDir(t.path()), ElementsAre("in.json", "out.html"));
}

TEST(Deliver, ThroughALinkThePageLandsAtItsTargetAndTheReceiptNamesTheLink) {
  TempDir t;
  qiv::testing::WriteFile(t / "in.json", kClean);
  qiv::testing::WriteFile(t / "real.html", "old");
  ASSERT_EQ(::symlink("real.html", (t / "link.html").c_str()), 0);
  Receipt r;
  // The output path handed to Deliver is the link; ResolveOutput turns it into real.html before
  // anything is written.
  ASSERT_FALSE(Deliver("architecture", t / "in.json", t / "link.html", Level::showcase, &r));
  ASSERT_TRUE(r.OK);
  // The receipt keeps the path the caller named, not the resolved one.
  EXPECT_EQ(r.Output->Path, t / "link.html");
  EXPECT_THAT(qiv::testing::ReadFile(t / "real.html"), ::testing::StartsWith("<!doctype html>"));
  struct stat st;
  // lstat, unlike stat, reports on the link itself, proving that the link was not replaced by a
  // regular file.
  ASSERT_EQ(::lstat((t / "link.html").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(Deliver, AnyDiagnosticLeavesThePreviousPageByteForByte) {
  TempDir t;
  qiv::testing::WriteFile(t / "in.json", kCrossing);
  qiv::testing::WriteFile(t / "out.html", "previous page");
  Receipt r;
  // A diagnostic is not an error: Deliver still returns false and records the refusal in the
  // receipt.
  ASSERT_FALSE(Deliver("architecture", t / "in.json", t / "out.html", Level::showcase, &r));
  EXPECT_FALSE(r.OK);
  ASSERT_FALSE(r.Diags.empty());
  // kCrossing's two routes cross only at showcase, so the first diagnostic is route/crossing.
  EXPECT_EQ(r.Diags[0].Code, "route/crossing");
  EXPECT_FALSE(r.Output);
  // Nothing is written when any diagnostic is raised, so the old page survives unchanged.
  EXPECT_EQ(qiv::testing::ReadFile(t / "out.html"), "previous page");
  // At basic the same document is delivered.
  ASSERT_FALSE(Deliver("architecture", t / "in.json", t / "out.html", Level::basic, &r));
  EXPECT_TRUE(r.OK) << String(r.Diags);
}

TEST(Deliver, RefusedOutputIsDecidedBeforeTheInputIsRead) {
  TempDir t;
  Receipt r;
  // The input file does not exist, yet the only outcome is the output diagnostic and no error.
  // This shows that the output path is judged first and the input is never opened.
  ASSERT_FALSE(Deliver("flow", t / "missing.json", t / "out.txt", Level::showcase, &r));
  ASSERT_EQ(r.Diags.size(), 1u);
  EXPECT_TRUE(OutputFault(r.Diags));
  EXPECT_EQ(r.Input.Path, t / "missing.json");
  // With the input unread, the receipt names it but carries no hash.
  EXPECT_EQ(r.Input.SHA256, "");
  EXPECT_EQ(r.Level, "showcase");
  EXPECT_EQ(r.Type, "flow");
  // With an accepted output, the missing input is now read and fails as an error.
  Error err = Deliver("flow", t / "missing.json", t / "out.html", Level::showcase, &r);
  ASSERT_TRUE(err);
  // The receipt from the failing call carries no type, so that field keeps nothing from the
  // previous call's receipt.
  EXPECT_EQ(r.Type, "");
}

TEST(Deliver, FailedCommitKeepsTheOldPageAndReportsNoOutput) {
  TempDir t;
  qiv::testing::WriteFile(t / "in.json", kClean);
  qiv::testing::WriteFile(t / "out.html", "previous page");
  Receipt r;
  // The sixth argument replaces the commit step; this one fails on every call with a disk-full
  // message.
  Error err = Deliver("architecture", t / "in.json", t / "out.html", Level::showcase, &r,
                      [](const std::string& p, std::string_view) { return Error("commit " + p + ": disk full"); });
  ASSERT_TRUE(err);
  // Deliver returns the commit function's error as it came.
  EXPECT_EQ(err.message(), "commit " + (t / "out.html") + ": disk full");
  EXPECT_FALSE(r.OK);
  // A failed commit leaves OK false and no output entry, even though the document passed every
  // check.
  EXPECT_FALSE(r.Output);
  EXPECT_EQ(qiv::testing::ReadFile(t / "out.html"), "previous page");
}

TEST(WriteAtomic, ReplacesThroughALinkAndLeavesNoTemporaryFile) {
  TempDir t;
  // The existing page is 0600, so the test can see the mode change.
  qiv::testing::WriteFile(t / "real.html", "old", 0600);
  ASSERT_EQ(::symlink("real.html", (t / "link.html").c_str()), 0);
  auto res = ResolveOutput(t / "link.html");
  ASSERT_TRUE(res.ok());
  // writeAtomic is given the resolved target, so it replaces real.html rather than the link.
  ASSERT_FALSE(writeAtomic(res->target, "new"));
  EXPECT_EQ(qiv::testing::ReadFile(t / "real.html"), "new");
  // The replacement takes mode 0644, not the mode of the file it replaced.
  EXPECT_EQ(qiv::testing::ModeOf(t / "real.html") & 0777, 0644u);
  struct stat st;
  ASSERT_EQ(::lstat((t / "link.html").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // No temporary file is left beside the two names.
  EXPECT_THAT(*ListDir(t.path()), ElementsAre("link.html", "real.html"));
}

TEST(Examples, ElevenOnePerSubjectEachDeliversAtShowcase) {
  std::vector<std::string> names = ExampleNames();
  // The example names come back in this alphabetical order, one per file.
  EXPECT_THAT(names, ElementsAre("cache-miss.sequence.json", "checkout.flow.json", "context.architecture.json",
                                 "job.state.json", "machines.architecture.json", "packages.architecture.json",
                                 "platform.architecture.json", "product.data.json", "release.flow.json",
                                 "skill.state.json", "web-app.architecture.json"));
  for (const std::string& name : names) {
    auto bytes = Example(name);
    ASSERT_TRUE(bytes.ok()) << name;
    // Dropping the five characters of .json and taking what follows the last dot gives the type.
    // For example, cache-miss.sequence.json gives cache-miss.sequence, then sequence.
    std::string stem = name.substr(0, name.size() - 5);
    std::string type = stem.substr(stem.rfind('.') + 1);
    // Each example must load at the strictest level, giving a document and not one diagnostic.
    Loaded l = Load(type, *bytes, Level::showcase);
    ASSERT_TRUE(l.doc) << name << "\n" << String(l.diags);
    EXPECT_THAT(l.diags, IsEmpty()) << name << "\n" << String(l.diags);
  }
}

TEST(Examples, WrittenOnceAndNeverReplaced) {
  TempDir t;
  std::string dir = t / "a/b";
  // The target a/b does not exist yet, so WriteExamples creates both folders.
  Written w = WriteExamples(dir);
  ASSERT_FALSE(w.err) << w.err.message();
  EXPECT_EQ(w.paths.size(), 11u);
  EXPECT_EQ(qiv::testing::ModeOf(dir + "/job.state.json") & 0777, 0644u);
  // One example is overwritten by hand and another deleted, to see which ones a second run
  // touches.
  qiv::testing::WriteFile(dir + "/job.state.json", "mine");
  ASSERT_EQ(::unlink((dir + "/skill.state.json").c_str()), 0);
  w = WriteExamples(dir);
  ASSERT_FALSE(w.err);
  // Only the deleted file is written again; paths lists just what this run wrote.
  EXPECT_THAT(w.paths, ElementsAre(dir + "/skill.state.json"));
  EXPECT_EQ(qiv::testing::ReadFile(dir + "/job.state.json"), "mine");
  w = WriteExamples(dir);
  // With every file present, a third run writes nothing.
  EXPECT_THAT(w.paths, IsEmpty());
  // A file where the folder should be stops the work before anything is written.
  qiv::testing::WriteFile(t / "file", "x");
  // t/file is a regular file, so it cannot serve as the folder.
  w = WriteExamples(t / "file");
  EXPECT_TRUE(w.err);
  EXPECT_THAT(w.paths, IsEmpty());
}

TEST(ReceiptJSON, MemberOrderAndEmptyLists) {
  Receipt r;
  r.Type = "flow", r.Level = "basic";
  OrderedJson j = receiptJSON(r);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Receipt keys keep this order in the JSON; with no output set, no output key appears.
  EXPECT_THAT(keys, ElementsAre("ok", "type", "level", "input", "diagnostics"));
  // An empty diagnostics list in a receipt is still written as an empty array.
  EXPECT_TRUE(j["diagnostics"].is_array());
  // diagnosticsJSON given an empty list and true gives null instead.
  EXPECT_TRUE(diagnosticsJSON({}, true).is_null());
  OrderedJson d = diagnosticJSON(basic("a/b", "s", "m"));
  // Empty evidence and an empty fix list are left out of a diagnostic's JSON rather than written
  // empty.
  EXPECT_FALSE(d.contains("evidence"));
  EXPECT_FALSE(d.contains("fix"));
}

}  // namespace
}  // namespace qiv::diagram
