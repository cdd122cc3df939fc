// The home directory without NSS: $HOME, else /etc/passwd read as a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "base/files.h"

namespace qiv {
namespace {

TEST(HomeInPasswd, FindsTheLineOfTheUid) {
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "# a comment line is no entry\n"
      "short:x:1000\n"
      "ann:x:1000:1000:Ann,,,:/home/ann:/bin/zsh\n"
      "bob:x:10001:10001::/home/bob:/bin/sh\n"
      "nohome:x:1002:1002:::/bin/sh\n"
      "crlf:x:1003:1003::/home/crlf:/bin/sh";
  struct Case {
    unsigned uid;
    std::string want;
  } cases[] = {
      {0, "/root"}, {1000, "/home/ann"}, {10001, "/home/bob"}, {1, ""}, {100, ""}, {1002, ""}, {1003, "/home/crlf"},
  };
  for (const Case& c : cases) EXPECT_EQ(HomeInPasswd(passwd, c.uid), c.want) << c.uid;
  EXPECT_EQ(HomeInPasswd("", 0), "");
}

// Restores an environment variable when the test ends.
class EnvVar {
 public:
  explicit EnvVar(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    had_ = v != nullptr;
    if (v) old_ = v;
  }
  ~EnvVar() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(UserHomeDir, HomeFirstThenThePasswdFile) {
  EnvVar keep("HOME");
  ::setenv("HOME", "/somewhere/else", 1);
  auto h = UserHomeDir();
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(*h, "/somewhere/else");

  auto passwd = ReadFile("/etc/passwd");
  std::string listed = passwd.ok() ? HomeInPasswd(*passwd, ::getuid()) : "";
  for (bool empty : {false, true}) {
    if (empty)
      ::setenv("HOME", "", 1);
    else
      ::unsetenv("HOME");
    h = UserHomeDir();
    if (listed.empty()) {
      ASSERT_FALSE(h.ok());
      EXPECT_EQ(h.error().message(), "$HOME is not defined");
    } else {
      ASSERT_TRUE(h.ok()) << h.error().message();
      EXPECT_EQ(*h, listed);
    }
  }
}

}  // namespace
}  // namespace qiv
