// The doctor's probe that runs the launcher as a test; it leaves the
// user's files as they are.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "base/process.h"
#include "doctor/doctor.h"

namespace qiv::doctor {

// The launcher's test run: `<path> version` with a deadline (5 seconds for
// the command). Success: no error. A failure is the run's error, followed by
// " (<output on one line>)" when it printed anything.
Error TryRunBinary(const std::string& path, const ProcessRunner& run = {}, Duration deadline = Duration::Seconds(5));

}  // namespace qiv::doctor
