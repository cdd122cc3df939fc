// `qiv update` through the built binary, against a release site on
// 127.0.0.1, with a temporary HOME and temp dir.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "base/buildinfo.h"
#include "base/files.h"
#include "base/platform.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "cli/usage.h"
#include "install/update.h"
#include "support/release_site.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::Output;
using qiv::testing::QivCall;
using qiv::testing::ReadFile;
using qiv::testing::ReleaseSite;
using qiv::testing::RunQiv;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// A stand-in release: it notes every run in $HOME/ran, answers `version`, and
// its `install` places itself as the launcher the way a real install does.
const std::string kStandIn = R"(#!/bin/sh
echo "$1" >> "$HOME/ran"
case "$1" in
  version) echo "v9.9.9-test" ;;
  install) mkdir -p "$HOME/.local/bin" && cp "$0" "$HOME/.local/bin/qiv" && echo "stand-in placed the launcher" &&
           echo "stand-in note" >&2 ;;
  *) exit 64 ;;
esac
)";

class UpdateCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site.ok());
    ASSERT_FALSE(MkdirAll(tmp, 0700));
    ASSERT_FALSE(MkdirAll(home, 0755));
    Output v = RunQiv({"version"});
    ASSERT_EQ(v.code, 0);
    running = std::string(TrimSpace(v.out));
  }
  Output update(std::vector<std::string> args = {}, std::string base = "") {
    QivCall c;
    c.args = {"update"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.env["HOME"] = home;
    c.env["TMPDIR"] = tmp;
    c.env["QIV_BASE_URL"] = base.empty() ? site.base() : base;
    return RunQiv(c);
  }
  // What the stand-in was asked to do, one word a line.
  std::string ran() { return Exists(home + "/ran") ? ReadFile(home + "/ran") : ""; }
  std::vector<std::string> leftInTmp() {
    auto names = ListDir(tmp);
    return names.ok() ? *names : std::vector<std::string>{"<unreadable>"};
  }

  ReleaseSite site;
  TempDir t;
  std::string home = t / "home", tmp = t / "tmp";
  std::string launcher = home + "/.local/bin/qiv";
  std::string asset = install::update::AssetName(std::string(OSName()), std::string(ArchName()));
  std::string running;
};

TEST_F(UpdateCli, MalformedCalls) {
  Output o = update({"now"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "qiv update: unknown argument \"now\"\n\n" + std::string(cli::kUpdateUsage));
  o = update({"--check", "-x"});
  EXPECT_EQ(o.code, 2);
  EXPECT_TRUE(HasPrefix(o.err, "qiv update: unknown argument \"-x\"\n\n")) << o.err;
  EXPECT_TRUE(site.requests().empty());
}

TEST_F(UpdateCli, NoReleaseSiteAnywhere) {
  if (*buildinfo::kBuild.baseURL) GTEST_SKIP() << "this build has a release site stamped in";
  const std::string want =
      "qiv update: this build carries no download site and QIV_BASE_URL is not set, so there is nowhere to look for a "
      "release.\nDownload the new binary from where this one came from and run its install, or set QIV_BASE_URL to "
      "your download site.\n";
  QivCall c;
  c.args = {"update", "--check"};
  c.env["HOME"] = home;
  c.env["TMPDIR"] = tmp;
  c.unset = {"QIV_BASE_URL"};
  for (bool emptyVar : {false, true}) {
    if (emptyVar) c.env["QIV_BASE_URL"] = "";
    Output o = RunQiv(c);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, want);
  }
  EXPECT_TRUE(leftInTmp().empty());
}

// The whole road: --check changes and runs nothing, the update runs the
// release's own install (whose output shows), and the next update finds the
// launcher current.
TEST_F(UpdateCli, AStandInReleaseInstallsItself) {
  site.publish(asset, kStandIn);

  Output o = update({"--check", "--check"}, site.base() + "/");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "an update is available: v9.9.9-test (running " + running + "). Run `qiv update` to install it.\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(ran(), "version\n") << "checking asks the new version and installs nothing";
  EXPECT_FALSE(Exists(launcher));
  EXPECT_TRUE(leftInTmp().empty());

  o = update();
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "updating qiv " + running + " -> v9.9.9-test\nstand-in placed the launcher\nupdated to v9.9.9-test.\n");
  EXPECT_EQ(o.err, "stand-in note\n");
  EXPECT_EQ(ran(), "version\nversion\ninstall\n");
  EXPECT_EQ(ReadFile(launcher), kStandIn);
  EXPECT_TRUE(leftInTmp().empty());

  o = update({}, site.base() + "///");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "qiv is up to date (running " + running + ").\n");
  EXPECT_EQ(ran(), "version\nversion\ninstall\n") << "an up-to-date release is not run";
  EXPECT_TRUE(leftInTmp().empty());
}

// A release built from this very binary: up to date against a launcher with
// its bytes; otherwise it is proven and asked to install itself. Whether that
// install succeeds depends on the build, so either outcome is checked whole.
TEST_F(UpdateCli, AReleaseOfThisBinary) {
  std::string self = ReadFile(testing::QivBinary());
  ASSERT_FALSE(self.empty());
  site.publish(asset, self);
  WriteFile(launcher, self, 0755);

  Output o = update();
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "qiv is up to date (running " + running + ").\n");
  EXPECT_EQ(o.err, "");

  WriteFile(launcher, "#!/bin/sh\necho an older qiv\n", 0755);
  o = update();
  std::string head = "updating qiv " + running + " -> " + running + "\n";
  EXPECT_TRUE(HasPrefix(o.out, head)) << o.out << o.err;
  if (o.code == 0) {
    EXPECT_TRUE(HasSuffix(o.out, "updated to " + running + ".\n")) << o.out;
    EXPECT_EQ(ReadFile(launcher), self);
  } else {
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(HasSuffix(o.err, "\nqiv update: the new binary's install failed: exit status 1\n")) << o.err;
    EXPECT_GT(o.err.size(), std::string("qiv update: the new binary's install failed: exit status 1\n").size())
        << "the child's own complaint comes first";
    EXPECT_TRUE(HasPrefix(o.out, head));
    EXPECT_EQ(o.out.find("updated to "), std::string::npos) << o.out;
    // An install may fail after it placed the launcher; it never leaves a third thing there.
    std::string now = ReadFile(launcher);
    EXPECT_TRUE(now == self || now == "#!/bin/sh\necho an older qiv\n");
  }
  EXPECT_TRUE(leftInTmp().empty());
}

// `make release` lays a build out with cmake/release.cmake; what it writes
// for this build is exactly what this build's update fetches and accepts.
TEST_F(UpdateCli, TheReleaseLayoutIsWhatUpdateFetches) {
  if (!LookPath("cmake").ok()) GTEST_SKIP() << "cmake lays out the release";
  std::string out = t / "site";
  RunSpec spec;
  spec.argv = {"cmake", "-DBUILD=" + std::string(QIV_BUILD_DIR), "-DOUT=" + out, "-P",
               std::string(QIV_SOURCE_DIR) + "/cmake/release.cmake"};
  spec.timeout = Duration::Seconds(60);
  RunResult r = RunProcess(spec);
  ASSERT_TRUE(r.ok()) << r.error.message() << r.out << r.err;
  auto names = ListDir(out + "/latest");
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{asset, asset + ".sha256"}));
  std::string self = ReadFile(testing::QivBinary());
  EXPECT_EQ(ReadFile(out + "/latest/" + asset), self);
  EXPECT_EQ(testing::ModeOf(out + "/latest/" + asset), 0755u);
  for (const std::string& n : *names) site.put("/latest/" + n, ReadFile(out + "/latest/" + n));

  Output o = update({"--check"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "an update is available: " + running + " (running " + running + "). Run `qiv update` to install it.\n");
  WriteFile(launcher, self, 0755);
  o = update();
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "qiv is up to date (running " + running + ").\n");
}

// Every refusal says one line, exits 1, runs no install, leaves the launcher
// and the temp dir as they were.
TEST_F(UpdateCli, Refusals) {
  const std::string oldLauncher = "#!/bin/sh\necho old\n";
  const std::string refuse = "qiv update: the download does not behave like qiv (";
  const std::string refuseEnd = ") — refusing to install it.\n";
  struct Case {
    const char* name;
    std::string bytes;       // published with its true digest unless `digest` is set
    std::string digest;      // published digest file when not empty
    bool launcherIsRelease;  // the launcher already has the release's bytes
    std::vector<std::string> args;
    std::string errPrefix, errSuffix;
    std::string wantRan;
  } cases[] = {
      {"404",
       "",
       "",
       false,
       {},
       "qiv update: download " + site.base() + "/latest/" + asset + ": the server returned 404 Not Found\n",
       "",
       ""},
      {"wrong digest",
       kStandIn,
       Sha256Hex("another build") + "  " + asset + "\n",
       true,
       {},
       "qiv update: verify " + asset + ": the download's SHA-256 is " + Sha256Hex(kStandIn) +
           " but the release publishes " + Sha256Hex("another build") + " — refusing it\n",
       "",
       ""},
      {"wrong digest, check",
       kStandIn,
       Sha256Hex("another build") + "\n",
       false,
       {"--check"},
       "qiv update: verify " + asset + ": the download's SHA-256 is ",
       " — refusing it\n",
       ""},
      {"not a program",
       std::string("\x7f"
                   "ELF") +
           "\x02\x01\x01 not really",
       "",
       false,
       {},
       refuse + "running `version` on it: ",
       refuseEnd,
       ""},
      {"version fails",
       "#!/bin/sh\necho \"$1\" >> \"$HOME/ran\"\nexit 1\n",
       "",
       false,
       {},
       refuse + "running `version` on it: exit status 1" + refuseEnd,
       "",
       "version\n"},
      {"version silent",
       "#!/bin/sh\necho \"$1\" >> \"$HOME/ran\"\n",
       "",
       false,
       {},
       refuse + "its `version` printed nothing" + refuseEnd,
       "",
       "version\n"},
      {"install fails",
       "#!/bin/sh\necho \"$1\" >> \"$HOME/ran\"\n[ \"$1\" = version ] && { echo v3; exit 0; }\necho no room >&2\nexit "
       "4\n",
       "",
       false,
       {},
       "no room\nqiv update: the new binary's install failed: exit status 4\n",
       "",
       "version\ninstall\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseSite fresh;
    ASSERT_TRUE(fresh.ok());
    if (!c.bytes.empty()) {
      fresh.publish(asset, c.bytes);
      if (!c.digest.empty()) fresh.put("/latest/" + asset + ".sha256", c.digest);
    } else {
      fresh.put("/latest/" + asset + ".sha256", Sha256Hex("a release that is not there") + "\n");
    }
    std::string launcherBytes = c.launcherIsRelease ? c.bytes : oldLauncher;
    WriteFile(launcher, launcherBytes, 0755);
    ASSERT_FALSE(RemoveIfExists(home + "/ran"));

    Output o = update(c.args, fresh.base());
    EXPECT_EQ(o.code, 1);
    std::string prefix = c.errPrefix;
    if (size_t at = prefix.find(site.base()); at != std::string::npos)
      prefix.replace(at, site.base().size(), fresh.base());
    if (c.errSuffix.empty()) {
      EXPECT_EQ(o.err, prefix);
    } else {
      EXPECT_TRUE(HasPrefix(o.err, prefix)) << o.err;
      EXPECT_TRUE(HasSuffix(o.err, c.errSuffix)) << o.err;
      EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    EXPECT_EQ(o.out, c.wantRan == "version\ninstall\n" ? "updating qiv " + running + " -> v3\n" : "");
    EXPECT_EQ(ran(), c.wantRan);
    EXPECT_EQ(ReadFile(launcher), launcherBytes);
    EXPECT_TRUE(leftInTmp().empty());
  }
}

// A site that sends the asset and its digest on to a plain-http mirror is
// not followed there: nothing of the mirror's is fetched, let alone run.
TEST_F(UpdateCli, ARedirectToPlainHttpIsRefused) {
  ReleaseSite mirror;
  mirror.publish(asset, kStandIn);
  site.redirect("/latest/" + asset, mirror.base() + "/latest/" + asset);
  site.redirect("/latest/" + asset + ".sha256", mirror.base() + "/latest/" + asset + ".sha256");
  WriteFile(launcher, "#!/bin/sh\necho old\n", 0755);
  for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"--check"}}) {
    Output o = update(args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(HasPrefix(o.err, "qiv update: verify " + asset + ": cannot fetch its published digest: download " +
                                     site.base() + "/latest/" + asset +
                                     ".sha256: refused a redirect to an address that is not https"))
        << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
  EXPECT_TRUE(mirror.requests().empty()) << mirror.requests()[0];
  EXPECT_EQ(ran(), "");
  EXPECT_EQ(ReadFile(launcher), "#!/bin/sh\necho old\n");
  EXPECT_TRUE(leftInTmp().empty());
}

// The new version is someone else's text until installed: its escapes never
// reach the terminal.
TEST_F(UpdateCli, TheNewVersionIsPrintedWithoutControlCharacters) {
  site.publish(asset, "#!/bin/sh\nprintf 'v7\\033]0;owned\\007\\033[2J\\n'\n");
  Output o = update({"--check"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "an update is available: v7]0;owned[2J (running " + running + "). Run `qiv update` to install it.\n");
}

// Downloads go through the curl program; without it the user learns what to
// install, and nothing else happens.
TEST_F(UpdateCli, WithoutCurlTheMessageNamesThePackage) {
  site.publish(asset, kStandIn);
  QivCall c;
  c.args = {"update", "--check"};
  c.env = {{"HOME", home}, {"TMPDIR", tmp}, {"QIV_BASE_URL", site.base()}, {"PATH", t / "empty-path"}};
  ASSERT_FALSE(MkdirAll(t / "empty-path", 0755));
  Output o = RunQiv(c);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "qiv update: verify " + asset +
                       ": cannot fetch its published digest: downloads need the curl program, which is not installed "
                       "or not on $PATH: install the curl package\n");
  EXPECT_TRUE(site.requests().empty());
  EXPECT_TRUE(leftInTmp().empty());
}

// On a terminal the download shows how far it got, and the line is cleared
// before the answer; through a pipe (every other test) nothing is drawn.
TEST_F(UpdateCli, ProgressOnATerminal) {
  if (!LookPath("script").ok()) GTEST_SKIP() << "script (bsdutils) is needed to give qiv a terminal";
  std::string big = kStandIn + "# " + std::string(400000, 'p') + "\n";
  site.publish(asset, big);
  std::string cmd = "env HOME=" + home + " TMPDIR=" + tmp + " QIV_BASE_URL=" + site.base() + " " +
                    testing::QivBinary() + " update --check";
  RunSpec s;
  s.argv = {"script", "-q", "-e", "-c", cmd, "/dev/null"};
  s.timeout = Duration::Seconds(60);
  RunResult r = RunProcess(s);
  ASSERT_TRUE(r.ok()) << r.error.message() << r.out << r.err;
  EXPECT_NE(r.out.find("qiv update: downloading " + asset + ": 0."), std::string::npos) << r.out;
  size_t cleared = r.out.rfind("\r\x1b[K");
  size_t answer = r.out.find("an update is available: v9.9.9-test (running ");
  ASSERT_NE(cleared, std::string::npos) << r.out;
  ASSERT_NE(answer, std::string::npos) << r.out;
  EXPECT_LT(cleared, answer) << "the progress line is cleared before the answer";
  EXPECT_EQ(r.out.find("downloading " + asset + ".sha256"), std::string::npos) << "a digest is too small to show";
}

// A temp folder mounted noexec cannot run the download; the update says so,
// stages it beside the launcher instead, and goes through.
TEST_F(UpdateCli, ANoexecTempFolderIsNamedAndAvoided) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a noexec folder needs root";
  RunSpec m;
  m.argv = {"mount", "-t", "tmpfs", "-o", "noexec,size=64m", "tmpfs", tmp};
  if (!RunProcess(m).ok()) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string dir;
    ~Unmount() {
      RunSpec u;
      u.argv = {"umount", "-l", dir};
      (void)RunProcess(u);
    }
  } unmount{tmp};
  site.publish(asset, kStandIn);
  Output o = update();
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "qiv update: the temporary folder " + tmp +
                       " does not allow running programs (mounted noexec); using " + home +
                       "/.local/bin\nstand-in note\n");
  EXPECT_EQ(ran(), "version\ninstall\n");
  EXPECT_EQ(ReadFile(launcher), kStandIn);
  EXPECT_TRUE(leftInTmp().empty());
  auto beside = ListDir(home + "/.local/bin");
  ASSERT_TRUE(beside.ok());
  EXPECT_EQ(*beside, std::vector<std::string>{"qiv"}) << "the stage beside the launcher is gone";
}

}  // namespace
}  // namespace qiv
