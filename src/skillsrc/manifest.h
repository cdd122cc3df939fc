// The external-skills manifest: one pinned record per skill that lives on a
// foreign server, "<name> <url> <version> sha256:<hex>" per line, with blank
// lines and lines starting with '#' ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qiv::skillsrc::manifest {

struct Entry {
  std::string Name;     // the skill's folder name in the store
  std::string URL;      // http or https address of a .tar.gz
  std::string Version;  // the commit it was taken from, as written
  std::string SHA256;   // 64 lower-case hex digits
  int Line = 0;         // counting from 1
};

// One faulty line: "manifest: <src>: line <n>: <msg>", or without "<src>: "
// when src is empty.
struct SyntaxError {
  std::string Src;
  int Line = 0;
  std::string Msg;
  std::string String() const;
};

// The records of `text` in file order. Every faulty line is reported, one
// message per line of the error, and then no entry is returned. `src` names
// the manifest in messages.
Result<std::vector<Entry>> Parse(std::string_view src, std::string_view text);

// Empty when `name` may be a skill folder name, else why not ("empty name",
// "name \"x\" must start with a letter or a digit", ...).
std::string CheckName(std::string_view name);

// The names declared in `text`; a blank text declares none. A manifest that
// does not parse is an error (read under the name external-skills.txt).
Result<std::vector<std::string>> ExternalEntryNames(std::string_view text);

// The identity carried by every digest mismatch (Is(err, ErrHashMismatch())).
const Error& ErrHashMismatch();
// "manifest: <name>: hash mismatch, the manifest pins sha256:<want> but the
// download is sha256:<got>", carrying ErrHashMismatch.
Error HashMismatchError(const std::string& name, const std::string& want, const std::string& got);

// The name install reads the embedded manifest under.
inline constexpr const char* kManifestName = "external-skills.txt";

}  // namespace qiv::skillsrc::manifest
