// Fuzzes the status line's account scan of Claude Code's state file. Beyond
// not crashing: on a well-formed object that spells "oauthAccount" once, as
// a top-level member holding an object, the scan finds the same UUID a full
// parse does.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/active.h"
#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("state", 0);
  if (fd < 0) std::abort();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto uuid = qiv::account::ScanActiveUUID(path);

  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t first = text.find("oauthAccount");
  if (first == std::string_view::npos || text.find("oauthAccount", first + 1) != std::string_view::npos) return 0;
  auto full = qiv::ParseJson(text);
  if (!full.ok() || !full->is_object()) return 0;
  const qiv::Json* account = qiv::MemberObject(*full, "oauthAccount");
  if (!account) return 0;
  if (!uuid.ok() || *uuid != qiv::MemberString(*account, "accountUuid")) {
    std::fprintf(stderr, "scan disagrees with a full parse: %s\n",
                 uuid.ok() ? uuid->c_str() : uuid.error().message().c_str());
    std::abort();
  }
  return 0;
}
