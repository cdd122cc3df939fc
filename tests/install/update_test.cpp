// Fetching, verifying and proving a release, against a real HTTP server on
// 127.0.0.1 that each test fills with the files it needs.
#include "install/update.h"

#include <gtest/gtest.h>

#include <cctype>

#include "base/files.h"
#include "base/sha256.h"
#include "base/text.h"
#include "support/release_site.h"
#include "support/testing.h"

namespace qiv::install::update {
namespace {

using qiv::testing::ModeOf;
using qiv::testing::ReleaseSite;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// The linux amd64 asset name. The fake sites publish under it, and the expected error messages
// quote it.
const std::string kAsset = "qiv-linux-amd64";

// A listing failure is recorded as a test failure, and an empty list is returned so callers can
// still compare.
std::vector<std::string> entries(const std::string& dir) {
  auto names = ListDir(dir);
  EXPECT_TRUE(names.ok()) << names.error().message();
  return names.ok() ? *names : std::vector<std::string>{};
}

// Windows assets get ".exe". Any number of trailing slashes on the base collapse to one before
// "latest".
TEST(UpdateAsset, NamesAndAddresses) {
  EXPECT_EQ(AssetName("linux", "amd64"), "qiv-linux-amd64");
  EXPECT_EQ(AssetName("darwin", "arm64"), "qiv-darwin-arm64");
  EXPECT_EQ(AssetName("windows", "amd64"), "qiv-windows-amd64.exe");
  for (const char* base : {"https://dl.example", "https://dl.example/", "https://dl.example///"}) {
    EXPECT_EQ(AssetURL(base, kAsset), "https://dl.example/latest/qiv-linux-amd64") << base;
    EXPECT_EQ(DigestURL(base, kAsset), "https://dl.example/latest/qiv-linux-amd64.sha256") << base;
  }
}

TEST(UpdateAsset, PublishedDigestForms) {
  const std::string hex = Sha256Hex("release");
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An empty want means refused. Accepted: bare hex, a trailing newline, uppercase (returned
  // lowercased), the asset name after two spaces or " *", and blank lines around the line.
  // Refused: empty text, 63 or 65 digits, a non-hex digit, an extra word, two lines, and an HTML
  // page.
  struct Case {
    std::string text;
    std::string want;  // empty: refused
  } cases[] = {
      {hex, hex},
      {hex + "\n", hex},
      {upper + "\n", hex},
      {hex + "  qiv-linux-amd64\n", hex},
      {hex + " *qiv-linux-amd64\n", hex},
      {"\n" + hex + "  qiv-linux-amd64\n\n", hex},
      {"", ""},
      {hex.substr(1), ""},
      {hex + "0", ""},
      {"g" + hex.substr(1), ""},
      {hex + "  qiv-linux-amd64 extra\n", ""},
      {hex + "\n" + hex + "\n", ""},
      {"<html>not found</html>", ""},
  };
  for (const Case& c : cases) {
    auto got = ParseDigest(c.text, kAsset);
    // Every refused form gets the same message.
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().message(), "verify qiv-linux-amd64: its published digest is not a SHA-256 digest")
          << c.text;
    } else {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
  // A well-formed line that names another asset is refused with its own message quoting that name.
  auto other = ParseDigest(hex + "  qiv-darwin-arm64\n", kAsset);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "verify qiv-linux-amd64: its published digest names \"qiv-darwin-arm64\" instead");
}

class Fetching : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site.ok());
    ASSERT_FALSE(MkdirAll(stage, 0700));
  }
  FetchOptions options() {
    FetchOptions o;
    o.BaseURL = site.base();
    o.Asset = kAsset;
    o.Launcher = launcher;
    o.StageDir = stage;
    return o;
  }
  ReleaseSite site;
  TempDir t;
  std::string stage = t / "stage";
  std::string launcher = t / "home/.local/bin/qiv";
  // A shell script padded with 200000 'x' characters. One test changes its last byte to get a file
  // of the same size with other bytes.
  const std::string release = std::string("#!/bin/sh\necho v2\n") + std::string(200000, 'x');
};

TEST_F(Fetching, MissingFieldsInOrder) {
  struct Case {
    // Each case clears fields so the first missing field in check order is reported. Clearing
    // Asset and Launcher together reports Asset, and clearing Launcher and StageDir reports
    // Launcher, which shows the order.
    void (*clear)(FetchOptions&);
    const char* want;
  } cases[] = {
      {[](FetchOptions& o) { o = FetchOptions{}; }, "missing BaseURL"},
      {[](FetchOptions& o) { o.Asset.clear(), o.Launcher.clear(); }, "missing Asset"},
      {[](FetchOptions& o) { o.Launcher.clear(), o.StageDir.clear(); }, "missing Launcher"},
      {[](FetchOptions& o) { o.StageDir.clear(); }, "missing StageDir"},
  };
  for (const Case& c : cases) {
    FetchOptions o = options();
    c.clear(o);
    auto r = Fetch(o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
  }
  // No case sent a request.
  EXPECT_TRUE(site.requests().empty());
}

TEST_F(Fetching, ANewReleaseIsVerifiedThenMadeExecutable) {
  site.publish(kAsset, release);
  // No launcher yet; one with the same size but another last byte; a folder.
  std::string sameSize = release;
  sameSize.back() = 'y';
  // Pass 0 has no launcher, pass 1 has a same-size launcher with another last byte, pass 2 has a
  // folder at the launcher path. Each is fetched as new, so matching size alone never counts and a
  // folder is not an error.
  for (int i = 0; i < 3; i++) {
    if (i == 1) WriteFile(launcher, sameSize, 0755);
    if (i == 2) {
      ASSERT_FALSE(RemoveIfExists(launcher));
      ASSERT_FALSE(MkdirAll(launcher, 0755));
    }
    auto r = Fetch(options());
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_FALSE(r->UpToDate);
    // Staged in StageDir under a name that starts with the asset name and a dot and ends in
    // ".part".
    EXPECT_EQ(DirName(r->Path), stage);
    EXPECT_TRUE(HasSuffix(r->Path, ".part")) << r->Path;
    EXPECT_TRUE(HasPrefix(BaseName(r->Path), kAsset + ".")) << r->Path;
    EXPECT_EQ(testing::ReadFile(r->Path), release);
    // Mode 0755 shows the staged download was made executable.
    EXPECT_EQ(ModeOf(r->Path), 0755u);
    // Removed so the stage is empty again for the next pass.
    ASSERT_FALSE(RemoveIfExists(r->Path));
  }
  // The digest first, then the asset, nothing else.
  auto reqs = site.requests();
  // Three fetches of two requests each. The first pair shows the digest is asked for before the
  // asset.
  ASSERT_EQ(reqs.size(), 6u);
  EXPECT_EQ(reqs[0], "/latest/qiv-linux-amd64.sha256");
  EXPECT_EQ(reqs[1], "/latest/qiv-linux-amd64");
}

TEST_F(Fetching, TheLaunchersOwnBytesAreUpToDate) {
  site.publish(kAsset, release);
  // The launcher holds exactly the published bytes.
  WriteFile(launcher, release, 0755);
  // Every base form is up to date. Path is empty and nothing is left in the stage.
  for (std::string base : {site.base(), site.base() + "/", site.base() + "///"}) {
    FetchOptions o = options();
    o.BaseURL = base;
    auto r = Fetch(o);
    ASSERT_TRUE(r.ok()) << base << ": " << r.error().message();
    EXPECT_TRUE(r->UpToDate);
    EXPECT_EQ(r->Path, "");
    EXPECT_TRUE(entries(stage).empty()) << "nothing is left in the stage";
  }
  // The launcher already has the published digest: the asset is never asked for.
  for (const std::string& path : site.requests()) EXPECT_EQ(path, "/latest/qiv-linux-amd64.sha256");
  // One request per fetch, and each one is for the digest.
  EXPECT_EQ(site.requests().size(), 3u);
}

TEST_F(Fetching, MissingAssetIsTheServersAnswer) {
  // The digest is published but the asset is not. The error quotes the asset URL and the server's
  // status line.
  site.put("/latest/" + kAsset + ".sha256", Sha256Hex(release) + "\n");
  auto r = Fetch(options());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "download " + site.base() + "/latest/qiv-linux-amd64: the server returned 404 Not Found");
  EXPECT_TRUE(entries(stage).empty());
}

// Whatever is wrong with the digest, the download is refused before it is
// compared: a launcher with the very same bytes does not make it "up to date".
TEST_F(Fetching, DigestRefusalsComeBeforeTheComparison) {
  // The launcher matches the release, so wrongly accepting a bad digest would show up as "up to
  // date".
  WriteFile(launcher, release, 0755);
  const std::string good = Sha256Hex(release), bad = Sha256Hex("something else");
  // Four refusals: a digest for other bytes, a missing digest, a garbled digest, and digest text
  // over the 4096-byte limit. Each string in wantParts must appear somewhere in the message.
  struct Case {
    const char* name;
    bool publishDigest;
    std::string digest;
    std::vector<std::string> wantParts;
  } cases[] = {
      {"wrong",
       true,
       bad + "  " + kAsset + "\n",
       {"verify qiv-linux-amd64: the download's SHA-256 is " + good + " but the release publishes " + bad +
        " — refusing it"}},
      {"missing",
       false,
       "",
       {"verify qiv-linux-amd64: cannot fetch its published digest: download " + site.base() +
        "/latest/qiv-linux-amd64.sha256: the server returned 404 Not Found"}},
      {"garbled", true, "<html>hello</html>", {"verify qiv-linux-amd64: its published digest is not a SHA-256 digest"}},
      {"oversized",
       true,
       good + std::string(5000, ' ') + "\n",
       {"verify qiv-linux-amd64: cannot fetch its published digest: ", " exceeds the 4096 byte limit"}},
  };
  for (const Case& c : cases) {
    // Each case gets its own site, so a digest put for one case cannot carry over to the next.
    ReleaseSite fresh;
    ASSERT_TRUE(fresh.ok());
    fresh.put("/latest/" + kAsset, release);
    if (c.publishDigest) fresh.put("/latest/" + kAsset + ".sha256", c.digest);
    FetchOptions o = options();
    o.BaseURL = fresh.base();
    auto r = Fetch(o);
    ASSERT_FALSE(r.ok()) << c.name;
    std::string msg = r.error().message();
    for (std::string part : c.wantParts) {
      // The missing-digest message names this fresh site, not the fixture's.
      if (size_t at = part.find(site.base()); at != std::string::npos)
        part.replace(at, site.base().size(), fresh.base());
      EXPECT_NE(msg.find(part), std::string::npos) << c.name << ": " << msg;
    }
    // No refusal leaves anything in the stage.
    EXPECT_TRUE(entries(stage).empty()) << c.name;
  }
}

TEST_F(Fetching, SizeLimit) {
  site.publish(kAsset, "0123456789");
  FetchOptions o = options();
  // With a 10-byte cap, exactly 10 bytes pass and 11 fail.
  o.MaxBytes = 10;
  EXPECT_TRUE(Fetch(o).ok()) << "exactly the limit is fine";
  site.publish(kAsset, "0123456789A");
  auto r = Fetch(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), site.base() + "/latest/qiv-linux-amd64 exceeds the 10 byte limit");
  // A client that ignores the cap is still held to it.
  o.Client = [](const std::string& url, size_t) -> Result<HttpResponse> {
    if (HasSuffix(url, ".sha256")) return HttpResponse{200, Sha256Hex("0123456789AB"), "", ""};
    return HttpResponse{200, "0123456789AB", "", ""};
  };
  r = Fetch(o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), site.base() + "/latest/qiv-linux-amd64 exceeds the 10 byte limit");
}

TEST_F(Fetching, OnlyHttpsOrALocalSite) {
  // Records every URL handed to the client.
  std::vector<std::string> asked;
  FetchOptions o = options();
  o.Client = [&](const std::string& url, size_t) -> Result<HttpResponse> {
    asked.push_back(url);
    return HttpResponse{418, "", "", ""};
  };
  // Refused bases: plain http to a remote host, in either case; an http URL whose host after '@'
  // is dl.example; ftp; file; no scheme; and https with no host. Each error quotes the base.
  for (const char* base : {"http://dl.example", "HTTP://dl.example/", "http://127.0.0.1@dl.example/x",
                           "ftp://dl.example", "file:///srv/releases", "dl.example", "https://"}) {
    o.BaseURL = base;
    auto r = Fetch(o);
    ASSERT_FALSE(r.ok()) << base;
    EXPECT_NE(r.error().message().find(base), std::string::npos) << r.error().message();
  }
  // gtest evaluates the streamed message only on failure, so asked[0] is read only when asked is
  // not empty.
  EXPECT_TRUE(asked.empty()) << asked[0];
  // Accepted: https in any case, and plain http only for localhost or [::1]. The client's 418 for
  // the digest then fails each fetch with the digest URL in the message.
  for (const char* base : {"https://dl.example", "HTTPS://dl.example/x", "http://localhost:8080", "http://[::1]:9/"}) {
    o.BaseURL = base;
    auto r = Fetch(o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "verify qiv-linux-amd64: cannot fetch its published digest: download " +
                                       DigestURL(base, kAsset) + ": the server returned 418")
        << base;
  }
  // One request per accepted base. Once the digest fails, the asset is never asked for.
  EXPECT_EQ(asked.size(), 4u);
  EXPECT_TRUE(entries(stage).empty());
}

// The digest is what makes the download trustworthy, so it must come from the
// configured site over https; a redirect elsewhere (a plain-http mirror, or
// another host) is refused before the asset is asked for.
TEST_F(Fetching, TheDigestComesOverHttpsFromTheSiteItself) {
  const std::string digest = Sha256Hex(release) + "\n";
  // servedFrom is the final URL the client reports for the digest. It is accepted when empty, or
  // when it is https on the base's host, compared without case, with port 443 written out, and on
  // any path. It is refused for http, for another host, and, with a local http base, for a
  // different host spelling such as localhost for 127.0.0.1.
  struct Case {
    std::string base, servedFrom;
    bool accepted;
  } cases[] = {
      {"https://dl.example/qiv", "https://dl.example/qiv/latest/qiv-linux-amd64.sha256", true},
      {"https://dl.example/qiv", "https://DL.example:443/other/x.sha256", true},
      {"https://dl.example/qiv", "", true},  // a client that does not say where
      {"https://dl.example/qiv", "http://dl.example/qiv/latest/qiv-linux-amd64.sha256", false},
      {"https://dl.example/qiv", "https://mirror.example/qiv-linux-amd64.sha256", false},
      {"https://dl.example/qiv", "http://127.0.0.1:8000/qiv-linux-amd64.sha256", false},
      {"http://127.0.0.1:8000", "http://127.0.0.1:8000/latest/qiv-linux-amd64.sha256", true},
      {"http://127.0.0.1:8000", "http://localhost:8000/latest/qiv-linux-amd64.sha256", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    FetchOptions o = options();
    o.BaseURL = c.base;
    o.Client = [&](const std::string& url, size_t) -> Result<HttpResponse> {
      asked.push_back(url);
      // Only the digest response carries the case's servedFrom. The asset reports its own URL.
      if (HasSuffix(url, ".sha256")) return HttpResponse{200, digest, "", c.servedFrom};
      return HttpResponse{200, release, "", url};
    };
    auto r = Fetch(o);
    if (c.accepted) {
      ASSERT_TRUE(r.ok()) << c.servedFrom << ": " << r.error().message();
      EXPECT_EQ(asked.size(), 2u);
      ASSERT_FALSE(RemoveIfExists(r->Path));
    } else {
      ASSERT_FALSE(r.ok()) << c.servedFrom;
      EXPECT_EQ(r.error().message(), "verify qiv-linux-amd64: refusing its published digest: it was served from " +
                                         c.servedFrom + ", not over https from the release site " + c.base);
      // A refused digest stops after one request.
      EXPECT_EQ(asked.size(), 1u) << "the asset was fetched after all";
    }
  }
  EXPECT_TRUE(entries(stage).empty());
}

TEST_F(Fetching, ALauncherThatCannotBeExaminedIsAnError) {
  site.publish(kAsset, release);
  // A file where the launcher's parent folder should be makes stat fail with something other than
  // not-found. A launcher that is merely missing was fine in earlier tests.
  WriteFile(t / "home/.local/bin", "a file where the folder should be");
  auto r = Fetch(options());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(HasPrefix(r.error().message(), "stat " + launcher + ": ")) << r.error().message();
  EXPECT_TRUE(entries(stage).empty());
}

TEST(ProveBinary, AsksForVersionWithTheDeadline) {
  RunSpec seen;
  auto fake = [&](const RunSpec& s) {
    seen = s;
    RunResult r;
    r.started = true;
    r.exitCode = 0;
    r.out = "  v1.2.3\n";
    return r;
  };
  // The fake's output loses its surrounding spaces and newline.
  auto v = proveBinary("/stage/qiv", fake);
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(*v, "v1.2.3");
  // What a download prints reaches the user's terminal: no escape of it acts.
  auto hostile = proveBinary("/stage/qiv", [](const RunSpec&) {
    RunResult r;
    r.started = true;
    r.exitCode = 0;
    r.out = "v6\x1b]52;c;Y2xpcGJvYXJk\x07\x1b[2J\r\n";
    return r;
  });
  ASSERT_TRUE(hostile.ok());
  // The escape, bell, carriage return and newline bytes are dropped. Every printable character
  // stays in place.
  EXPECT_EQ(*hostile, "v6]52;c;Y2xpcGJvYXJk[2J");
  // argv is the path and "version". The default deadline is 30 seconds, and output is captured
  // rather than passed to the terminal.
  EXPECT_EQ(seen.argv, (std::vector<std::string>{"/stage/qiv", "version"}));
  EXPECT_EQ(seen.timeout, Duration::Seconds(30));
  EXPECT_FALSE(seen.inheritOutput);
}

TEST(ProveBinary, RefusesWhatDoesNotAnswer) {
  TempDir t;
  // Real scripts run under a 200ms deadline. The "not a program" file starts with an ELF header
  // over garbage, so running it fails and only the message prefix is checked. Whitespace-only or
  // control-only output counts as printing nothing.
  struct Case {
    const char* name;
    std::string content;
    std::string want;  // exact, or a prefix when it ends in ": "
  } cases[] = {
      {"fails", "#!/bin/sh\necho oops >&2\nexit 3\n", "running `version` on it: exit status 3"},
      {"silent", "#!/bin/sh\nexit 0\n", "its `version` printed nothing"},
      {"blank", "#!/bin/sh\nprintf ' \\n\\t\\n'\n", "its `version` printed nothing"},
      {"not a program",
       std::string("\x7f"
                   "ELF") +
           "\x02\x01\x01garbage",
       "running `version` on it: "},
      {"hangs", "#!/bin/sh\nexec sleep 30\n", "running `version` on it: signal: killed (no answer within 200ms)"},
      {"only control characters", "#!/bin/sh\nprintf '\\007\\033\\r\\n'\n", "its `version` printed nothing"},
  };
  for (const Case& c : cases) {
    std::string path = t / c.name;
    WriteFile(path, c.content, 0755);
    auto v = proveBinary(path, RunProcess, Duration::Milliseconds(200));
    ASSERT_FALSE(v.ok()) << c.name << " printed " << *v;
    if (HasSuffix(c.want, ": "))
      EXPECT_TRUE(HasPrefix(v.error().message(), c.want)) << c.name << ": " << v.error().message();
    else
      EXPECT_EQ(v.error().message(), c.want) << c.name;
  }
}

// A fake runner records the spec. A nonzero exit makes runChildInstall return the runner's error
// unchanged.
TEST(RunChildInstall, RunsInstallWithOurStreamsAndNoDeadline) {
  RunSpec seen;
  int exitCode = 0;
  auto fake = [&](const RunSpec& s) {
    seen = s;
    RunResult r;
    r.started = true;
    r.exitCode = exitCode;
    if (exitCode) r.error = Error("exit status 4");
    return r;
  };
  EXPECT_FALSE(runChildInstall("/stage/qiv", fake, stdout, stderr));
  EXPECT_EQ(seen.argv, (std::vector<std::string>{"/stage/qiv", "install"}));
  EXPECT_TRUE(seen.inheritOutput);
  // A zero Duration, so the child install runs without a deadline, inherits the output streams and
  // gets an empty env.
  EXPECT_EQ(seen.timeout, Duration{});
  EXPECT_TRUE(seen.env.empty());
  exitCode = 4;
  EXPECT_EQ(runChildInstall("/stage/qiv", fake, stdout, stderr).message(), "exit status 4");
}

class Staging : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(site.ok()); }
  UpdateOptions options() {
    UpdateOptions o;
    o.os = "linux";
    o.arch = "amd64";
    o.base = site.base();
    o.stageParent = t.path();
    // Stands in for running the download. It records each path, checks the file is already 0755,
    // and returns proveWith.
    o.prove = [this](const std::string& path) -> Result<std::string> {
      proved.push_back(path);
      EXPECT_EQ(ModeOf(path), 0755u);
      return proveWith;
    };
    return o;
  }
  ReleaseSite site;
  TempDir t;
  std::string launcher = t / "home/.local/bin/qiv";
  std::vector<std::string> proved;
  Result<std::string> proveWith = std::string("v2.0.0");
  const std::string release = "#!/bin/sh\necho v2.0.0\n";
};

// An empty base fails with ErrNoBaseURL before any temp folder is made.
TEST_F(Staging, NoSiteNoTempDir) {
  UpdateOptions o = options();
  o.base = "";
  auto s = StageUpdate(launcher, o);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(Is(s.error(), ErrNoBaseURL()));
  EXPECT_TRUE(entries(t.path()).empty());
}

TEST_F(Staging, AProvenReleaseWaitsInTheStageUntilTheReportGoes) {
  site.publish(kAsset, release);
  std::string stageDir;
  {
    // s owns the stage, and leaving this block removes it.
    auto s = StageUpdate(launcher, options());
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_FALSE(s->upToDate);
    EXPECT_FALSE(s->available);
    EXPECT_EQ(s->newVersion, "v2.0.0");
    stageDir = s->stage.path();
    // The stage is a 0700 "qiv-update-" folder in stageParent, and the download sits directly
    // inside it.
    EXPECT_TRUE(HasPrefix(BaseName(stageDir), "qiv-update-")) << stageDir;
    EXPECT_EQ(DirName(stageDir), t.path());
    EXPECT_EQ(ModeOf(stageDir), 0700u);
    EXPECT_EQ(DirName(s->path), stageDir);
    EXPECT_EQ(testing::ReadFile(s->path), release);
    ASSERT_EQ(proved.size(), 1u);
    EXPECT_EQ(proved[0], s->path);
  }
  // With s gone, the stage folder is gone and stageParent is empty.
  EXPECT_FALSE(Exists(stageDir));
  EXPECT_TRUE(entries(t.path()).empty());
}

// A check names the new version, which only the verified download can say;
// with the launcher's digest published it downloads nothing.
TEST_F(Staging, CheckNamesTheNewVersion) {
  site.publish(kAsset, release);
  UpdateOptions o = options();
  o.check = true;
  {
    auto s = StageUpdate(launcher, o);
    ASSERT_TRUE(s.ok()) << s.error().message();
    // The launcher is missing, so an update is available. Its version comes from proving the
    // downloaded file.
    EXPECT_TRUE(s->available);
    EXPECT_EQ(s->newVersion, "v2.0.0");
  }
  EXPECT_EQ(proved.size(), 1u);
  // The launcher now holds the published bytes.
  WriteFile(launcher, release, 0755);
  size_t asked = site.requests().size();
  {
    auto s = StageUpdate(launcher, o);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_TRUE(s->upToDate);
    EXPECT_FALSE(s->available);
  }
  // Proving did not run again, and the single extra request was for the digest.
  EXPECT_EQ(proved.size(), 1u);
  EXPECT_EQ(site.requests().size(), asked + 1) << "only the digest is fetched";
  // Only the home folder made by WriteFile remains.
  EXPECT_TRUE(entries(t.path()).size() == 1u) << "only home/ is left";
}

// A temp folder on a noexec mount cannot run the download: the stage moves
// beside the launcher, and the user is told why.
TEST_F(Staging, ANoexecTempFolderStagesBesideTheLauncher) {
  site.publish(kAsset, release);
  UpdateOptions o = options();
  // Only the temp stage cannot run programs, so the stage falls back to the launcher's folder.
  o.canExecuteIn = [&](const std::string& dir) { return !HasPrefix(dir, t.path() + "/qiv-update-"); };
  {
    auto s = StageUpdate(launcher, o);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(DirName(s->stage.path()), DirName(launcher));
    EXPECT_EQ(DirName(s->path), s->stage.path());
    ASSERT_EQ(proved.size(), 1u);
    EXPECT_EQ(proved[0], s->path);
    EXPECT_EQ(s->notes, std::vector<std::string>{"the temporary folder " + t.path() +
                                                 " does not allow running programs (mounted noexec); using " +
                                                 DirName(launcher)});
  }
  // After s leaves the block, the launcher's folder is empty again and stageParent holds only
  // home.
  EXPECT_EQ(entries(DirName(launcher)), std::vector<std::string>{}) << "the stage beside the launcher is gone";
  EXPECT_EQ(entries(t.path()), std::vector<std::string>{"home"});

  // With no folder able to run programs, staging fails with the TMPDIR advice and proving does not
  // run again.
  o.canExecuteIn = [](const std::string&) { return false; };
  auto s = StageUpdate(launcher, o);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "neither the temporary folder " + t.path() + " nor " + DirName(launcher) +
                                     " allows running programs (mounted noexec), and the download has to run: set "
                                     "TMPDIR to a folder that does");
  EXPECT_EQ(proved.size(), 1u);
  EXPECT_EQ(entries(DirName(launcher)), std::vector<std::string>{});
}

TEST_F(Staging, RefusalsLeaveNothingBehind) {
  // The digest is for other bytes, so both a check and an update are refused before proving runs.
  site.put("/latest/" + kAsset, release);
  site.put("/latest/" + kAsset + ".sha256", Sha256Hex("another build") + "\n");
  for (bool check : {false, true}) {
    UpdateOptions o = options();
    o.check = check;
    auto s = StageUpdate(launcher, o);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(HasPrefix(s.error().message(), "verify qiv-linux-amd64: the download's SHA-256 is "))
        << s.error().message();
  }
  EXPECT_TRUE(proved.empty()) << "a download that fails its digest is never run";

  site.publish(kAsset, release);
  // A correct release that fails proving. The prover's message is wrapped in the refusal, and the
  // temp stage is removed.
  proveWith = Error("its `version` printed nothing");
  auto s = StageUpdate(launcher, options());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "the download does not behave like qiv (its `version` printed nothing) — refusing to install it.");
  EXPECT_EQ(proved.size(), 1u);
  EXPECT_TRUE(entries(t.path()).empty());

  UpdateOptions o = options();
  // A stageParent that does not exist makes the temp-folder pattern fail at mkdir.
  o.stageParent = t / "missing";
  s = StageUpdate(launcher, o);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "create a temp directory: mkdir " + t.path() + "/missing/qiv-update-*: no such file or directory");
}

TEST_F(Staging, OnWindowsTheDownloadRunsAsQivExe) {
  site.publish("qiv-windows-amd64.exe", release);
  UpdateOptions o = options();
  o.os = "windows";
  auto s = StageUpdate(launcher, o);
  ASSERT_TRUE(s.ok()) << s.error().message();
  // On Windows the download is staged as qiv.exe, whatever the asset is called.
  EXPECT_EQ(s->path, JoinPath(s->stage.path(), "qiv.exe"));
  EXPECT_EQ(entries(s->stage.path()), std::vector<std::string>{"qiv.exe"});
  ASSERT_EQ(proved.size(), 1u);
  EXPECT_EQ(proved[0], s->path);
}

}  // namespace
}  // namespace qiv::install::update
