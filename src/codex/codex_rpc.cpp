/*
 * Runs `codex app-server` as a child and speaks newline-delimited JSON-RPC with it over two pipes,
 * under one deadline fixed at the start for every later write and read. StartCodexRpc builds the
 * child's environment and arguments and spawns it as the leader of a new process group. It then
 * sends the initialize request and the initialized notification before returning the ChildRpc.
 * ChildRpc::Call numbers each request, writes it through send and reads lines through readLine
 * until the answer with its id arrives. The destructor closes both pipes and kills the whole
 * group.
 */
#include "codex/codex_rpc.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/strfmt.h"

extern char** environ;

namespace qiv::codex {
namespace {

using Clock = std::chrono::steady_clock;

// Sets the descriptor to -1 after closing, so a second call on it does nothing.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

class ChildRpc : public CodexRpc {
 public:
  ChildRpc(pid_t pid, int in, int out, Clock::time_point deadline, Duration limit, std::string name)
      : pid_(pid), in_(in), out_(out), deadline_(deadline), limit_(limit), name_(std::move(name)) {}
  // Closing the pipes, then killing the group (negative pid) and the child itself, then waiting
  // through EINTR reaps the child before the object is gone.
  ~ChildRpc() override {
    closeFd(in_);
    closeFd(out_);
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  Result<Json> Call(const std::string& method, const Json& params) override {
    // Ids start at 1 and rise by one per call. Only an answer with this exact id ends the loop, so
    // notifications and other answers are read and dropped.
    int id = ++lastId_;
    Json req = {{"id", id}, {"method", method}, {"params", params}};
    if (Error e = send(WriteJson(req, JsonStyle{.indent = -1, .escapeHTML = false}))) return e;
    while (true) {
      auto line = readLine(method);
      if (!line.ok()) return line.error();
      auto msg = ParseJson(*line);
      if (!msg.ok() || !msg->is_object()) continue;  // not a message of the protocol: skip it
      const Json* mid = Member(*msg, "id");
      if (!mid || !mid->is_number_integer() || mid->get<int>() != id) continue;
      if (const Json* err = MemberObject(*msg, "error")) {
        std::string text = MemberString(*err, "message");
        // An error without a message is shown as its whole JSON.
        return Errorf("%s answered %s with an error: %s", name_, method, text.empty() ? WriteJson(*err) : text);
      }
      if (const Json* res = Member(*msg, "result")) return *res;
      return Errorf("%s answered %s without a result", name_, method);
    }
  }

  Error notify(const std::string& method) {
    return send(WriteJson(Json{{"method", method}}, JsonStyle{.indent = -1, .escapeHTML = false}));
  }

 private:
  int remainingMs() const {
    // Clamped at zero because a negative poll timeout would mean waiting without limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
  }
  Error late() const { return Errorf("`%s` did not finish within %v", name_, limit_); }

  Error send(std::string line) {
    line += '\n';
    size_t off = 0;
    while (off < line.size()) {
      // The write end is non-blocking, so a full pipe gives EAGAIN and the loop polls for room
      // until the deadline.
      if (remainingMs() == 0) return late();
      ssize_t n = ::write(in_, line.data() + off, line.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        struct pollfd p = {in_, POLLOUT, 0};
        ::poll(&p, 1, remainingMs());
        continue;
      }
      if (n < 0) return Errorf("%s stopped reading its input: %s", name_, ErrnoText(errno));
      off += static_cast<size_t>(n);
    }
    return Error();
  }

  Result<std::string> readLine(const std::string& method) {
    while (true) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      // The deadline covers the whole conversation and is not reset per line. With a 20s limit and
      // 15s spent on initialize, every later call shares the remaining 5s.
      int wait = remainingMs();
      if (wait == 0) return late();
      struct pollfd p = {out_, POLLIN, 0};
      int r = ::poll(&p, 1, wait);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) return late();
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // A read of 0 is end of file: the child closed its output.
      if (n <= 0) return Errorf("%s ended before it answered %s", name_, method);
      if (buf_.size() > (64u << 20)) return Errorf("%s sent a line longer than 64 MiB", name_);
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_;
  int in_, out_;
  Clock::time_point deadline_;
  Duration limit_;
  std::string name_;
  std::string buf_;
  int lastId_ = 0;
};

}  // namespace

Result<std::unique_ptr<CodexRpc>> StartCodexRpc(const std::vector<std::string>& argv,
                                                const std::vector<std::string>& env, Duration timeout,
                                                const std::string& clientVersion) {
  if (argv.empty()) return Error("exec: no command");
  std::string name = "codex";
  // Messages name the program "codex" plus the later arguments, so {"/usr/bin/codex",
  // "app-server"} becomes "codex app-server".
  for (size_t i = 1; i < argv.size(); i++) name += " " + argv[i];

  std::vector<std::string> envStore;
  // An inherited variable is dropped when `env` sets the same name, and `env` is appended
  // afterwards, so `env` wins. For example, CODEX_HOME=/tmp/x replaces any inherited CODEX_HOME.
  for (char** e = environ; e && *e; e++) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const auto& add : env) replaced = replaced || add.substr(0, add.find('=')) == key;
    if (!replaced) envStore.push_back(std::move(kv));
  }
  envStore.insert(envStore.end(), env.begin(), env.end());
  std::vector<char*> envp, args;
  for (auto& s : envStore) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = argv;
  for (auto& s : argStore) args.push_back(s.data());
  args.push_back(nullptr);

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  // O_CLOEXEC keeps these pipe ends out of the child past exec. The dup2 actions still give it fds
  // 0 and 1, because dup2 clears the flag on the copy.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) {
    int e = errno;
    for (int* p : {inPipe, outPipe}) closeFd(p[0]), closeFd(p[1]);
    return Error::Errno("pipe: " + ErrnoText(e), e);
  }
  // A child that dies mid-conversation must not take us down with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  // Codex logs to standard error; nobody reads it, so it must not fill a pipe.
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The child gets SIGPIPE back at its default and an empty signal mask, undoing the SIG_IGN
  // above. Process group 0 makes it lead a new group, which the destructor kills whole.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argStore[0].c_str(), &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // Our copies of the child's ends are closed, so end of file on the output pipe arrives once the
  // child's side is closed.
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  if (rc != 0) {
    closeFd(inPipe[1]);
    closeFd(outPipe[0]);
    return Error::Errno(Sprintf("fork/exec %s: %s", argv[0], ErrnoText(rc)), rc);
  }
  ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  auto rpc = std::make_unique<ChildRpc>(pid, inPipe[1], outPipe[0], Clock::now() + timeout.chrono(), timeout, name);
  // An empty client version is sent as "0".
  Json hello = {{"clientInfo", {{"name", "qiv"}, {"version", clientVersion.empty() ? "0" : clientVersion}}}};
  if (auto r = rpc->Call("initialize", hello); !r.ok()) return r.error();
  if (Error e = rpc->notify("initialized")) return e;
  return std::unique_ptr<CodexRpc>(std::move(rpc));
}

}  // namespace qiv::codex
