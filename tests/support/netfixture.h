// Test fixtures for external skills: a small HTTP server on 127.0.0.1 that
// the test drives route by route, and builders for tar and gzip data so a
// test can write exactly the hostile archive it needs.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qiv::testing {

struct Route {
  int status = 200;
  std::string body;
  // Sent in pieces of `chunk` bytes with `delayMs` between them (0: at once).
  size_t chunk = 0;
  int delayMs = 0;
};

// Serves the routes one connection at a time until destroyed; an unknown
// path is a 404. The port is picked by the kernel, so parallel runs never
// collide.
class TestServer {
 public:
  TestServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~TestServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  void Set(const std::string& path, Route r) {
    std::lock_guard<std::mutex> g(mu_);
    routes_[path] = std::move(r);
  }
  // Answers path with a 302 redirect to `to`.
  void Redirect(const std::string& path, const std::string& to) {
    std::lock_guard<std::mutex> g(mu_);
    redirects_[path] = to;
  }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int Requests() const { return requests_; }
  // The paths asked for so far, in order.
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> g(mu_);
    return paths_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }
  void serve(int c) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, static_cast<size_t>(n));
    }
    requests_++;
    size_t sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
    std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
    Route r;
    std::string location;
    {
      std::lock_guard<std::mutex> g(mu_);
      paths_.push_back(path);
      auto it = routes_.find(path);
      if (auto to = redirects_.find(path); to != redirects_.end()) {
        r.status = 302;
        location = to->second;
      } else if (it == routes_.end()) {
        r.status = 404;
        r.body = "no such file\n";
      } else {
        r = it->second;
      }
    }
    std::string head =
        "HTTP/1.1 " + std::to_string(r.status) + " " +
        (r.status == 200       ? "OK"
         : r.status / 100 == 3 ? "Found"
                               : "Not Found") +
        "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(r.body.size()) +
        (location.empty() ? "" : "\r\nLocation: " + location) + "\r\nConnection: close\r\n\r\n";
    if (!send(c, head)) return;
    size_t step = r.chunk ? r.chunk : r.body.size();
    for (size_t off = 0; off < r.body.size() && !stop_; off += step) {
      if (off && r.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
      if (!send(c, std::string_view(r.body).substr(off, step))) return;
    }
  }
  static bool send(int c, std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(c, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::map<std::string, std::string> redirects_;
  std::vector<std::string> paths_;
  std::thread thread_;
};

// One member of a tar archive as written, unchecked: names like "../x" or
// "/etc/x" are written as they are.
struct TarItem {
  TarItem(std::string n, char t = '0', std::string d = "", std::string l = "", unsigned m = 0644)
      : name(std::move(n)), type(t), data(std::move(d)), link(std::move(l)), mode(m) {}
  std::string name;
  char type = '0';  // '0' file, '5' folder, '2' symbolic link, '1' hard link
  std::string data;
  std::string link;
  unsigned mode = 0644;
};

inline std::string Octal(uint64_t v, size_t width) {
  std::string s(width - 1, '0');
  for (size_t i = width - 1; i-- > 0 && v;) {
    s[i] = static_cast<char>('0' + (v & 7));
    v >>= 3;
  }
  return s;
}

// A ustar archive of the items, in order.
inline std::string Tar(const std::vector<TarItem>& items) {
  std::string out;
  for (const TarItem& it : items) {
    char h[512];
    std::memset(h, 0, sizeof h);
    std::memcpy(h, it.name.data(), std::min<size_t>(it.name.size(), 100));
    std::memcpy(h + 100, Octal(it.mode, 8).c_str(), 8);
    std::memcpy(h + 108, Octal(0, 8).c_str(), 8);
    std::memcpy(h + 116, Octal(0, 8).c_str(), 8);
    std::memcpy(h + 124, Octal(it.type == '0' ? it.data.size() : 0, 12).c_str(), 12);
    std::memcpy(h + 136, Octal(1700000000, 12).c_str(), 12);
    std::memset(h + 148, ' ', 8);
    h[156] = it.type;
    std::memcpy(h + 157, it.link.data(), std::min<size_t>(it.link.size(), 100));
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::string cs = Octal(sum, 7);
    std::memcpy(h + 148, cs.c_str(), 7);
    out.append(h, sizeof h);
    if (it.type == '0') {
      out += it.data;
      out.append((512 - it.data.size() % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

inline uint32_t Crc32(std::string_view s) {
  uint32_t c = 0xffffffffu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A gzip stream of raw in stored (uncompressed) deflate blocks.
inline std::string Gzip(std::string_view raw) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  size_t off = 0;
  do {
    size_t n = std::min<size_t>(raw.size() - off, 65535);
    bool last = off + n == raw.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xff);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xff);
    out += static_cast<char>((~n >> 8) & 0xff);
    out.append(raw.substr(off, n));
    off += n;
  } while (off < raw.size());
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  le32(Crc32(raw));
  le32(static_cast<uint32_t>(raw.size()));
  return out;
}

inline std::string TarGz(const std::vector<TarItem>& items) { return Gzip(Tar(items)); }

}  // namespace qiv::testing
