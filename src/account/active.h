// The signed-in account as the status line needs it on every redraw. The
// state file carries per-project history and grows to tens of megabytes, so
// the redraw neither parses it whole nor reads it again while it is unchanged.
#pragma once

#include <string>

#include "base/error.h"

namespace qiv::account {

// The "accountUuid" inside the state file's top-level "oauthAccount" (empty
// when the file names no account or does not exist). The file is read in
// growing pieces and the scan stops once that member has been read; what
// follows it is not checked. Only a regular file is read: a FIFO or a device
// there is an error, never a wait.
//
// With a cache path, the answer is kept there together with the file's
// identity, size and change times, and a later call on the unchanged file
// answers from it without reading the file. The cache is written only into a
// folder that exists; failing to write it changes nothing.
Result<std::string> ScanActiveUUID(const std::string& statePath, const std::string& cachePath = "");

}  // namespace qiv::account
