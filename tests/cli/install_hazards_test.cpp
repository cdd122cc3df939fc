// `qiv install` and `qiv uninstall` through the built binary against what a
// real home holds: runs stopped dead at every kind of step, host folders that
// are links into a dotfiles tree, every TOML spelling of a `tui` table, a
// user's own command inside qiv's hook entry, and a backup cut short.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "support/testing.h"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using qiv::testing::Output;
using qiv::testing::QivCall;
using qiv::testing::ReadFile;
using qiv::testing::TempDir;
using qiv::testing::WriteFile;

// Every regular file and link under root as relative path -> bytes or
// "-> target", minus what legitimately differs between two runs: the backups
// (one folder per run) and the lockfile's run time.
std::map<std::string, std::string> state(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto& [rel, data] : qiv::testing::TreeSnapshot(root)) {
    if (HasPrefix(rel, ".qiv-backups/")) continue;
    if (rel == ".agents/.skill-lock.json")
      data = std::regex_replace(data, std::regex("\"updatedAt\": \"[^\"]*\""), "\"updatedAt\": \"-\"");
    out[rel] = std::move(data);
  }
  return out;
}

// Names under root (backups included) that look like a temporary file or
// folder a run left behind.
std::vector<std::string> leftovers(const std::string& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  static const std::regex temp(R"(\.tmp|^qiv-install-)");
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (std::regex_search(it->path().filename().string(), temp)) out.push_back(it->path().string());
  return out;
}

struct Step {
  long n = 0;
  std::string op, path;
  std::string from;  // a rename of a regular file: the source's real path
  bool sync() const { return op == "fsync" || op == "fdatasync"; }
};

std::vector<Step> readSteps(const std::string& log) {
  std::vector<Step> out;
  if (!Exists(log)) return out;
  const std::string text = ReadFile(log);
  for (auto line : Split(text, "\n")) {
    if (line.empty()) continue;
    size_t a = line.find(' '), b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (a == std::string_view::npos) continue;
    Step s;
    s.n = std::strtol(std::string(line.substr(0, a)).c_str(), nullptr, 10);
    s.op = std::string(line.substr(a + 1, b == std::string_view::npos ? b : b - a - 1));
    EXPECT_GT(s.n, s.sync() ? -1 : 0) << "a step log line that does not start with its number: " << line;
    s.path = b == std::string_view::npos ? "" : std::string(line.substr(b + 1));
    if (size_t tab = s.path.find('\t'); tab != std::string::npos) {
      s.from = s.path.substr(tab + 1);
      s.path.resize(tab);
    }
    out.push_back(s);
  }
  return out;
}

// The steps worth stopping at: a run repeats a few kinds of step many times
// (one per skill file, one lockfile rewrite per link), so each kind is
// represented by its first and its last occurrence. A kind is the operation
// and the path with the home, the skill name, the random parts of temporary
// names and everything inside the run's scratch folder folded away.
std::vector<long> killPoints(const std::vector<Step>& steps, const std::string& home, const std::string& tmp) {
  auto kind = [&](const Step& s) {
    std::string p = s.path;
    if (HasPrefix(p, tmp)) return s.op + " <scratch>";
    if (p.empty() || p[0] != '/') return s.op + " <relative>";
    if (HasPrefix(p, home)) p = "~" + p.substr(home.size());
    p = std::regex_replace(p, std::regex(R"(/skills/[^/]+(/.*)?$)"), "/skills/<skill>$1");
    p = std::regex_replace(p, std::regex(R"(/skills/<skill>/.+$)"), "/skills/<skill>/<file>");
    p = std::regex_replace(p, std::regex(R"(\.tmp-[0-9a-f]+|\.[0-9a-f]{16}\.tmp)"), ".tmp");
    p = std::regex_replace(p, std::regex(R"(/\.qiv-backups/[^/]+)"), "/.qiv-backups/<run>");
    return s.op + " " + p;
  };
  std::map<std::string, std::pair<long, long>> seen;
  for (const auto& s : steps) {
    if (s.sync()) continue;
    auto [it, fresh] = seen.try_emplace(kind(s), s.n, s.n);
    if (!fresh) it->second.second = s.n;
  }
  std::set<long> points;
  for (const auto& [k, firstLast] : seen) {
    points.insert(firstLast.first);
    points.insert(firstLast.second);
  }
  return {points.begin(), points.end()};
}

// Every file that takes a name under the home by a rename was synced first:
// a stopped process keeps its writes in the page cache, a power cut does not,
// and a file renamed over its old self before it reached the disk can come
// back empty (a launcher that cannot run lets every call through). The
// store's copies of skill files are the one exception: each install copies a
// skill's folder again, so a copy a crash cut short is redone.
std::vector<std::string> unsyncedRenames(const std::vector<Step>& steps, const std::string& home) {
  std::string real = fs::canonical(home).string() + "/";
  std::set<std::string> synced;
  std::vector<std::string> out;
  for (const auto& s : steps) {
    if (s.sync()) synced.insert(s.path);
    if (s.op != "rename" || s.from.empty() || !HasPrefix(s.from, real)) continue;
    std::string store = real + ".agents/skills/";
    if (HasPrefix(s.from, store) && s.from.find('/', store.size()) != std::string::npos) continue;
    if (!synced.count(s.from)) out.push_back(s.from + " -> " + s.path);
  }
  return out;
}

class Hazards : public ::testing::Test {
 protected:
  TempDir t;
  std::string home = t / "home";
  std::string tmp = t / "tmp";
  std::string log = t / "steps.log";

  void SetUp() override { fresh(); }

  // An empty home and scratch folder.
  void fresh() {
    fs::remove_all(home);
    fs::remove_all(tmp);
    ASSERT_FALSE(MkdirAll(home, 0755));
    ASSERT_FALSE(MkdirAll(tmp, 0700));
  }

  // What a user already has before qiv comes along.
  void userFiles() {
    WriteFile(home + "/.claude/settings.json",
              "{\n  \"model\": \"opus\",\n  \"hooks\": {\n    \"PreToolUse\": [\n      {\"matcher\": \"Bash\", "
              "\"hooks\": [{\"type\": \"command\", \"command\": \"/usr/local/bin/audit\"}]}\n    ]\n  }\n}\n");
    WriteFile(home + "/.claude/CLAUDE.md", "# My rules\n\nAlways run the tests.\n");
    WriteFile(home + "/.codex/AGENTS.md", "# Codex notes\n");
    WriteFile(home + "/.codex/config.toml", "model = \"o3\"\n\n[profiles.fast]\nmodel = \"o4-mini\"\n");
    WriteFile(home + "/.gemini/antigravity-cli/settings.json", "{\"theme\": \"dark\"}\n");
    WriteFile(home + "/.agents/skills/my-own/SKILL.md", "---\nname: my-own\n---\n");
  }

  // qiv with this home, no codex on PATH; killAt > 0 stops it dead before
  // that step, and every step is logged when logSteps is set.
  Output qiv(std::vector<std::string> args, long killAt = 0, bool logSteps = false) {
    QivCall c;
    c.args = std::move(args);
    c.env = {{"HOME", home}, {"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp}, {"LD_PRELOAD", QIV_KILLPOINT_LIB}};
    if (killAt > 0) c.env["QIV_KILL_AT"] = std::to_string(killAt);
    if (logSteps) c.env["QIV_KILL_LOG"] = log;
    c.unset = {"CLAUDE_CONFIG_DIR", "QIV_KILL_AT", "QIV_KILL_LOG"};
    c.dir = home;
    c.timeoutSeconds = 120;
    c.binary = QIV_PRELOADABLE_BINARY;
    return qiv::testing::RunQiv(c);
  }

  // Runs `args` once with every step logged and returns where to stop it.
  std::vector<long> pointsOf(std::vector<std::string> args) {
    ::unlink(log.c_str());
    Output o = qiv(std::move(args), 0, true);
    EXPECT_LE(o.code, 1) << o.err;
    auto steps = readSteps(log);
    EXPECT_GT(steps.size(), 20u) << "the step counter saw nothing: is the preload library working?";
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.sync(); }))
        << "the step counter logged no sync";
    EXPECT_EQ(unsyncedRenames(steps, home), std::vector<std::string>()) << "renamed into place without a sync";
    auto points = killPoints(steps, home, tmp);
    EXPECT_GE(points.size(), 10u) << "too few kinds of step to stop at";
#ifdef QIV_SANITIZED
    // The release tree stops at every point; the much slower sanitizer tree,
    // there for memory errors on the recovery paths, at six spread over the run.
    std::vector<long> some;
    for (size_t i = 0; i < 6 && !points.empty(); i++) some.push_back(points[i * points.size() / 6]);
    points = some;
#endif
    return points;
  }

  // After uninstall: every file the user had is back byte for byte, no qiv
  // skill or wiring is left, and only what uninstall keeps on purpose stays
  // (the launcher, the backups, host JSON files install had
  // to create, now empty objects).
  void expectUninstalled(const std::map<std::string, std::string>& user, const std::string& where) {
    auto after = state(home);
    for (const auto& [rel, data] : user) EXPECT_TRUE(after[rel] == data) << rel << " differs " << where;
    for (const auto& [rel, data] : after) {
      if (user.count(rel) || rel == ".local/bin/qiv") continue;
      EXPECT_TRUE(TrimSpace(data) == "{}") << rel << " is left " << where;
    }
    EXPECT_EQ(leftovers(home), std::vector<std::string>()) << where;
    EXPECT_EQ(leftovers(tmp), std::vector<std::string>()) << where;
  }
};

// install stopped dead at each kind of step. The next install must finish
// and leave exactly what an uninterrupted one leaves, with no temporary file
// anywhere; an uninstall straight after the stopped run must take away
// everything the stopped run had put down, owned settings keys included.
TEST_F(Hazards, InstallStoppedDeadAtEveryKindOfStep) {
  userFiles();
  auto user = state(home);
  ASSERT_EQ(qiv({"install"}).code, 0);
  auto clean = state(home);
  fresh();
  userFiles();
  auto points = pointsOf({"install"});
  ASSERT_FALSE(points.empty());

  for (long n : points) {
    std::string where = "(install stopped before step " + std::to_string(n) + ")";
    fresh();
    userFiles();
    Output killed = qiv({"install"}, n);
    ASSERT_EQ(killed.code, 128 + SIGKILL) << where << killed.out << killed.err;
    Output again = qiv({"install"});
    EXPECT_EQ(again.code, 0) << where << again.out << again.err;
    auto now = state(home);
    for (const auto& [rel, data] : clean) EXPECT_TRUE(now[rel] == data) << rel << " differs " << where;
    for (const auto& [rel, data] : now) EXPECT_TRUE(clean.count(rel)) << rel << " " << where;
    EXPECT_EQ(leftovers(home), std::vector<std::string>()) << where;
    EXPECT_EQ(leftovers(tmp), std::vector<std::string>()) << where;

    fresh();
    userFiles();
    ASSERT_EQ(qiv({"install"}, n).code, 128 + SIGKILL) << where;
    Output un = qiv({"uninstall", "-y"});
    EXPECT_EQ(un.code, 0) << where << un.out << un.err;
    expectUninstalled(user, where + " then uninstalled");
    if (HasFailure()) break;  // one stop point's story is enough to read
  }
}

// uninstall stopped dead at each kind of step: a second uninstall finishes
// the job.
TEST_F(Hazards, UninstallStoppedDeadAtEveryKindOfStep) {
  userFiles();
  auto user = state(home);
  ASSERT_EQ(qiv({"install"}).code, 0);
  auto points = pointsOf({"uninstall", "-y"});
  ASSERT_FALSE(points.empty());

  for (long n : points) {
    std::string where = "(uninstall stopped before step " + std::to_string(n) + ")";
    fresh();
    userFiles();
    ASSERT_EQ(qiv({"install"}).code, 0) << where;
    Output killed = qiv({"uninstall", "-y"}, n);
    ASSERT_EQ(killed.code, 128 + SIGKILL) << where << killed.out << killed.err;
    Output again = qiv({"uninstall", "-y"});
    EXPECT_EQ(again.code, 0) << where << again.out << again.err;
    expectUninstalled(user, where);
    if (HasFailure()) break;
  }
}

// ~/.claude is a link into a dotfiles tree and settings.json inside it a
// relative link to a shared file: the file Claude Code reads is the one the
// kernel reaches, ~/dotfiles/shared/settings.json. A ~/shared/settings.json
// (where folding ".." as text would land) is someone else's and stays as
// it is; the links stay links; uninstall puts the real file back.
TEST_F(Hazards, HostFoldersLinkedIntoADotfilesTree) {
  const std::string shared = home + "/dotfiles/shared/settings.json", decoy = home + "/shared/settings.json";
  const std::string mine = "{\n  \"model\": \"opus\"\n}\n";
  WriteFile(shared, mine);
  WriteFile(decoy, "{\"not\": \"claude's\"}\n");
  ASSERT_FALSE(MkdirAll(home + "/dotfiles/claude", 0755));
  ASSERT_EQ(::symlink("dotfiles/claude", (home + "/.claude").c_str()), 0);
  ASSERT_EQ(::symlink("../shared/settings.json", (home + "/dotfiles/claude/settings.json").c_str()), 0);

  Output in = qiv({"install"});
  ASSERT_EQ(in.code, 0) << in.out << in.err;
  EXPECT_NE(ReadFile(shared).find(home + "/.local/bin/qiv hook run claude secret"), std::string::npos);
  EXPECT_EQ(ReadFile(decoy), "{\"not\": \"claude's\"}\n");
  EXPECT_EQ(fs::read_symlink(home + "/.claude").string(), "dotfiles/claude");
  EXPECT_EQ(fs::read_symlink(home + "/dotfiles/claude/settings.json").string(), "../shared/settings.json");
  EXPECT_TRUE(IsRegular(home + "/dotfiles/claude/skills/qiv-debug/SKILL.md"));

  Output un = qiv({"uninstall", "-y"});
  ASSERT_EQ(un.code, 0) << un.out << un.err;
  EXPECT_EQ(ReadFile(shared), mine);
  EXPECT_EQ(ReadFile(decoy), "{\"not\": \"claude's\"}\n");
  EXPECT_EQ(fs::read_symlink(home + "/dotfiles/claude/settings.json").string(), "../shared/settings.json");
}

// Every way TOML can define `tui` before qiv's status-line block would add a
// [tui] table: install leaves the file valid (checked by a TOML parser of
// its own) with a skip note, and uninstall gives back the same bytes.
TEST_F(Hazards, EveryFormOfAUsersTuiTableKeepsConfigTomlValid) {
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"dotted keys", "model = \"o3\"\ntui.theme = \"dark\"\n"},
      {"quoted dotted keys", "model = \"o3\"\n\"tui\".theme = \"dark\"\n"},
      {"inline table", "model = \"o3\"\ntui = { theme = \"dark\" }\n"},
      {"sub-table", "model = \"o3\"\n\n[tui.notifications]\nenabled = true\n"},
      {"table", "model = \"o3\"\n\n[tui]\ntheme = \"dark\"\n"},
  };
  for (const auto& [form, config] : forms) {
    fresh();
    const std::string file = home + "/.codex/config.toml";
    WriteFile(file, config);
    Output in = qiv({"install"});
    EXPECT_EQ(in.code, 0) << form << in.out << in.err;
    EXPECT_NE(in.out.find("table would break the TOML"), std::string::npos) << form << in.out;
    RunSpec check;
    check.argv = {"python3", "-c", "import sys, tomllib; tomllib.load(open(sys.argv[1], 'rb'))", file};
    RunResult parsed = RunProcess(check);
    EXPECT_EQ(parsed.exitCode, 0) << form << ": config.toml no longer parses: " << parsed.err << ReadFile(file);
    EXPECT_EQ(ReadFile(file).rfind(config, 0), 0u) << form << ReadFile(file);

    Output un = qiv({"uninstall", "-y"});
    EXPECT_EQ(un.code, 0) << form << un.out << un.err;
    EXPECT_EQ(ReadFile(file), config) << form;
  }
}

// A command the user put inside qiv's own hook entry is theirs: a second
// install keeps it (and qiv's hook once), uninstall takes only qiv's and
// keeps the entry for theirs. Claude's settings.json and Codex's hooks.json alike.
TEST_F(Hazards, AUsersCommandInsideQivsHookEntryIsKept) {
  ASSERT_EQ(qiv({"install"}).code, 0);
  const std::vector<std::pair<std::string, std::string>> files = {{home + "/.claude/settings.json", "claude"},
                                                                  {home + "/.codex/hooks.json", "codex"}};
  const std::string theirs = "/usr/local/bin/my-audit";
  for (const auto& [file, surface] : files) {
    auto doc = ParseOrderedJson(ReadFile(file));
    ASSERT_TRUE(doc.ok()) << file;
    bool added = false;
    for (auto& entry : (*doc)["hooks"]["PreToolUse"])
      for (const auto& h : entry["hooks"])
        if (!added && h["command"] == home + "/.local/bin/qiv hook run " + surface + " secret") {
          entry["hooks"].push_back({{"type", "command"}, {"command", theirs}});
          added = true;
          break;
        }
    ASSERT_TRUE(added) << file;
    WriteFile(file, doc->dump(2) + "\n");
  }

  // A hook entry's commands, in order, for each entry that has theirs.
  auto entriesWithTheirs = [&](const std::string& file) {
    std::vector<std::vector<std::string>> out;
    auto doc = ParseOrderedJson(ReadFile(file));
    EXPECT_TRUE(doc.ok()) << file;
    if (!doc.ok() || !(*doc)["hooks"].contains("PreToolUse")) return out;
    for (const auto& entry : (*doc)["hooks"]["PreToolUse"]) {
      std::vector<std::string> commands;
      for (const auto& h : entry["hooks"]) commands.push_back(h.value("command", ""));
      if (std::find(commands.begin(), commands.end(), theirs) != commands.end()) out.push_back(commands);
    }
    return out;
  };

  // How many times `text` occurs in the file.
  auto count = [&](const std::string& file, const std::string& text) {
    std::string data = ReadFile(file);
    size_t n = 0;
    for (size_t at = data.find(text); at != std::string::npos; at = data.find(text, at + 1)) n++;
    return n;
  };

  Output again = qiv({"install"});
  EXPECT_EQ(again.code, 0) << again.out << again.err;
  for (const auto& [file, surface] : files) {
    EXPECT_EQ(entriesWithTheirs(file).size(), 1u) << file;
    EXPECT_EQ(count(file, theirs), 1u) << file;
    EXPECT_EQ(count(file, "qiv hook run " + surface + " secret"), 1u) << ReadFile(file);
  }

  Output un = qiv({"uninstall", "-y"});
  EXPECT_EQ(un.code, 0) << un.out << un.err;
  for (const auto& [file, surface] : files) {
    EXPECT_EQ(entriesWithTheirs(file), std::vector<std::vector<std::string>>{{theirs}}) << file;
    EXPECT_EQ(ReadFile(file).find("qiv hook run"), std::string::npos) << file;
  }
}

// A backup copy cut short by a full disk (here: the file-size limit, which
// stops root too) never sits under a backup's name, and the file it was
// for is not changed without it.
TEST_F(Hazards, ABackupCutShortLeavesNoBackupAndNoChange) {
  ASSERT_EQ(qiv({"install"}).code, 0);
  const std::string settings = home + "/.claude/settings.json";
  // The user's own settings, large, without qiv's wiring: the next install
  // must back them up before wiring them again.
  std::string big = "{\n  \"env\": {\n";
  for (int i = 0; i < 4000; i++) big += "    \"VAR_" + std::to_string(i) + "\": \"" + std::string(40, 'x') + "\",\n";
  big += "    \"LAST\": \"1\"\n  }\n}\n";
  ASSERT_GT(big.size(), 150000u);
  WriteFile(settings, big);
  fs::remove_all(home + "/.qiv-backups");

  Output o;
  qiv::testing::WithFileSizeLimit(100000, [&] { o = qiv({"install"}); });
  EXPECT_EQ(o.code, 1) << o.out << o.err;
  EXPECT_NE(o.err.find("backup"), std::string::npos) << o.err;
  EXPECT_TRUE(ReadFile(settings) == big) << "settings.json changed without a backup";
  std::vector<std::string> backups;
  if (fs::exists(home + "/.qiv-backups"))
    for (const auto& e : fs::recursive_directory_iterator(home + "/.qiv-backups"))
      if (e.is_regular_file()) backups.push_back(e.path().string());
  for (const auto& b : backups)
    EXPECT_TRUE(!HasSuffix(b, "claude-settings.json") || ReadFile(b) == big) << b << " is a partial copy";
  EXPECT_EQ(leftovers(home), std::vector<std::string>());

  // With room again, the same install finishes and the backup is whole.
  fs::remove_all(home + "/.qiv-backups");
  Output ok = qiv({"install"});
  EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
  bool whole = false;
  for (const auto& e : fs::recursive_directory_iterator(home + "/.qiv-backups"))
    if (HasSuffix(e.path().string(), "claude-settings.json")) whole = ReadFile(e.path().string()) == big;
  EXPECT_TRUE(whole);
}

}  // namespace
}  // namespace qiv
