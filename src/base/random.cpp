/*
 * Fills buffers from getrandom, looping until every requested byte has arrived, and renders random
 * bytes as lower-case hex.
 */
#include "base/random.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "base/strfmt.h"

namespace qiv {

Error RandomBytes(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error::Errno("getrandom: " + ErrnoText(errno), errno);
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return Error();
}

std::string RandomHex(size_t n) {
  std::string bytes(n, '\0');
  // A failed Error converts to true here; the bytes are then refilled from a sequence seeded by
  // the clock and pid, the top byte of each step, so the result still has 2n digits.
  if (RandomBytes(bytes.data(), n)) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned long long x =
        static_cast<unsigned long long>(ts.tv_nsec) ^ (static_cast<unsigned long long>(getpid()) << 32);
    for (size_t i = 0; i < n; i++, x = x * 6364136223846793005ULL + 1442695040888963407ULL)
      bytes[i] = static_cast<char>(x >> 56);
  }
  return Sprintf("%x", bytes);
}

}  // namespace qiv
