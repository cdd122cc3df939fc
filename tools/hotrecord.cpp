// Linked only into the profiling build (the rest of which is compiled with
// -finstrument-functions): notes each function the first time it runs and,
// at exit, appends their addresses in that order to $QIV_HOT_RECORD, one hex
// address a line. tools/hot-order.sh turns them into the link order.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kSlots = 1 << 16;  // open addressing; far more than one run calls
uintptr_t gTable[kSlots];
uintptr_t gOrder[kSlots];
size_t gCount = 0;

}  // namespace

extern "C" {

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* fn, void*) {
  auto a = reinterpret_cast<uintptr_t>(fn);
  size_t i = (a >> 4) * 0x9E3779B97F4A7C15ull >> 48;
  for (size_t probes = 0; probes < kSlots; probes++, i = (i + 1) & (kSlots - 1)) {
    if (gTable[i] == a) return;
    if (gTable[i] == 0) {
      gTable[i] = a;
      if (gCount < kSlots) gOrder[gCount++] = a;
      return;
    }
  }
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void*, void*) {}

}  // extern "C"

namespace {

__attribute__((no_instrument_function, destructor)) void writeRecord() {
  const char* path = std::getenv("QIV_HOT_RECORD");
  if (!path || !*path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[32];
  for (size_t i = 0; i < gCount; i++) {
    int n = std::snprintf(line, sizeof line, "%lx\n", static_cast<unsigned long>(gOrder[i]));
    if (n > 0) (void)!::write(fd, line, static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace
