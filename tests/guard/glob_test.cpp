#include "guard/glob.h"
#include "guard/glob_internal.h"

#include <gtest/gtest.h>

#include "guard/config.h"

namespace qiv::guard {
namespace {

std::vector<std::string> builtIn(std::span<const std::string_view> list) { return {list.begin(), list.end()}; }

TEST(Glob, FnmatchIsCaseInsensitiveAndStarsCrossSlashes) {
  struct Case {
    const char* name;
    const char* pattern;
    bool want;
  };
  const Case cases[] = {
      {".ENV", ".env", true},
      {".env.local", ".env.*", true},
      {".env", ".env.*", false},
      {"a/b/c.pem", "*.pem", true},
      {"key", "?ey", true},
      {"ey", "?ey", false},
      {"abc", "a*b*c*", true},
      {"abcabd", "*abd", true},
      {"ab", "a*b*c", false},
      {"é.PEM", "?.pem", true},  // one code point, not one byte
      {"[a]", "[a]", true},      // brackets are not special
      {"", "*", true},
      {"x", "", false},
      {"x.\xE2\x84\xAA"
       "ey",
       "*.key", true},  // the Kelvin sign folds to k
  };
  for (const Case& c : cases) EXPECT_EQ(fnmatch(c.name, c.pattern), c.want) << c.name << " ~ " << c.pattern;
}

TEST(Glob, NormPath) {
  EXPECT_EQ(normPath("./a/b/"), "a/b");
  EXPECT_EQ(normPath("C:\\proj\\.env"), "C:/proj/.env");
  EXPECT_EQ(normPath("././x"), "./x");
  EXPECT_EQ(normPath("///"), "");
}

TEST(Glob, BuiltInListsProtectSecretsAndLeaveTemplates) {
  FilePatterns pats(builtIn(DefaultDeny()), builtIn(DefaultAllow()));
  struct Case {
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {".env", true},
      {"./config/.env", true},
      {"C:\\proj\\.env", true},
      {"sub/.ENV", true},
      {".env.local", true},
      {"/home/u/.ssh/id_rsa", true},
      {"server.PEM", true},
      {"x/.aiguard.json", true},
      {"/home/u/.aws/credentials", true},
      {"a/b/c/credentials", true},
      {"credentials", false},  // "*/credentials" needs a folder
      {".env.example", false},
      {"id_rsa.pub", false},
      {"src/main.go", false},
      {"", false},
      {"///", false},
      {".env/", true},  // trailing slashes go first
  };
  for (const Case& c : cases) EXPECT_EQ(pats.Sensitive(c.path), c.want) << c.path;
  EXPECT_EQ(FilePatterns::Base("C:\\proj\\.env"), ".env");
  EXPECT_EQ(FilePatterns::Base("./a/b.pem/"), "b.pem");
}

// ASCII names and patterns take a byte-wise path, the others a code-point
// one; every mix of the two must decide as the code-point match does.
TEST(Glob, AsciiAndNonAsciiNamesAndPatternsMix) {
  FilePatterns pats({"*.key",
                     "*.\xE2\x84\xAA"
                     "db",
                     "\xC3\xA9*.txt", "config/*.yml",
                     "donn\xC3\xA9"
                     "es/*.yml"},
                    {"keep.\xC3\xA9.key"});
  struct Case {
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {"a/x.KEY", true},
      {"x.\xE2\x84\xAA"
       "ey",
       true},                           // a Kelvin sign in the name folds to k
      {"x.KDB", true},                  // and in the pattern
      {"\xC3\x89t\xC3\xA9.TXT", true},  // \xC3\x89 folds to \xC3\xA9
      {"e.txt", false},
      {"/srv/\xC3\xA9/config/a.yml", true},
      {"/srv/DONN\xC3\x89"
       "ES/a.yml",
       true},
      {"/srv/donnees/a.yml", false},
      {"KEEP.\xC3\x89.KEY", false},  // allowed
      {"keep.e.key", true},
      {"\xFF.key", true},  // a stray byte is one character
  };
  for (const Case& c : cases) EXPECT_EQ(pats.Sensitive(c.path), c.want) << c.path;
}

TEST(Glob, ProjectPatternsWithASlashMatchAnyTail) {
  FilePatterns pats({"config/*.yml"}, {});
  EXPECT_TRUE(pats.Sensitive("config/app.yml"));
  EXPECT_TRUE(pats.Sensitive("/srv/app/config/app.yml"));
  EXPECT_TRUE(pats.Sensitive("./config/app.yml"));
  EXPECT_FALSE(pats.Sensitive("myconfig/app.yml"));
  EXPECT_TRUE(matchPattern("config/*.yml", "app.yml", "x/config/app.yml"));
  EXPECT_TRUE(isSensitive("deep/config/a.yml", {"config/*.yml"}, {}));
  EXPECT_FALSE(isSensitive("deep/config/a.yml", {"config/*.yml"}, {"a.*"}));  // allowed wins
}

TEST(Glob, LongPathsWithManySlashesStayLinear) {
  std::string path;
  for (int i = 0; i < 200000; ++i) path += "a/";
  path += "credentialz";
  FilePatterns pats({"*/credentials", "x*y*z*/q"}, {});
  EXPECT_FALSE(pats.Sensitive(path));  // returns promptly; quadratic matching would not
}

}  // namespace
}  // namespace qiv::guard
