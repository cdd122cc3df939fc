// Whole-process timing without a shell in between: runs each command with its
// stdin taken from a file, round-robin so that machine noise hits every
// command alike, and prints the median and mean wall time of each next to
// the first command's (the baseline, normally /bin/true).
//
//   qiv_spawnbench <runs> <name> <stdin-file> <program> [args...] -- <name> <stdin-file> <program> ...
//
// With SPAWNBENCH_EVICT=1 every program file is dropped from the page cache
// (posix_fadvise DONTNEED) before each of its runs: a cold start, as after
// the file was written or the cache was reclaimed.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct Cmd {
  std::string name, input;
  std::vector<std::string> argv;
  std::vector<double> ms;
};

static bool gEvict = false;

static void evict(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

static double runOnce(const Cmd& c) {
  if (gEvict) evict(c.argv[0]);
  std::vector<char*> argv;
  for (auto& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(c.input.c_str(), O_RDONLY);
    int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    std::fprintf(stderr, "spawnbench: %s failed to run\n", c.name.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: qiv_spawnbench <runs> <name> <stdin> <program> [args...] [-- ...]\n");
    return 2;
  }
  int runs = std::atoi(argv[1]);
  const char* ev = std::getenv("SPAWNBENCH_EVICT");
  gEvict = ev && std::string(ev) == "1";
  std::vector<Cmd> cmds;
  for (int i = 2; i < argc;) {
    Cmd c;
    c.name = argv[i++];
    c.input = i < argc ? argv[i++] : "/dev/null";
    while (i < argc && std::string(argv[i]) != "--") c.argv.push_back(argv[i++]);
    if (i < argc) i++;
    if (c.argv.empty()) return 2;
    cmds.push_back(c);
  }
  for (int w = 0; w < 20; w++)
    for (auto& c : cmds) runOnce(c);
  for (int r = 0; r < runs; r++)
    for (auto& c : cmds) c.ms.push_back(runOnce(c));
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  double base = median(cmds[0].ms);
  for (auto& c : cmds) {
    double m = median(c.ms), mean = 0;
    for (double x : c.ms) mean += x;
    mean /= c.ms.size();
    std::printf("  %-44s median %7.3f ms  mean %7.3f ms  %5.2fx %s\n", c.name.c_str(), m, mean, m / base,
                cmds[0].name.c_str());
  }
  return 0;
}
