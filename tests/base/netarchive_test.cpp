#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <chrono>
#include <thread>

#include "base/archive.h"
#include "base/files.h"
#include "base/http.h"
#include "base/process.h"
#include "base/sha256.h"
#include "base/text.h"
#include "support/netfixture.h"
#include "support/testing.h"

namespace qiv {
namespace {

using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// A static file server on loopback for the duration of a test.
class LocalServer {
 public:
  explicit LocalServer(const std::string& root) {
    port_ = 20000 + static_cast<int>(::getpid() % 20000);
    pid_ = ::fork();
    if (pid_ == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", root.c_str(),
               std::to_string(port_).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100; i++) {
      if (HttpGet(url("/"), 1 << 20).ok()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~LocalServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_;
  int port_;
};

TEST(HttpGet, BodyDigestStatusAndLimit) {
  if (!LookPath("python3").ok()) GTEST_SKIP() << "python3 is needed for the local server";
  TempDir t;
  std::string body(100000, 'q');
  WriteFile(t / "asset.bin", body);
  LocalServer srv(t.path());
  auto r = HttpGet(srv.url("/asset.bin"), 1 << 20, Duration::Seconds(10));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, body);
  EXPECT_EQ(r->sha256, Sha256Hex(body));

  auto missing = HttpGet(srv.url("/nope"), 1 << 20);
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(HttpStatusText(404), "Not Found");

  auto big = HttpGet(srv.url("/asset.bin"), 1000);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), srv.url("/asset.bin") + " exceeds the 1000 byte limit");

  auto refused = HttpGet("http://127.0.0.1:1/x", 10, Duration::Seconds(5));
  EXPECT_FALSE(refused.ok());
  auto scheme = HttpGet("file:///etc/passwd", 1 << 20);
  EXPECT_FALSE(scheme.ok()) << "only http and https are fetched";
}

// curl is the transport: a redirect may only lead to https, no user curl
// configuration applies, and the answer says where the body came from.
TEST(HttpGet, ThroughCurlOnlyHttpsRedirectsAndNoUserConfig) {
  if (!LookPath("curl").ok()) GTEST_SKIP() << "curl is not installed";
  qiv::testing::TestServer srv, mirror;
  mirror.Set("/asset", {200, "mirror bytes"});
  srv.Redirect("/asset", mirror.URL("/asset"));
  srv.Set("/plain", {200, "site bytes"});

  auto redirected = HttpGet(srv.URL("/asset"), 1 << 20, Duration::Seconds(20));
  ASSERT_FALSE(redirected.ok());
  EXPECT_TRUE(HasPrefix(redirected.error().message(),
                        "download " + srv.URL("/asset") + ": refused a redirect to an address that is not https"))
      << redirected.error().message();
  EXPECT_EQ(mirror.Requests(), 0) << "the plain-http mirror was asked";

  // A ~/.curlrc that would fail on errors, write elsewhere and skip
  // certificate checks is not read.
  TempDir home;
  WriteFile(home / ".curlrc", "fail\ninsecure\noutput = " + (home / "stolen") + "\n");
  const char* oldHome = std::getenv("HOME");
  std::string saved = oldHome ? oldHome : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("CURL_HOME", home.path().c_str(), 1);
  auto plain = HttpGet(srv.URL("/plain"), 1 << 20, Duration::Seconds(20));
  auto missing = HttpGet(srv.URL("/missing"), 1 << 20, Duration::Seconds(20));
  ::unsetenv("CURL_HOME");
  if (oldHome) ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(plain->body, "site bytes");
  EXPECT_EQ(plain->sha256, Sha256Hex("site bytes"));
  EXPECT_EQ(plain->finalURL, srv.URL("/plain"));
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(Exists(home / "stolen"));

  // A body with a line that looks like curl's own status report is still body.
  srv.Set("/tricky", {200, "x\nqiv-http-status:500 http://evil/\n"});
  auto tricky = HttpGet(srv.URL("/tricky"), 1 << 20, Duration::Seconds(20));
  ASSERT_TRUE(tricky.ok()) << tricky.error().message();
  EXPECT_EQ(tricky->status, 200);
  EXPECT_EQ(tricky->body, "x\nqiv-http-status:500 http://evil/\n");
}

TEST(HttpGet, WithoutCurlSaysWhatToInstall) {
  TempDir empty;
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  auto r = HttpGet("https://dl.example/x", 100);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrCurlMissing()));
  EXPECT_EQ(r.error().message(),
            "downloads need the curl program, which is not installed or not on $PATH: install the curl package");
}

// The transfer stops at the limit even when the answer does not announce
// its length: the child is stopped, not read to the end.
TEST(HttpGet, StopsACurlThatKeepsSending) {
  TempDir bin;
  WriteFile(bin / "curl", "#!/bin/sh\nexec yes qiv\n", 0755);  // writes forever
  HttpOptions o;
  size_t seen = 0;
  o.onProgress = [&](size_t n) { seen = n; };
  o.run = [&](const RunSpec& s) {
    RunSpec copy = s;
    copy.argv[0] = bin / "curl";
    return RunProcess(copy);
  };
  auto r = HttpGet("http://127.0.0.1:1/x", 100000, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "http://127.0.0.1:1/x exceeds the 100000 byte limit");
  EXPECT_GT(seen, 100000u);
}

TEST(ReadTarGz, EntriesOfEveryKind) {
  TempDir t;
  WriteFile(t / "src/skill/SKILL.md", "# hi\n", 0644);
  WriteFile(t / "src/skill/run.sh", "#!/bin/sh\n", 0755);
  ASSERT_EQ(::symlink("SKILL.md", (t / "src/skill/link").c_str()), 0);
  RunSpec s;
  s.argv = {"tar", "-C", t / "src", "-czf", t / "a.tgz", "skill"};
  ASSERT_TRUE(RunProcess(s).ok());
  auto data = ReadFile(t / "a.tgz");
  ASSERT_TRUE(data.ok());
  auto entries = ReadTarGz(*data, 1 << 20);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  std::map<std::string, TarEntry> by;
  for (auto& e : *entries) by[e.name] = e;
  ASSERT_TRUE(by.count("skill/SKILL.md"));
  EXPECT_EQ(by["skill/SKILL.md"].data, "# hi\n");
  EXPECT_EQ(by["skill/run.sh"].mode, 0755u);
  EXPECT_EQ(by["skill/link"].type, TarEntry::Type::kSymlink);
  EXPECT_EQ(by["skill/link"].linkTarget, "SKILL.md");
  EXPECT_EQ(by["skill/"].type, TarEntry::Type::kDir);

  auto limited = ReadTarGz(*data, 3);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error().message(), "archive: unpacked contents exceed the 3 byte limit");
  EXPECT_FALSE(ReadTarGz("not an archive at all", 1 << 20).ok());
  EXPECT_FALSE(ReadTarGz(data->substr(0, data->size() / 2), 1 << 20).ok());
}

}  // namespace
}  // namespace qiv
