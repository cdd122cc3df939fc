// The platform this build was compiled for, named once for the whole
// program: the account switch refuses macOS by it, and the updater picks the
// release asset by it (the release site's words).
#pragma once

#include <string_view>

namespace qiv {

// "linux", "darwin", "windows", "freebsd" or "unknown".
constexpr std::string_view OSName() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

// "amd64", "arm64", "386", "arm", "riscv64" or "unknown".
constexpr std::string_view ArchName() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

}  // namespace qiv
