// Cryptographic random bytes from the kernel.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace qiv {

// Fills buf with n random bytes (getrandom, retried on interruption).
Error RandomBytes(void* buf, size_t n);
// 2n lower-case hex digits of random bytes; falls back to a time-and-pid mix
// only if the kernel refuses, since callers use it for temp-file names.
std::string RandomHex(size_t n);

}  // namespace qiv
