// qiv diagram: validate, render, deliver and examples. The compiler lives in
// src/diagram; this file parses the call, prints and picks the exit status.
#include <optional>

#include "base/files.h"
#include "base/strfmt.h"
#include "cli/handlers.h"
#include "cli/output.h"
#include "cli/usage.h"
#include "diagram/deliver.h"
#include "diagram/page.h"

namespace qiv::cli {
namespace {

using namespace qiv::diagram;

// Every malformed call ends here: the message, a blank line and the full diagram usage go to
// standard error, with status 2.
int usageError(Io io, const std::string& msg) {
  Write(io.err, "qiv diagram: " + msg + "\n\n");
  Write(io.err, kDiagramUsage);
  return 2;
}

int runExamples(const std::vector<std::string>& pos, bool json, bool levelGiven, Io io) {
  // examples takes only the target directory and refuses both --json and --level.
  if (pos.size() != 1 || json || levelGiven)
    return usageError(io, "examples takes exactly one argument, the directory to write into");
  Written w = WriteExamples(pos[0]);
  if (w.err) {
    Write(io.err, Sprintf("qiv diagram: examples: %v\n", w.err));
    return 1;
  }
  // An empty path list with no error means every example file was already there.
  if (w.paths.empty()) {
    Write(io.out, "nothing written: every example is already there\n");
    return 0;
  }
  for (const auto& p : w.paths) Write(io.out, p + "\n");
  return 0;
}

int runDeliver(const std::string& type, const std::string& in, const std::string& out, Level level, bool json, Io io) {
  Receipt r;
  if (Error err = Deliver(type, in, out, level, &r)) {
    Write(io.err, Sprintf("qiv diagram: deliver: %v\n", err));
    return 1;
  }
  // A fault in the output target counts as a malformed call and exits 2, before the receipt is
  // judged. Other failures exit 1.
  if (OutputFault(r.Diags)) {
    if (json) {
      (void)printJSON(io.err, receiptJSON(r));  // as with Write, a reader gone is no failure
    } else {
      Write(io.err, "qiv diagram: deliver: the output is not a page\n" + String(r.Diags) + "\n");
    }
    return 2;
  }
  if (json) {
    (void)printJSON(io.out, receiptJSON(r));
  } else if (r.OK) {
    // Both hashes are shortened to their first 12 characters for this line.
    Write(io.out, Sprintf("delivered %s (%d bytes, sha256 %s) at %s from %s (sha256 %s)\n", out, r.Output->Bytes,
                          r.Output->SHA256.substr(0, 12), r.Level, in, r.Input.SHA256.substr(0, 12)));
  } else {
    Write(io.out, Sprintf("not delivered: %d diagnostic(s) at %s; previous page untouched\n%s\n", r.Diags.size(),
                          r.Level, String(r.Diags)));
  }
  return r.OK ? 0 : 1;
}

}  // namespace

int RunDiagram(const Args& args, Io io) {
  if (args.empty()) return usageError(io, "names a subcommand: validate, render, deliver or examples");
  const std::string& sub = args[0];
  bool json = false, levelGiven = false;
  std::string levelText;
  std::vector<std::string> pos;
  // Flags may appear anywhere after the subcommand. A lone "-" counts as a positional argument,
  // not a flag.
  for (size_t i = 1; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--level") {
      if (i + 1 >= args.size()) return usageError(io, "--level needs a value: basic or showcase");
      levelText = args[++i];
      levelGiven = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError(io, Sprintf("unknown flag %q", a));
    } else {
      pos.push_back(a);
    }
  }
  // The level is parsed before the subcommand is checked, so a bad --level is reported first, even
  // for examples or an unknown subcommand.
  std::optional<Level> level;
  if (levelGiven) {
    auto l = ParseLevel(levelText);
    if (!l.ok()) return usageError(io, l.error().message());
    level = *l;
  }
  if (sub == "examples") return runExamples(pos, json, levelGiven, io);
  size_t want;
  // validate takes the type and the input; render and deliver also take an output path.
  if (sub == "validate")
    want = 2;
  else if (sub == "render" || sub == "deliver")
    want = 3;
  else
    return usageError(io, Sprintf("no such subcommand %q", sub));
  if (pos.size() != want) return usageError(io, Sprintf("%s takes %d arguments, got %d", sub, want, pos.size()));
  auto type = ParseType(pos[0]);
  if (!type.ok()) return usageError(io, type.error().message());
  // Without --level, deliver checks at showcase and the other subcommands check at basic.
  Level lv = level.value_or(sub == "deliver" ? Level::showcase : Level::basic);
  const std::string& in = pos[1];

  if (sub == "deliver") return runDeliver(*type, in, pos[2], lv, json, io);

  std::string target;
  if (sub == "render") {
    // The render target is resolved before the input is read, so a bad output path fails without
    // reading anything.
    auto res = ResolveOutput(pos[2]);
    if (!res.ok()) {
      Write(io.err, Sprintf("qiv diagram: render: %v\n", res.error()));
      return 1;
    }
    if (!res->diags.empty()) {
      Write(io.err, "qiv diagram: render: the output is not a page\n" + String(res->diags) + "\n");
      return 2;
    }
    target = res->target;
  }
  auto bytes = ReadFile(in);
  if (!bytes.ok()) {
    Write(io.err, Sprintf("qiv diagram: %s: %v\n", sub, bytes.error()));
    return 1;
  }
  Decoded d = Decode(*type, *bytes);
  std::string lt = LevelText(lv);
  if (sub == "validate") {
    // When decoding produced no document, its own diagnostics are reported in place of validation.
    Diagnostics ds = d.doc ? Validate(*d.doc, lv) : d.diags;
    if (json) {
      OrderedJson j = OrderedJson::object();
      j["ok"] = ds.empty();
      j["level"] = lt;
      j["diagnostics"] = diagnosticsJSON(ds, true);
      (void)printJSON(io.out, j);
    } else if (!ds.empty()) {
      Write(io.out, Sprintf("%d diagnostic(s) at %s\n%s\n", ds.size(), lt, String(ds)));
    } else {
      Write(io.out, Sprintf("ok: no diagnostics at %s\n", lt));
    }
    return ds.empty() ? 0 : 1;
  }
  // render
  Scene s;
  Diagnostics ds = d.doc ? ValidateScene(*d.doc, lv, &s) : d.diags;
  // Only blocking diagnostics stop the render. The rest are printed as warnings, and the page is
  // still written with status 0.
  if (!d.doc || Blocking(ds)) {
    Write(io.out, "not rendered: geometry undefined\n" + String(ds) + "\n");
    return 1;
  }
  for (const Diagnostic& x : ds) Write(io.err, "warning: " + x.String() + "\n");
  // Written through a temporary file and a rename, so a failed write never
  // leaves half a page where the old one was.
  if (Error err = writeAtomic(target, renderHTML(s))) {
    Write(io.err, Sprintf("qiv diagram: render: %v\n", err));
    return 1;
  }
  Write(io.out, Sprintf("rendered %s (%d warning(s) at %s)\n", pos[2], ds.size(), lt));
  return 0;
}

}  // namespace qiv::cli
