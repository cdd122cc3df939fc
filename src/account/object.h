// Claude Code's own JSON files (credentials, state) read as an ordered list
// of members with raw values, so they can be written back with only the
// members an operation sets or deletes changed: every other member keeps its
// place and its exact value, and only the whitespace is normalised.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qiv::account {

class Object {
 public:
  std::vector<std::string> keys;            // member names in first-seen order
  std::map<std::string, std::string> vals;  // name -> raw JSON value
  bool indent = true;                       // written indented by two spaces, else compact
  mode_t mode = 0600;                       // permission bits to write with

  bool Has(const std::string& name) const { return vals.count(name) > 0; }
  // The raw value, or nullptr when absent.
  const std::string* Get(const std::string& name) const;
  // Replaces a present member in place, or appends a new one at the end.
  void Set(const std::string& name, std::string raw);
  // Removes a member; removing an absent one does nothing.
  void Delete(const std::string& name);
  // The object's text: compact, or indented by two spaces; no final newline.
  Result<std::string> Text(const std::string& path) const;
};

// The most a host file is read to (heavy users' state files reach tens of MB).
inline constexpr size_t kMaxHostFile = 256 << 20;

// Reads a JSON object file: a regular file only (never blocking on a FIFO or
// a device) and at most kMaxHostFile bytes. A missing file is an empty
// object (written compact when named ".credentials.json", indented otherwise).
Result<Object> readObject(const std::string& path);

// Replaces path (or, through symbolic links, their final target, so links
// stay links) with data in one step, the new file having exactly `mode` and
// the old file's owner; missing folders are made 0700.
Error writeAtomic(const std::string& path, std::string_view data, mode_t mode);

// How Apply and Save put bytes on disk; tests substitute failures.
using AtomicWriter = std::function<Error(const std::string& path, std::string_view data, mode_t mode)>;

// Writes the object's text to path with its mode through `write`.
Error writeObject(const Object& obj, const std::string& path, const AtomicWriter& write);

}  // namespace qiv::account
