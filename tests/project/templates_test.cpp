// The scaffold's scripts and workflow are real programs: these tests run them
// in fresh repositories of each project kind they recognise, on real git
// histories. Nothing here needs the network.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "base/files.h"
#include "base/process.h"
#include "project/scaffold.h"
#include "support/testing.h"

namespace qiv::project {
namespace {

using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Result of one shell run: the exit code (or 128 plus the signal number) and both output streams.
struct Ran {
  int code = -1;
  std::string out, err;
};

// Runs a shell command line in dir with a fixed git identity and without
// anything that would reach the network.
Ran sh(const std::string& dir, const std::string& cmd, std::vector<std::string> env = {}) {
  RunSpec spec;
  spec.argv = {"/bin/sh", "-c", cmd};
  spec.dir = dir;
  // The fixed identity lets git commit without any user config, and the two GIT_CONFIG entries
  // keep system and global git settings out. The scripts treat the empty VERIFY_BASE as not set,
  // as the unborn-repository test expects.
  spec.env = {"GIT_AUTHOR_NAME=Test",
              "GIT_AUTHOR_EMAIL=test@example.com",
              "GIT_COMMITTER_NAME=Test",
              "GIT_COMMITTER_EMAIL=test@example.com",
              "GIT_CONFIG_NOSYSTEM=1",
              "GIT_CONFIG_GLOBAL=/dev/null",
              "VERIFY_BASE=",
              "npm_config_update_notifier=false",
              "npm_config_fund=false",
              "npm_config_audit=false",
              "CARGO_NET_OFFLINE=true",
              "PYTHONDONTWRITEBYTECODE=1"};
  spec.env.insert(spec.env.end(), env.begin(), env.end());
  // A run that exceeds five minutes fails the test through the timedOut check below.
  spec.timeout = Duration::Seconds(300);
  RunResult r = RunProcess(spec);
  EXPECT_TRUE(r.started) << cmd;
  EXPECT_FALSE(r.timedOut) << cmd;
  // A signal death becomes 128 plus its number, following the shell's convention, so a killed
  // script never passes as exit 0 or 1.
  return {r.signal ? 128 + r.signal : r.exitCode, r.out, r.err};
}

// Records a test failure, without stopping the test, when cmd exits non-zero, printing both
// streams; returns stdout.
std::string must(const std::string& dir, const std::string& cmd) {
  Ran r = sh(dir, cmd);
  EXPECT_EQ(r.code, 0) << cmd << "\n" << r.out << r.err;
  return r.out;
}

bool have(const std::string& tool) { return LookPath(tool).ok(); }

// A fresh repository holding the scaffold.
std::string newRepo(const TempDir& t, const std::string& name = "repo") {
  std::string root = t / name;
  EXPECT_FALSE(MkdirAll(root, 0755));
  // The branch is named main because the workflow's push trigger and the merge-base test's
  // origin/main rely on that name.
  must(root, "git init -q -b main");
  std::vector<Outcome> out;
  // A failed Apply is recorded, but the root is still returned so the test goes on.
  EXPECT_FALSE(Apply(root, &out));
  return root;
}

void writeAll(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [path, text] : files) WriteFile(JoinPath(root, path), text);
}

std::string commitAll(const std::string& root, const std::string& msg) {
  // msg is placed inside single quotes as given, so it must not itself contain a single quote.
  must(root, "git add -A && git commit -q -m '" + msg + "'");
  std::string sha = must(root, "git rev-parse HEAD");
  // rev-parse prints 40 hex digits and a newline; substr drops the newline.
  return sha.substr(0, 40);
}

TEST(Workflow, IsValidYamlWithTheTriggersPermissionsAndSteps) {
  // The summary script also needs the yaml module. A missing module shows up as a non-zero exit,
  // not as a skip.
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir t;
  std::string root = newRepo(t);
  // The summary strips everything after @ in uses, so action versions are not pinned. Steps are
  // picked out by action name, step name or run text.
  WriteFile(t / "summary.py", R"py(
import json, sys, yaml
doc = yaml.safe_load(open(sys.argv[1]))
on = doc.get("on", doc.get(True))  # YAML 1.1 reads a bare on as true
steps = doc["jobs"]["verify"]["steps"]
uses = lambda s: s.get("uses", "").split("@")[0]
print(json.dumps({
    "name": doc["name"],
    "on": on,
    "permissions": doc["permissions"],
    "jobPermissions": doc["jobs"]["verify"].get("permissions"),
    "checkout": [s.get("with") for s in steps if uses(s) == "actions/checkout"],
    "setup": [[uses(s), s.get("if")] for s in steps if "/setup-" in uses(s)],
    "install": [[s["name"], s.get("if")] for s in steps if s.get("name", "").startswith("Install")],
    "verify": [[s["run"], s["env"]["VERIFY_BASE"]] for s in steps if "verify-full" in s.get("run", "")],
}))
)py");
  Ran r = sh(root, "python3 " + t / "summary.py" + " .github/workflows/verify.yml");
  ASSERT_EQ(r.code, 0) << r.err;
  // Parsing with exceptions off yields a discarded value on bad output, so a broken summary prints
  // what it wrote instead of throwing.
  auto got = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(got.is_discarded()) << r.out;
  // The workflow has read-only contents permission and no job-level permissions, and checks out
  // the full history. Every setup and install step except Python's setup is guarded by the files
  // that mark its kind. The full check gets the pull request's base, or the push's previous
  // commit, as VERIFY_BASE.
  auto want = nlohmann::json::parse(R"({
    "name": "verify",
    "on": {"pull_request": null, "push": {"branches": ["main"]}},
    "permissions": {"contents": "read"},
    "jobPermissions": null,
    "checkout": [{"fetch-depth": 0}],
    "setup": [["actions/setup-go", "hashFiles('go.mod') != ''"],
              ["actions/setup-node", "hashFiles('package.json') != ''"],
              ["oven-sh/setup-bun", "hashFiles('bun.lock', 'bun.lockb') != ''"],
              ["shivammathur/setup-php", "hashFiles('composer.json') != ''"],
              ["actions/setup-python", null]],
    "install": [["Install JavaScript packages", "hashFiles('package.json') != ''"],
                ["Install PHP packages", "hashFiles('composer.json') != ''"],
                ["Install Python packages",
                 "hashFiles('requirements*.txt', 'pyproject.toml', 'uv.lock', 'poetry.lock') != ''"]],
    "verify": [["sh scripts/verify-full.sh",
                "${{ github.event_name == 'pull_request' && github.event.pull_request.base.sha || github.event.before }}"]]
  })");
  EXPECT_EQ(got, want) << got.dump(2);
}

// One project kind for verify-quick: files that pass, progress lines expected in order, and
// overwrites that make a test fail.
struct Kind {
  const char* name;
  const char* tool;  // skipped when this is not installed
  std::map<std::string, std::string> passing;
  std::vector<std::string> steps;               // lines the run prints, in order
  std::map<std::string, std::string> breaking;  // written over passing to make a check fail
};

// Python expects no particular step lines. npm's build script exits 1, so the ok result also
// proves it never ran. Each breaking change turns double's 2 into 3.
const Kind kKinds[] = {
    {"python (pyproject.toml, unittest suite)",
     "python3",
     {{"pyproject.toml", "[project]\nname = \"demo\"\nversion = \"0.1.0\"\n"},
      {"demo.py", "def double(x):\n    return 2 * x\n"},
      {"tests/__init__.py", ""},
      {"tests/test_demo.py",
       "import unittest\n\nimport demo\n\n\nclass DoubleTest(unittest.TestCase):\n"
       "    def test_double(self):\n        self.assertEqual(demo.double(2), 4)\n"}},
     {},
     {{"demo.py", "def double(x):\n    return 3 * x\n"}}},
    {"npm (package.json scripts run by node)",
     "npm",
     {{"package.json",
       R"({"name": "demo", "version": "1.0.0", "private": true,)"
       R"( "scripts": {"test": "node test.js", "lint": "node lint.js", "build": "node -e 'process.exit(1)'"}})"},
      {"package-lock.json", R"({"name": "demo", "version": "1.0.0", "lockfileVersion": 3, "requires": true,)"
                            R"( "packages": {"": {"name": "demo", "version": "1.0.0"}}})"},
      {"lint.js", "console.log('lint: clean');\n"},
      {"index.js", "exports.double = (x) => 2 * x;\n"},
      {"test.js", "const assert = require('assert');\nassert.strictEqual(require('./index').double(2), 4);\n"}},
     {"verify-quick: npm run lint\n", "verify-quick: npm run test\n"},
     {{"index.js", "exports.double = (x) => 3 * x;\n"}}},
    {"rust (Cargo.toml)",
     "cargo",
     {{"Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\n"},
      {"src/lib.rs",
       "pub fn double(x: i32) -> i32 {\n    2 * x\n}\n\n#[cfg(test)]\nmod tests {\n    #[test]\n"
       "    fn doubles() {\n        assert_eq!(super::double(2), 4);\n    }\n}\n"}},
     {"verify-quick: cargo test\n"},
     {{"src/lib.rs",
       "pub fn double(x: i32) -> i32 {\n    3 * x\n}\n\n#[cfg(test)]\nmod tests {\n    #[test]\n"
       "    fn doubles() {\n        assert_eq!(super::double(2), 4);\n    }\n}\n"}}},
};

TEST(VerifyQuick, RunsTheChecksOfEachProjectKindAndFailsWhenOneFails) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    // A missing tool skips one kind with a printed note instead of GTEST_SKIP, so the other kinds
    // still run.
    if (!have(k.tool)) {
      std::printf("skipping %s: %s is not installed\n", k.name, k.tool);
      continue;
    }
    TempDir t;
    std::string root = newRepo(t);
    writeAll(root, k.passing);
    Ran ok = sh(root, "sh scripts/verify-quick.sh");
    EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
    EXPECT_THAT(ok.out, EndsWith("verify-quick: ok\n"));
    // Each step is searched from the previous match, so the steps must appear in order. On a miss,
    // at stays put so the later steps are still checked.
    size_t at = 0;
    for (const std::string& step : k.steps) {
      size_t found = ok.out.find(step, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << step << ok.out;
      at = found == std::string::npos ? at : found;
    }
    EXPECT_THAT(ok.out, Not(HasSubstr("run build")));  // only the checks, never other scripts

    // The breaking files overwrite the passing ones in the same repository; exit 1, a FAILED line
    // on stderr and no ok line are expected.
    writeAll(root, k.breaking);
    Ran bad = sh(root, "sh scripts/verify-quick.sh");
    EXPECT_EQ(bad.code, 1) << bad.out << bad.err;
    EXPECT_THAT(bad.err, HasSubstr("verify-quick: FAILED: "));
    EXPECT_THAT(bad.out, Not(HasSubstr("verify-quick: ok")));
  }
}

// No Go toolchain is needed to check how the script drives one: stand-ins
// log their calls, and the gofmt stand-in reports files marked BADFMT as
// unformatted, as gofmt -l does.
TEST(VerifyQuick, GoProjectsAreFormatCheckedVettedAndTested) {
  TempDir t;
  // The logging go and gofmt scripts live in bin, which is put first on PATH; each call appends
  // one line to FAKE_LOG.
  std::string bin = t / "bin";
  WriteFile(bin + "/go", "#!/bin/sh\necho \"go $*\" >> \"$FAKE_LOG\"\n", 0755);
  // shift drops -l and then an optional --, so only file names reach the loop, and exit 0 mirrors
  // gofmt -l succeeding with a list.
  WriteFile(bin + "/gofmt",
            "#!/bin/sh\necho \"gofmt $*\" >> \"$FAKE_LOG\"\nshift\n[ \"$1\" = -- ] && shift\n"
            "for f; do grep -l BADFMT \"$f\"; done\nexit 0\n",
            0755);
  std::string log = t / "calls.log";
  const char* path = std::getenv("PATH");
  // If PATH is unset, a basic system path keeps the usual tools reachable after bin.
  std::vector<std::string> env = {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"), "FAKE_LOG=" + log};

  std::string root = newRepo(t);
  writeAll(root, {{"go.mod", "module example.com/demo\n\ngo 1.22\n"},
                  {"main.go", "package main\n\nfunc main() {}\n"},
                  {"cmd/tool/tool.go", "package main\n"},
                  {"scratch.go", "BADFMT, but git does not know this file\n"}});
  // scratch.go is never added, so it must stay out of the file list: the script takes the .go
  // files from git, in git's sorted order.
  must(root, "git add go.mod main.go cmd/tool/tool.go");
  Ran ok = sh(root, "sh scripts/verify-quick.sh", env);
  EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.out,
            "verify-quick: gofmt -l (the .go files git knows)\nverify-quick: go vet ./...\n"
            "verify-quick: go test ./...\nverify-quick: ok\n");
  // The log shows exactly which arguments each tool received, and in what order.
  EXPECT_EQ(ReadFile(log), "gofmt -l -- cmd/tool/tool.go main.go\ngo vet ./...\ngo test ./...\n");

  // Both tracked files now contain BADFMT; the error lists them as gofmt printed them, on one
  // line.
  writeAll(root, {{"main.go", "package main\nBADFMT\n"}, {"cmd/tool/tool.go", "BADFMT\n"}});
  Ran bad = sh(root, "sh scripts/verify-quick.sh", env);
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "verify-quick: FAILED: not gofmt-formatted (run gofmt -w on them): cmd/tool/tool.go main.go\n");
}

TEST(VerifyQuick, FailsLoudlyWhenNothingWouldBeChecked) {
  TempDir t;
  {
    // A repository holding only the scaffold has no manifest, so verify-quick must fail rather
    // than report ok; the message names what it looked for and the root.
    std::string root = newRepo(t, "empty");
    Ran r = sh(root, "sh scripts/verify-quick.sh");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "verify-quick: FAILED: no check applies: found no go.mod, package.json with a typecheck, lint or "
              "test script, pyproject.toml, requirements*.txt, Cargo.toml or composer.json in " +
                  root + "\n");
  }
  if (have("python3")) {
    // A Python project whose runner finds no test must not pass as checked.
    std::string root = newRepo(t, "notests");
    // requirements.txt marks a Python project, but app.py holds no test.
    writeAll(root, {{"requirements.txt", "\n"}, {"app.py", "print('hi')\n"}});
    Ran r = sh(root, "sh scripts/verify-quick.sh");
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("found no tests"));
  }
  // Runs only where node exists without yarn: yarn.lock selects yarn, and its absence is a
  // failure, not a fallback to npm.
  if (have("node") && !have("yarn")) {
    std::string root = newRepo(t, "yarn");
    writeAll(root, {{"package.json", R"({"scripts": {"test": "node -e 0"}})"}, {"yarn.lock", ""}});
    Ran r = sh(root, "sh scripts/verify-quick.sh");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "verify-quick: FAILED: package.json (by its lockfile) needs yarn, which is not on the PATH\n");
  }
}

TEST(VerifyFull, RunsTheQuickCheckThenTheDependencyCheck) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir t;
  std::string root = newRepo(t);
  // The passing Python project plus one pinned requirement is committed, so HEAD serves as the
  // base for the dependency check.
  writeAll(root, kKinds[0].passing);
  writeAll(root, {{"requirements.txt", "requests==2.31\n"}});
  commitAll(root, "start");
  // Without the exec bit, as a checkout on some systems leaves it.
  must(root, "chmod -x scripts/*");

  // The scripts are run through sh, so the exec bit removed above does not matter.
  Ran ok = sh(root, "sh scripts/verify-full.sh");
  EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
  // verify-full prints the quick check's ok line, then runs check-new-deps.py with python3. With
  // no VERIFY_BASE, the comparison is against HEAD.
  EXPECT_THAT(ok.out, HasSubstr("verify-quick: ok\nverify-full: python3 scripts/check-new-deps.py\n"
                                "check-new-deps: no new dependency since HEAD ("));
  EXPECT_THAT(ok.out, EndsWith("verify-full: ok\n"));

  // Adding rich without a record makes only the dependency check fail; the quick check still
  // passes.
  writeAll(root, {{"requirements.txt", "requests==2.31\nrich\n"}});
  Ran bad = sh(root, "sh scripts/verify-full.sh");
  EXPECT_EQ(bad.code, 1);
  EXPECT_THAT(bad.err, HasSubstr("check-new-deps: requirements.txt: rich is new since HEAD"));
  EXPECT_THAT(bad.err, EndsWith("verify-full: FAILED: the dependency check\n"));
  EXPECT_THAT(bad.out, Not(HasSubstr("verify-full: ok")));

  // When the quick check fails, the dependency check never starts.
  writeAll(root, kKinds[0].breaking);
  Ran quick = sh(root, "sh scripts/verify-full.sh");
  EXPECT_EQ(quick.code, 1);
  EXPECT_THAT(quick.err, EndsWith("verify-full: FAILED: the quick check\n"));
  EXPECT_THAT(quick.out, Not(HasSubstr("check-new-deps")));
}

// One manifest format: a before and an after text, where the after text adds exactly one
// reportable name.
struct Manifest {
  const char* path;
  const char* before;
  const char* after;
  const char* added;   // the one name the change adds, as reported
  const char* record;  // a record text that names it
};

// Each after text also holds entries that must not count, which the two-line stderr check below
// enforces. These are requirements' -r include, composer's php and ext- entries, and go.mod's
// indirect requirement. Names are reported normalised, as Flask_Login becomes flask-login and
// Hypothesis[cli] becomes hypothesis.
const Manifest kManifests[] = {
    {"package.json", R"({"dependencies": {"left-pad": "1.3.0"}})",
     R"({"dependencies": {"left-pad": "1.3.0"}, "devDependencies": {"@types/node": "20.0.0"}})", "@types/node",
     "# Typings\n\nWe take `@types/node` for the editor's sake.\n"},
    {"requirements.txt", "requests==2.31  # http\n",
     "requests==2.31  # http\n-r base.txt\nFlask_Login>=0.6 ; python_version > '3'\n", "flask-login",
     "Chose flask-login over rolling our own sessions.\n"},
    {"pyproject.toml", "[project]\nname = \"d\"\ndependencies = [\"httpx>=0.27\"]\n",
     "[project]\nname = \"d\"\ndependencies = [\"httpx>=0.27\"]\n\n[project.optional-dependencies]\ntest = "
     "[\"Hypothesis[cli]>=6\"]\n",
     "hypothesis", "Property tests with Hypothesis.\n"},
    {"services/api/go.mod", "module example.com/api\n\ngo 1.22\n\nrequire github.com/google/uuid v1.6.0\n",
     "module example.com/api\n\ngo 1.22\n\nrequire github.com/google/uuid v1.6.0\n\nrequire (\n"
     "\tgithub.com/pkg/errors v0.9.1\n\tgolang.org/x/sys v0.20.0 // indirect\n)\n",
     "github.com/pkg/errors", "Wrapping errors: github.com/pkg/errors.\n"},
    {"Cargo.toml", "[package]\nname = \"d\"\nversion = \"0.1.0\"\n\n[dependencies]\nserde = \"1\"\n",
     "[package]\nname = \"d\"\nversion = \"0.1.0\"\n\n[dependencies]\nserde = \"1\"\n\n[dev-dependencies]\ntempfile = "
     "\"3\"\n",
     "tempfile", "tempfile for tests that touch the disk.\n"},
    {"composer.json", R"({"require": {"php": ">=8.1", "monolog/monolog": "^3"}})",
     R"({"require": {"php": ">=8.1", "ext-json": "*", "monolog/monolog": "^3", "guzzlehttp/guzzle": "^7"}})",
     "guzzlehttp/guzzle", "HTTP client: guzzlehttp/guzzle.\n"},
};

TEST(CheckNewDeps, ANewDependencyNeedsANewRecordNamingIt) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  for (const Manifest& m : kManifests) {
    SCOPED_TRACE(m.path);
    TempDir t;
    std::string root = newRepo(t);
    writeAll(root, {{m.path, m.before}});
    std::string base = commitAll(root, "base");
    writeAll(root, {{m.path, m.after}});
    commitAll(root, "add a dependency");

    // The base commit is passed explicitly; messages show its first 12 hex digits.
    std::string env = "VERIFY_BASE=" + base;
    Ran missing = sh(root, "python3 scripts/check-new-deps.py", {env});
    EXPECT_EQ(missing.code, 1) << missing.out << missing.err;
    EXPECT_THAT(missing.err,
                HasSubstr(std::string("check-new-deps: ") + m.path + ": " + m.added + " is new since VERIFY_BASE " +
                          base.substr(0, 12) + ", and no decision record added by this change names it\n"));
    // Exactly two stderr lines, the one new name and a hint, show that nothing else counted as
    // new.
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 2) << missing.err;  // the one name and the hint

    // A record committed after the base that names the dependency satisfies the check.
    writeAll(root, {{"docs/decisions/2026-01-02-deps-0a1b.md", m.record}});
    commitAll(root, "record it");
    Ran recorded = sh(root, "python3 scripts/check-new-deps.py", {env});
    EXPECT_EQ(recorded.code, 0) << recorded.out << recorded.err;
    EXPECT_EQ(recorded.out, "check-new-deps: ok: 1 new dependency since VERIFY_BASE " + base.substr(0, 12) +
                                ", each named by a new decision record\n");
  }
}

// A record already in the base does not count. A name must match as a whole word, ignoring case:
// "Terms" and "items" contain ms but do not name it, while "MS" does.
TEST(CheckNewDeps, OnlyRecordsAddedByTheChangeAndWholeNamesCount) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir t;
  std::string root = newRepo(t);
  writeAll(root, {{"package.json", R"({"dependencies": {}})"},
                  {"docs/adr/0001-old.md", "We once looked at ms and rejected it.\n"}});
  commitAll(root, "base");
  // Uncommitted work counts as part of the change: the base is HEAD.
  writeAll(root, {{"package.json", R"({"dependencies": {"ms": "2"}})"}});
  Ran old = sh(root, "python3 scripts/check-new-deps.py");
  EXPECT_EQ(old.code, 1) << old.out << old.err;
  EXPECT_THAT(old.err, HasSubstr("package.json: ms is new since HEAD ("));

  writeAll(root, {{"docs/adr/0002-terms.md", "Terms and items, nothing else.\n"}});
  // The new record names nothing that was added, so the check still fails.
  EXPECT_EQ(sh(root, "python3 scripts/check-new-deps.py").code, 1);

  writeAll(root, {{"docs/adr/0003-ms.md", "Durations are parsed with MS.\n"}});
  Ran ok = sh(root, "python3 scripts/check-new-deps.py");
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_THAT(ok.out, HasSubstr("ok: 1 new dependency since HEAD ("));
}

// Without VERIFY_BASE, the base is the merge base of HEAD with origin's default branch. Both
// feature commits add a name, and both are reported against the upstream commit.
TEST(CheckNewDeps, TheBaseIsTheMergeBaseWithTheRemotesDefaultBranch) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir t;
  std::string upstream = newRepo(t, "upstream");
  writeAll(upstream, {{"package.json", R"({"dependencies": {"left-pad": "1"}})"}});
  std::string base = commitAll(upstream, "base");
  must(t.path(), "git clone -q upstream clone");
  std::string clone = t / "clone";
  must(clone, "git checkout -q -b feature");
  writeAll(clone, {{"package.json", R"({"dependencies": {"left-pad": "1", "chalk": "5"}})"}});
  commitAll(clone, "colour");
  writeAll(clone, {{"package.json", R"({"dependencies": {"left-pad": "1", "chalk": "5", "debug": "4"}})"}});
  commitAll(clone, "debug");

  Ran r = sh(clone, "python3 scripts/check-new-deps.py");
  EXPECT_EQ(r.code, 1);
  std::string since = " is new since the merge base with origin/main (" + base.substr(0, 12) + ")";
  EXPECT_THAT(r.err, HasSubstr("package.json: chalk" + since));
  EXPECT_THAT(r.err, HasSubstr("package.json: debug" + since));
}

// Exit 2 means the check could not run, unlike 1 for a missing record. The three cases here are:
// no commit yet, a VERIFY_BASE absent from the repository, and a manifest that is not valid JSON.
TEST(CheckNewDeps, AnUnreadableBaseOrManifestExitsTwo) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir t;
  std::string root = newRepo(t);

  Ran unborn = sh(root, "python3 scripts/check-new-deps.py");
  EXPECT_EQ(unborn.code, 2);
  EXPECT_EQ(unborn.err,
            "check-new-deps: no base to compare with: VERIFY_BASE is not set, no remote names a default "
            "branch, and HEAD has no commit yet\n");

  writeAll(root, {{"package.json", R"({"dependencies": {}})"}});
  commitAll(root, "base");
  // The hash is well formed but names no commit here, so the hint points at a shallow CI checkout.
  Ran gone = sh(root, "python3 scripts/check-new-deps.py", {"VERIFY_BASE=0123456789abcdef0123456789abcdef01234567"});
  EXPECT_EQ(gone.code, 2);
  EXPECT_EQ(gone.err,
            "check-new-deps: VERIFY_BASE 0123456789abcdef0123456789abcdef01234567 is not a commit in this "
            "repository (in CI, check out the full history: fetch-depth 0)\n");

  // The broken package.json is left uncommitted, so it is read from the working tree against HEAD.
  writeAll(root, {{"package.json", R"({"dependencies": {)"}});
  Ran broken = sh(root, "python3 scripts/check-new-deps.py");
  EXPECT_EQ(broken.code, 2);
  EXPECT_THAT(broken.err, ::testing::StartsWith("check-new-deps: package.json: "));
}

}  // namespace
}  // namespace qiv::project
