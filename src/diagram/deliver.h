// The compiler's outer layer: a document checked at a level, rendered to a
// page, delivered (checked, rendered and committed atomically with a
// receipt), the output path policed, and the reference examples written.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "diagram/diagnostic.h"
#include "diagram/geometry.h"
#include "diagram/ir.h"

namespace qiv::diagram {

struct FileReceipt {
  std::string Path;
  std::string SHA256;  // 64 lower-case hex digits of the exact bytes
  int64_t Bytes = 0;
};

struct Receipt {
  bool OK = false;
  std::string Type;
  std::string Level;
  FileReceipt Input;
  std::optional<FileReceipt> Output;
  Diagnostics Diags;  // never null in JSON
};

// Every diagnostic of a decoded document at a level: its own validation;
// when that has nothing basic, the scene checks and the type's checks of its
// laid-out scene.
Diagnostics Validate(const Document& doc, Level level);
// Validate, also handing back the scene that was checked (empty when the
// geometry is undefined).
Diagnostics ValidateScene(const Document& doc, Level level, Scene* out);

struct Loaded {
  std::unique_ptr<Document> doc;  // null when the bytes did not decode
  Diagnostics diags;
};
Loaded Load(std::string_view type, std::string_view bytes, Level level);
// The page of a document.
std::string Render(const Document& doc);

// Where a page for `path` is written (links followed to their final
// target), or the output/ diagnostic that refuses it.
struct Resolved {
  std::string target;
  Diagnostics diags;
};
Result<Resolved> ResolveOutput(const std::string& path);

FileReceipt fileReceipt(const std::string& path, std::string_view bytes);
// Replaces the file at path in one step (temporary file beside it, then a
// rename), mode 0644; nothing is left behind on failure.
Error writeAtomic(const std::string& path, std::string_view bytes);
using PageWriter = std::function<Error(const std::string& path, std::string_view bytes)>;

// The acceptance step: fills *r and returns an error only for failures that
// are not diagnostics.
Error Deliver(const std::string& type, const std::string& in, const std::string& out, Level level, Receipt* r,
              const PageWriter& write = writeAtomic);

std::vector<std::string> ExampleNames();
Result<std::string> Example(const std::string& name);
// Creates each missing example in folder (never replacing a file); returns
// the paths written.
struct Written {
  std::vector<std::string> paths;
  Error err;
};
Written WriteExamples(const std::string& folder);

// JSON forms printed by the command.
OrderedJson diagnosticJSON(const Diagnostic& d);
OrderedJson diagnosticsJSON(const Diagnostics& ds, bool nullWhenEmpty);
OrderedJson receiptJSON(const Receipt& r);

}  // namespace qiv::diagram
