/*
 * Runs a launcher's `version` command through an injected or default runner within a deadline and,
 * when the run fails, returns the run's error followed by its compacted output in parentheses.
 */
#include "doctor/probes.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/files.h"
#include "base/json.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "doctor/doctor.h"
#include "wire/wire.h"

namespace qiv::doctor {

Error TryRunBinary(const std::string& path, const ProcessRunner& run, Duration deadline) {
  RunSpec spec;
  spec.argv = {path, "version"};
  spec.timeout = deadline;
  // An empty ProcessRunner falls back to RunProcess.
  RunResult r = run ? run(spec) : RunProcess(spec);
  if (r.ok()) return Error();
  Error err = r.error ? r.error : Error("the test run failed");
  std::string said = Compact(r.out + r.err);
  if (said.empty()) return err;
  return Errorf("%w (%s)", err, said);
}

}  // namespace qiv::doctor
