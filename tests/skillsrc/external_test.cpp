/*
 * Tests the external-skills path from manifest to installed folder. Parse reads the four-field
 * manifest into Entry records, and Installer downloads one pinned tarball from a TestServer,
 * checking its sha256 and size. ExtractTarball unpacks it under a byte budget, refusing paths that
 * leave the target directory and links. FindRoot picks the folder that holds the skill, and
 * InstallExternalSkills runs these steps for each entry into a source directory. CopySkills, which
 * takes skills from a local directory, is tested last. Messages are compared whole, so their
 * wording is part of what is tested.
 */
#include "skillsrc/external.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/assets.h"
#include "base/files.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "skillsrc/manifest.h"
#include "support/netfixture.h"
#include "support/testing.h"

namespace qiv::skillsrc::manifest {
namespace {

using qiv::testing::Route;
using qiv::testing::TarGz;
using qiv::testing::TarItem;
using qiv::testing::TempDir;
using qiv::testing::TestServer;
using qiv::testing::WriteFile;

// A well-formed 64-character digest that none of the test bodies hash to. It is valid manifest
// input and, when pinned, a sure mismatch.
const std::string kHex(64, 'a');

// ---- manifest ---------------------------------------------------------------

TEST(ManifestParse, RecordsCommentsAndBlankLines) {
  std::string text =
      "# external skills\n"
      "\n"
      "   # indented comment\n"
      "alpha https://example.com/a.tar.gz#frag 0123abc sha256:" +
      std::string(64, 'A') +
      "\r\n"
      "\tb_2.x-y  http://[::1]:8080/b.tgz   v2   sha256:" +
      kHex + "  \n";
  auto r = Parse("external-skills.txt", text);
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].Name, "alpha");
  EXPECT_EQ((*r)[0].URL, "https://example.com/a.tar.gz#frag");  // '#' inside a field is no comment
  EXPECT_EQ((*r)[0].Version, "0123abc");
  EXPECT_EQ((*r)[0].SHA256, std::string(64, 'a'));  // stored in lower case
  // Line numbers count from 1 and include the comment and blank lines before the record.
  EXPECT_EQ((*r)[0].Line, 4);
  EXPECT_EQ((*r)[1].Name, "b_2.x-y");
  EXPECT_EQ((*r)[1].Line, 5);

  auto none = Parse("external-skills.txt", "# only\n\n  \n#comments\n");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(ManifestParse, EveryFaultyLineHasItsMessage) {
  struct Case {
    std::string line, msg;
  };
  // A valid version and hash that follow the url, so each case below breaks only the field it
  // names.
  const std::string h = " v1 sha256:" + kHex;
  const Case cases[] = {
      {"a https://x/y v1", "want exactly 4 fields <name> <url> <version> sha256:<hex>, got 3"},
      {"a https://x/y v1 sha256:" + kHex + " extra",
       "want exactly 4 fields <name> <url> <version> sha256:<hex>, got 5"},
      {"-a https://x/y" + h, "name \"-a\" must start with a letter or a digit"},
      {"a/b https://x/y" + h, "name \"a/b\" contains \"/\", only letters, digits, '.', '_' and '-' are allowed"},
      {"caf\xc3\xa9 https://x/y" + h,
       "name \"café\" contains \"é\", only letters, digits, '.', '_' and '-' are allowed"},
      {"a ftp://x/y" + h, "url \"ftp://x/y\" must start with http:// or https://"},
      {"a example.com/y" + h, "url \"example.com/y\" must start with http:// or https://"},
      {"a https:///y" + h, "url \"https:///y\" has no host"},
      {"a http:opaque" + h, "url \"http:opaque\" has no host"},
      {"a https://x/%zz" + h, "cannot read url \"https://x/%zz\": invalid URL escape \"%zz\""},
      {"a https://x:8o/y" + h, "cannot read url \"https://x:8o/y\": invalid port \":8o\" after host"},
      {"a :x" + h, "cannot read url \":x\": missing protocol scheme"},
      {"a https://x/y v1 SHA256:" + kHex, "hash \"SHA256:" + kHex + "\" must start with \"sha256:\""},
      {"a https://x/y v1 sha256:" + kHex.substr(1),
       "hash \"sha256:" + kHex.substr(1) + "\" has 63 hex characters, want 64"},
      {"a https://x/y v1 sha256:" + kHex.substr(1) + "g", "hash \"sha256:" + kHex.substr(1) + "g\" is not hex"},
  };
  for (const Case& c : cases) {
    auto r = Parse("external-skills.txt", "# head\n" + c.line + "\n");
    ASSERT_FALSE(r.ok()) << c.line;
    EXPECT_EQ(r.error().message(), "manifest: external-skills.txt: line 2: " + c.msg) << c.line;
  }
}

TEST(ManifestParse, AllErrorsTogetherAndTheFirstDeclarationStands) {
  std::string rec = " https://x/y v1 sha256:" + kHex;
  auto r = Parse("m.txt", "one" + rec + "\nbad line\none" + rec + "\n\ntwo" + rec + "\none" + rec + "\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "manifest: m.txt: line 2: want exactly 4 fields <name> <url> <version> sha256:<hex>, got 2\n"
            "manifest: m.txt: line 3: name \"one\" is already declared on line 1\n"
            "manifest: m.txt: line 6: name \"one\" is already declared on line 1");
  // With an empty file name the prefix loses its name part and shows only the line.
  auto unnamed = Parse("", "x y\n");
  ASSERT_FALSE(unnamed.ok());
  EXPECT_EQ(unnamed.error().message(),
            "manifest: line 1: want exactly 4 fields <name> <url> <version> sha256:<hex>, got 2");
  // A 70000-character line fails at the read stage, even though it is a comment and would
  // otherwise be skipped.
  auto huge = Parse("m.txt", "# " + std::string(70000, 'x') + "\n");
  ASSERT_FALSE(huge.ok());
  EXPECT_TRUE(HasPrefix(huge.error().message(), "manifest: read m.txt: ")) << huge.error().message();
}

TEST(ManifestParse, ShippedManifestExplainsTheFormatAndDeclaresNothing) {
  auto text = assets::Read("external-skills.txt");
  ASSERT_TRUE(text.has_value());
  // After trimming, every line of the shipped manifest must be blank or a comment, so the shipped
  // file declares no entry.
  for (std::string_view line : Split(*text, "\n")) {
    std::string_view t = TrimSpace(line);
    EXPECT_TRUE(t.empty() || t[0] == '#') << line;
  }
  EXPECT_TRUE(Contains(*text, "<name> <url> <version> sha256:<hex>"));
  auto names = ExternalEntryNames(*text);
  ASSERT_TRUE(names.ok());
  EXPECT_TRUE(names->empty());
}

// ---- downloading -----------------------------------------------------------

std::string archiveOf(const std::string& top, const std::string& skill) {
  // Builds a gzipped tarball with a top folder that holds one skill folder, containing SKILL.md
  // and a reference file. The tar type flags are '5' for a directory and '0' for a regular file.
  return TarGz({{top + "/", '5'},
                {top + "/" + skill + "/", '5'},
                {top + "/" + skill + "/SKILL.md", '0', "---\nname: " + skill + "\n---\n"},
                {top + "/" + skill + "/references/notes.md", '0', "notes\n"}});
}

Entry entryFor(const std::string& name, const std::string& url, const std::string& body) {
  // The pinned digest matches body, so only the name and url a test passes decide the outcome;
  // version and line stay fixed.
  return Entry{name, url, "0123", Sha256Hex(body), 1};
}

class Download : public ::testing::Test {
 protected:
  // Returns a fresh Installer with its stage and download dirs under the fixture's temp dir, so a
  // test can change MaxBytes or clear fields on its own copy.
  Installer installer() {
    Installer in;
    in.StageDir = tmp / "stage";
    in.DestDir = tmp / "download";
    return in;
  }
  bool stageEmpty() {
    auto names = ListDir(tmp / "stage");
    // A stage dir that does not exist counts as empty, since a refusal may come before it is
    // created.
    return !names.ok() || names->empty();
  }
  TempDir tmp;
  TestServer server;
};

TEST_F(Download, VerifiedArchiveLandsInDestDir) {
  std::string body = archiveOf("repo-0123", "alpha");
  server.Set("/a.tgz", {200, body});
  // Install returns the path of the downloaded file, named after the entry; its bytes equal the
  // archive body, so nothing is unpacked at this step.
  auto path = installer().Install(entryFor("alpha", server.URL("/a.tgz"), body));
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(*path, tmp / "download/alpha");
  EXPECT_EQ(qiv::testing::ReadFile(*path), body);
  EXPECT_EQ(qiv::testing::ModeOf(*path), 0644u);
  // The stage dir is private at 0700 and is left empty once the file has moved to DestDir.
  EXPECT_EQ(qiv::testing::ModeOf(tmp / "stage"), 0700u);
  EXPECT_TRUE(stageEmpty());
}

TEST_F(Download, RefusalsKeepNothing) {
  std::string body = archiveOf("top", "alpha");
  server.Set("/a.tgz", {200, body});
  std::string missing = server.URL("/missing.tgz");
  std::string url = server.URL("/a.tgz");
  Installer small = installer();
  small.MaxBytes = 100;
  struct Case {
    const char* what;
    Installer in;
    Entry e;
    std::string msg;
  };
  // A correct entry with its digest swapped for kHex, which gives the hash-mismatch case.
  Entry wrong = entryFor("alpha", url, body);
  wrong.SHA256 = kHex;
  // The refusals are an HTTP 404, a digest mismatch, a size over the 100-byte MaxBytes, and a name
  // that starts with a dot. Each must leave both the stage and the destination empty.
  Case cases[] = {
      {"404", installer(), entryFor("alpha", missing, body),
       "manifest: download " + missing + ": the server returned 404 Not Found"},
      {"digest", installer(), wrong,
       "manifest: alpha: hash mismatch, the manifest pins sha256:" + kHex +
           " but the download is sha256:" + Sha256Hex(body)},
      {"size", small, entryFor("alpha", url, body), "manifest: " + url + " exceeds the 100 byte limit"},
      {"name", installer(), entryFor("../x", url, body), "manifest: name \"../x\" must start with a letter or a digit"},
  };
  for (Case& c : cases) {
    auto r = c.in.Install(c.e);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().message(), c.msg) << c.what;
    EXPECT_TRUE(stageEmpty()) << c.what;
    EXPECT_FALSE(Exists(tmp / "download/alpha")) << c.what;
  }
  auto mismatch = installer().Install(wrong);
  // The mismatch error is tagged ErrHashMismatch, so a caller can tell it apart from other
  // failures through Is.
  EXPECT_TRUE(Is(mismatch.error(), ErrHashMismatch()));

  // A default Installer has neither dir set. StageDir is checked first, and once it is set the
  // missing DestDir is reported.
  Installer none;
  EXPECT_EQ(none.Install(entryFor("a", url, body)).error().message(), "manifest: missing StageDir");
  none.StageDir = tmp / "s";
  EXPECT_EQ(none.Install(entryFor("a", url, body)).error().message(), "manifest: missing DestDir");
}

TEST_F(Download, SlowServerRunsIntoTheDeadline) {
  std::string body(64 * 1024, 'x');
  server.Set("/slow.tgz", {200, body, 1024, 100});  // would take over 6 s
  std::string url = server.URL("/slow.tgz");
  auto start = Clock::now();
  // A deadline 700 ms after start must cut the download short. The 5-second bound leaves slack for
  // a slow machine while still showing the transfer did not run to the end.
  auto r = installer().Install(entryFor("alpha", url, body), start + std::chrono::milliseconds(700));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(HasPrefix(r.error().message(), "manifest: download " + url + ": ")) << r.error().message();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(stageEmpty());

  // A deadline already in the past also fails with a download error.
  auto late = installer().Install(entryFor("alpha", url, body), Clock::now() - std::chrono::seconds(1));
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(HasPrefix(late.error().message(), "manifest: download " + url + ": ")) << late.error().message();
}

// ---- unpacking ---------------------------------------------------------------

class Unpack : public ::testing::Test {
 protected:
  // Writes the archive bytes to in.tgz, replacing any earlier case, and returns the path.
  std::string write(const std::string& data) {
    std::string p = tmp / "in.tgz";
    WriteFile(p, data);
    return p;
  }
  TempDir tmp;
};

TEST_F(Unpack, PathsThatEscapeAreRefused) {
  // Each name leaves the target by a different route: a parent prefix, climbing past the root, an
  // absolute path, a bare .., and a dot-prefixed parent.
  for (std::string name : {"../x", "a/../../x", "/tmp/qiv-escape-test", "..", "./../x"}) {
    std::string tgz = write(TarGz({{"ok.md", '0', "fine"}, {name, '0', "evil"}}));
    // Each case gets its own dest, keyed by name length (4, 9, 20, 2 and 6), so no earlier
    // extraction carries over into the next.
    std::string dest = tmp / ("out" + std::to_string(name.size()));
    Error err = ExtractTarball(tgz, dest, 1 << 20);
    ASSERT_TRUE(err) << name;
    // The archive holds a valid entry first, yet the whole call fails and the message names only
    // the escaping entry.
    EXPECT_EQ(err.message(), tgz + " holds a path that escapes the extraction directory: " + Quote(name));
    EXPECT_FALSE(Exists(tmp / "x"));
    EXPECT_FALSE(Exists("/tmp/qiv-escape-test"));
  }
  // A ".." that stays inside is fine.
  std::string tgz = write(TarGz({{"a/../b.md", '0', "inside"}}));
  ASSERT_FALSE(ExtractTarball(tgz, tmp / "in", 1 << 20));
  EXPECT_EQ(qiv::testing::ReadFile(tmp / "in/b.md"), "inside");
}

TEST_F(Unpack, LinksAreNeverCreated) {
  // Type flags '2' and '1' are symbolic and hard links. s/up points two levels out, and a regular
  // file is then written beneath that name. The script asks for mode 0755.
  std::string tgz = write(TarGz({{"s/", '5'},
                                 {"s/up", '2', "", "../../outside"},
                                 {"s/passwd", '2', "", "/etc/passwd"},
                                 {"s/hard", '1', "", "s/up"},
                                 {"s/up/SKILL.md", '0', "through the link?"},
                                 {"s/script.sh", '0', "#!/bin/sh\n", "", 0755}}));
  Error err = ExtractTarball(tgz, tmp / "out", 1 << 20);
  ASSERT_FALSE(err) << err.message();
  for (const char* p : {"out/s/passwd", "out/s/hard"}) EXPECT_FALSE(Exists(tmp / p)) << p;
  // The file under the skipped link name lands in a real folder inside dest.
  auto st = Lstat(tmp / "out/s/up");
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(S_ISDIR(st->st_mode));
  EXPECT_FALSE(Exists(tmp / "outside"));
  // Executable bits in the archive are dropped: the 0755 entry lands as 0644.
  EXPECT_EQ(qiv::testing::ModeOf(tmp / "out/s/script.sh"), 0644u);
}

TEST_F(Unpack, BudgetStopsATarBomb) {
  // 3 MiB of zeros compresses very well, so the archive is small while its content is three times
  // the 1 MiB budget.
  std::string big(3 << 20, '\0');
  std::string data = qiv::testing::Tar({{"a", '0', std::string(1000, 'a')}, {"bomb", '0', big}});
  // A real deflate stream when gzip is at hand, so the archive is tiny.
  std::string tgz;
  if (LookPath("gzip").ok()) {
    RunSpec s;
    s.argv = {"gzip", "-9", "-c"};
    s.stdinData = data;
    RunResult r = RunProcess(s);
    ASSERT_TRUE(r.ok());
    tgz = write(r.out);
    EXPECT_LT(r.out.size(), 64u * 1024);
  } else {
    tgz = write(qiv::testing::Gzip(data));
  }
  Error err = ExtractTarball(tgz, tmp / "out", 1 << 20);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), tgz + " expands past the 1048576 byte limit");
  // The budget counts across entries. After a's 1000 bytes, the bomb may grow to at most 1048576 -
  // 1000 + 1 = 1047577 bytes before the copy stops.
  auto st = Stat(tmp / "out/bomb");
  ASSERT_TRUE(st.ok());
  EXPECT_LE(st->st_size, (1 << 20) - 1000 + 1);  // the copy stops one byte past the budget

  // Exactly at the budget is fine.
  std::string exact = write(TarGz({{"a", '0', std::string(600, 'a')}, {"b", '0', std::string(400, 'b')}}));
  // 600 + 400 = 1000 equals the budget and passes; with a budget of 999 the same archive fails.
  EXPECT_FALSE(ExtractTarball(exact, tmp / "exact", 1000));
  EXPECT_TRUE(ExtractTarball(exact, tmp / "over", 999));
}

TEST_F(Unpack, BrokenArchivesAreErrors) {
  std::string good = TarGz({{"a/SKILL.md", '0', std::string(5000, 'z')}});
  std::string plain = write(qiv::testing::Tar({{"a/SKILL.md", '0', "x"}}));
  // A plain tar with no gzip header is refused before any entry is read.
  Error notGzip = ExtractTarball(plain, tmp / "o1", 1 << 20);
  ASSERT_TRUE(notGzip);
  EXPECT_TRUE(HasPrefix(notGzip.message(), plain + " is not gzip: ")) << notGzip.message();

  // Cutting 3000 bytes off the archive ends the stream in the middle of the 5000-byte entry. The
  // failure may surface while writing that file or while reading the archive, so either prefix is
  // accepted.
  std::string cut = write(good.substr(0, good.size() - 3000));
  Error truncated = ExtractTarball(cut, tmp / "o2", 1 << 20);
  ASSERT_TRUE(truncated);
  EXPECT_TRUE(HasPrefix(truncated.message(), "write " + (tmp / "o2/a/SKILL.md") + ": ") ||
              HasPrefix(truncated.message(), "read " + cut + ": "))
      << truncated.message();

  // Valid gzip whose content is not a tar stream fails on read.
  std::string garbage = write(qiv::testing::Gzip(std::string(2048, 'g')));
  Error notTar = ExtractTarball(garbage, tmp / "o3", 1 << 20);
  ASSERT_TRUE(notTar);
  EXPECT_TRUE(HasPrefix(notTar.message(), "read " + garbage + ": ")) << notTar.message();

  // A missing archive is reported as an open error carrying the system's error text.
  Error missing = ExtractTarball(tmp / "nope.tgz", tmp / "o4", 1 << 20);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.message(), "open " + (tmp / "nope.tgz") + ": no such file or directory");
}

// ---- finding the skill folder ------------------------------------------------

TEST(FindRoot, PicksTheFolderToTake) {
  struct Case {
    const char* what;
    std::vector<std::string> skillFiles;  // SKILL.md files to create
    std::string name;
    std::string folder;  // relative, empty when a reason is expected
    std::string reason;
  };
  // In these cases a folder named after the entry wins, the shallowest one when there are several.
  // Without one, a single SKILL.md folder is taken whatever its name. Several unnamed folders, or
  // none at all, give an empty folder and a reason.
  const Case cases[] = {
      {"single under a commit-named top", {"repo-0123abc/SKILL.md"}, "alpha", "repo-0123abc", ""},
      {"named one preferred", {"top/other/SKILL.md", "top/deep/alpha/SKILL.md"}, "alpha", "top/deep/alpha", ""},
      {"shallowest named", {"x/alpha/SKILL.md", "alpha/SKILL.md", "b/c/alpha/SKILL.md"}, "alpha", "alpha", ""},
      {"two, neither named",
       {"top/one/SKILL.md", "top/two/SKILL.md"},
       "alpha",
       "",
       "the tarball holds 2 directories with a SKILL.md but none of them is named \"alpha\" — the four-field manifest "
       "format cannot say which subdirectory to take"},
      {"none",
       {"top/README.md"},
       "alpha",
       "",
       "the downloaded tarball holds no SKILL.md, so there is no skill to install"},
  };
  for (const Case& c : cases) {
    TempDir t;
    for (const std::string& f : c.skillFiles) WriteFile(t / f, "x");
    Root r = FindRoot(t.path(), c.name);
    // Expected folders are absolute paths under t, and a case that expects a reason expects an
    // empty folder.
    EXPECT_EQ(r.folder, c.folder.empty() ? "" : t / c.folder) << c.what;
    EXPECT_EQ(r.reason, c.reason) << c.what;
  }
  TempDir t;
  WriteFile(t / "real/SKILL.md", "x");
  ::mkdir((t / "linked").c_str(), 0755);
  // linked/SKILL.md is a symlink to real/SKILL.md. Even though linked matches the entry name,
  // FindRoot picks real.
  ASSERT_EQ(::symlink((t / "real/SKILL.md").c_str(), (t / "linked/SKILL.md").c_str()), 0);
  EXPECT_EQ(FindRoot(t.path(), "linked").folder, t / "real") << "a linked SKILL.md does not count";
}

// ---- the install step ----------------------------------------------------------

TEST(InstallExternalSkills, FetchesWhatItCanAndKeepsTheRest) {
  TempDir tmp;
  TestServer server;
  std::string good = archiveOf("repo-abc", "renamed");  // single folder, not named after the entry
  // Its second entry climbs two levels out, so the whole archive must be refused even though it
  // holds a SKILL.md.
  std::string hostile = TarGz({{"s/SKILL.md", '0', "x"}, {"../../evil", '0', "x"}});
  std::string noSkill = TarGz({{"top/README.md", '0', "x"}});
  std::string other = archiveOf("t", "wrongdigest");
  server.Set("/good.tgz", {200, good});
  server.Set("/hostile.tgz", {200, hostile});
  server.Set("/noskill.tgz", {200, noSkill});
  server.Set("/other.tgz", {200, other});
  // Five entries. good is pinned to its own archive. gone points at a path the server does not
  // serve. hostile and noskill are pinned correctly but fail after download. tampered pins kHex
  // against a real archive.
  std::string manifest =
      "# pinned\n"
      "good " +
      server.URL("/good.tgz") + " abc sha256:" + Sha256Hex(good) +
      "\n"
      "gone " +
      server.URL("/gone.tgz") + " abc sha256:" + kHex +
      "\n"
      "hostile " +
      server.URL("/hostile.tgz") + " abc sha256:" + Sha256Hex(hostile) +
      "\n"
      "noskill " +
      server.URL("/noskill.tgz") + " abc sha256:" + Sha256Hex(noSkill) +
      "\n"
      "tampered " +
      server.URL("/other.tgz") + " abc sha256:" + kHex + "\n";
  std::string source = tmp / "source";
  // A good folder already in source must be replaced by the downloaded copy, not merged with it.
  WriteFile(source + "/good/SKILL.md", "embedded copy, replaced");
  ExternalResult res;
  // Each entry is tried on its own, so one failure does not stop the rest; installed and
  // notFetched keep manifest order.
  Error err = InstallExternalSkills(tmp.path(), source, manifest, {}, &res);
  EXPECT_EQ(res.installed, std::vector<std::string>{"good"});
  EXPECT_EQ(res.notFetched, (std::vector<std::string>{"gone", "hostile", "noskill", "tampered"}));
  EXPECT_EQ(qiv::testing::ReadFile(source + "/good/SKILL.md"), "---\nname: renamed\n---\n");
  EXPECT_EQ(qiv::testing::ReadFile(source + "/good/references/notes.md"), "notes\n");
  for (const char* n : {"gone", "hostile", "noskill", "tampered"}) EXPECT_FALSE(Exists(source + "/" + n)) << n;
  EXPECT_FALSE(Exists(tmp / "unpack/tampered")) << "nothing is unpacked before the digest matches";
  EXPECT_FALSE(Exists(tmp / "evil"));

  std::string goneMsg = "manifest: download " + server.URL("/gone.tgz") + ": the server returned 404 Not Found";
  std::string hostileMsg =
      (tmp / "download/hostile") + " holds a path that escapes the extraction directory: \"../../evil\"";
  std::string tamperedMsg = "manifest: tampered: hash mismatch, the manifest pins sha256:" + kHex +
                            " but the download is sha256:" + Sha256Hex(other);
  // One skip note for each entry that failed, in manifest order.
  ASSERT_EQ(res.skipped.size(), 4u);
  EXPECT_EQ(res.skipped[0], (SkipNote{"gone", goneMsg}));
  EXPECT_EQ(res.skipped[1], (SkipNote{"hostile", hostileMsg}));
  EXPECT_EQ(res.skipped[2],
            (SkipNote{"noskill", "the downloaded tarball holds no SKILL.md, so there is no skill to install"}));
  EXPECT_EQ(res.skipped[3], (SkipNote{"tampered", tamperedMsg}));
  // The returned error joins the three failure messages with newlines, in the same order as the
  // skip notes.
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), goneMsg + "\n" + hostileMsg + "\n" + tamperedMsg) << "a tarball without a skill is no error";
}

TEST(InstallExternalSkills, DeadlineBudgetAndBadManifest) {
  TempDir tmp;
  TestServer server;
  std::string bomb = TarGz({{"s/SKILL.md", '0', std::string(4096, 'b')}});
  std::string slow = archiveOf("t", "slow");
  server.Set("/bomb.tgz", {200, bomb});
  server.Set("/slow.tgz", {200, slow, 64, 200});
  std::string manifest = "bomb " + server.URL("/bomb.tgz") + " v sha256:" + Sha256Hex(bomb) + "\n" + "slow " +
                         server.URL("/slow.tgz") + " v sha256:" + Sha256Hex(slow) + "\n";
  // A 1.5-second deadline and a 1000-byte unpack budget: bomb's 4096-byte SKILL.md passes its
  // digest check but goes over the budget when unpacked, and slow runs out of time while
  // downloading.
  ExternalOptions opts;
  opts.deadline = Duration::Milliseconds(1500);
  opts.unpackBudget = 1000;
  ExternalResult res;
  Error err = InstallExternalSkills(tmp.path(), tmp / "source", manifest, opts, &res);
  ASSERT_TRUE(err);
  EXPECT_EQ(res.notFetched, (std::vector<std::string>{"bomb", "slow"}));
  ASSERT_EQ(res.skipped.size(), 2u);
  EXPECT_EQ(res.skipped[0].reason, (tmp / "download/bomb") + " expands past the 1000 byte limit");
  EXPECT_TRUE(HasPrefix(res.skipped[1].reason, "manifest: download " + server.URL("/slow.tgz") + ": "))
      << res.skipped[1].reason;

  ExternalResult blank;
  // A manifest of whitespace only has no entries, so there is no error and no skip note.
  EXPECT_FALSE(InstallExternalSkills(tmp.path(), tmp / "source", " \n\t\n", {}, &blank));
  EXPECT_TRUE(blank.skipped.empty());
  ExternalResult broken;
  // A manifest that fails to parse fails as a whole, before any entry is tried.
  Error bad = InstallExternalSkills(tmp.path(), tmp / "source", "x\n", {}, &broken);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.message(),
            "manifest: external-skills.txt: line 1: want exactly 4 fields <name> <url> <version> sha256:<hex>, got 1");
  // Only the two downloads of the first call reached the server; the blank and broken manifests
  // made no request.
  EXPECT_EQ(server.Requests(), 2);
}

// ---- copying skills from a directory ---------------------------------------------

TEST(CopySkills, CopiesSkillFoldersWhole) {
  TempDir t;
  WriteFile(t / "from/one/SKILL.md", "one");
  WriteFile(t / "from/one/references/r.md", "ref");
  WriteFile(t / "from/one/scripts/run.py", "print()", 0750);
  // A symlink inside a skill folder is not copied.
  ASSERT_EQ(::symlink("/etc/passwd", (t / "from/one/link").c_str()), 0);
  WriteFile(t / "from/two/SKILL.md", "two", 0600);
  // The setuid bit 04000 must be stripped while the 0755 permission bits are kept.
  WriteFile(t / "from/two/setid", "x", 04755);
  WriteFile(t / "from/notes/README.md", "not a skill");
  WriteFile(t / "from/loose.md", "loose");
  ::mkdir((t / "from/odd").c_str(), 0755);
  ::mkdir((t / "from/odd/SKILL.md").c_str(), 0755);  // a folder, not a file
  // A symlinked skill folder is not followed, so one is copied once under its real name and not
  // again as alias.
  ASSERT_EQ(::symlink((t / "from/one").c_str(), (t / "from/alias").c_str()), 0);
  auto n = CopySkills(t / "from", t / "dest");
  ASSERT_TRUE(n.ok()) << n.error().message();
  // Only one and two count: notes has no SKILL.md, loose.md is a file, odd's SKILL.md is a
  // directory, and alias is a link.
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(qiv::testing::ReadFile(t / "dest/one/references/r.md"), "ref");
  // Plain permission modes are kept as they were, including 0750 and 0600.
  EXPECT_EQ(qiv::testing::ModeOf(t / "dest/one/scripts/run.py"), 0750u);
  EXPECT_EQ(qiv::testing::ModeOf(t / "dest/two/SKILL.md"), 0600u);
  EXPECT_EQ(qiv::testing::ModeOf(t / "dest/two/setid"), 0755u);
  for (const char* p : {"dest/one/link", "dest/notes", "dest/loose.md", "dest/odd", "dest/alias"}) {
    EXPECT_FALSE(Exists(t / p)) << p;
  }
  // A missing source directory fails with a read error that names the path.
  auto missing = CopySkills(t / "nope", t / "dest");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(HasPrefix(missing.error().message(), "read " + (t / "nope") + ": "));
}

}  // namespace
}  // namespace qiv::skillsrc::manifest
