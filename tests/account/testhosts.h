// Claude Code host files and account vaults as tests need them: a signed-in
// ~/.claude for one account, with members the swap must leave alone.
#pragma once

#include <string>

#include "support/testing.h"

namespace qiv::testhosts {

// A credentials file holding `token` as the refresh token, plus an MCP token
// that belongs to the machine, not the account.
inline std::string Credentials(const std::string& token) {
  return "{\"claudeAiOauth\":{\"accessToken\":\"acc-" + token + "\",\"refreshToken\":\"" + token +
         "\",\"expiresAt\":1.70e12,\"scopes\":[\"user:inference\",\"a<b&c>\"]},\"mcpOAuth\":{\"srv\":{\"token\":\"mcp-"
         "keep\"}}}";
}

// An indented state file signed in as uuid/email, with per-project state,
// caches and odd number spellings that must survive a swap.
inline std::string State(const std::string& uuid, const std::string& email, bool withUserID = true) {
  std::string s = "{\n  \"numStartups\": 12,\n  \"oauthAccount\": {\n    \"accountUuid\": \"" + uuid +
                  "\",\n    \"emailAddress\": \"" + email + "\"\n  },\n";
  if (withUserID) s += "  \"userID\": \"uid-" + uuid + "\",\n";
  s += "  \"projects\": {\"/w\": {\"allowedTools\": [], \"ratio\": 1.50}},\n"
       "  \"cachedUsageUtilization\": {\"five\": 3},\n"
       "  \"hasAvailableSubscription\": true,\n"
       "  \"tipsHistory\": {\"x\": 1e2}\n}\n";
  return s;
}

// Writes ~/.claude signed in as the account.
inline void SignIn(const std::string& home, const std::string& token, const std::string& uuid,
                   const std::string& email) {
  testing::WriteFile(home + "/.claude/.credentials.json", Credentials(token), 0600);
  testing::WriteFile(home + "/.claude.json", State(uuid, email), 0644);
}

}  // namespace qiv::testhosts

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/files.h"

extern char** environ;

namespace qiv::testhosts {

// A child process standing in for a Claude Code session: `sleep`, optionally
// deaf to SIGTERM. Killed and collected when the object goes away.
class Child {
 public:
  explicit Child(bool ignoreTerm = false) {
    std::vector<std::string> args = {"/bin/sh", "-c", ignoreTerm ? "trap '' TERM; exec sleep 60" : "exec sleep 60"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Wait until sleep runs, so the trap (if any) is in place before a signal comes.
    for (int i = 0; i < 500 && pid_ > 0; i++) {
      auto stat = qiv::ReadFile("/proc/" + std::to_string(pid_) + "/stat");
      if (stat.ok() && stat->find("(sleep)") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Reap();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  // The start token as /proc/<pid>/stat gives it (22nd field).
  std::string StartToken() const {
    auto stat = qiv::ReadFile("/proc/" + std::to_string(pid_) + "/stat");
    if (!stat.ok()) return "";
    std::string rest = stat->substr(stat->rfind(')') + 2);
    size_t pos = 0;
    for (int field = 3; field < 22; field++) pos = rest.find(' ', pos) + 1;
    return rest.substr(pos, rest.find(' ', pos) - pos);
  }
  // True while the process has not exited (a zombie counts as exited).
  bool Running() const {
    auto stat = qiv::ReadFile("/proc/" + std::to_string(pid_) + "/stat");
    if (!stat.ok()) return false;
    char state = (*stat)[stat->rfind(')') + 2];
    return state != 'Z' && state != 'X';
  }
  void Reap() {
    if (pid_ <= 0) return;
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A session file for a child under <home>/.claude/sessions.
inline void SessionFile(const std::string& home, const std::string& file, const std::string& json) {
  testing::WriteFile(home + "/.claude/sessions/" + file, json);
}

}  // namespace qiv::testhosts
