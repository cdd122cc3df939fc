#include "guard/hookio.h"
#include "guard/hookio_internal.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>

#include "base/strfmt.h"
#include "base/text.h"
#include "guard/danger.h"
#include "guard/secret.h"

namespace qiv::guard {

namespace {
// Defined further down, beside the code they belong to.
void addPath(input* in, std::string_view path);
void walkPaths(const Json& value, input* in);
}  // namespace
namespace {

constexpr std::string_view kUnits[] = {"secret", "danger"};
constexpr std::string_view kRetiredUnits[] = {"tier", "workflow"};

constexpr std::string_view kPatchMarkers[] = {"*** Update File:", "*** Add File:", "*** Delete File:", "*** Move to:"};
constexpr std::string_view kPathKeys[] = {"file_path",    "path",       "filePath", "absolutePath", "absolute_path",
                                          "AbsolutePath", "TargetFile", "FilePath", "filename",     "uri"};
constexpr std::string_view kPatchCarriers[] = {"command", "content", "CommandLine"};
// Members that hold a list of paths in an Antigravity tool call.
constexpr std::string_view kPathListKeys[] = {"paths",     "Paths", "filePaths",     "file_paths",
                                              "FilePaths", "files", "AbsolutePaths", "TargetFiles"};

struct unitEntry {
  std::string_view unit;
  UnitCheck check;
};
constexpr unitEntry kUnitChecks[] = {{"secret", SecretUnitCheck}, {"danger", DangerUnitCheck}};

std::string joinViews(std::span<const std::string_view> list, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out += sep;
    out += list[i];
  }
  return out;
}

bool containsView(std::span<const std::string_view> list, std::string_view s) {
  for (std::string_view e : list)
    if (e == s) return true;
  return false;
}

bool hasPatchMarker(std::string_view text) {
  for (std::string_view m : kPatchMarkers)
    if (text.find(m) != std::string_view::npos) return true;
  return false;
}

void addPaths(input* in, const std::vector<std::string>& paths) {
  for (const std::string& p : paths) addPath(in, p);
}

std::string shellJoin(const Json& argv);

void readClaude(const Json& doc, input* in) {
  in->tool = MemberString(doc, "tool_name");
  const Json* tool = MemberObject(doc, "tool_input");
  if (!tool) return;
  in->branch = MemberString(*tool, "branch");
  in->command = MemberString(*tool, "command");
  addPath(in, MemberString(*tool, "file_path"));
  addPath(in, MemberString(*tool, "notebook_path"));
  // The Grep tool searches "path" (a file or a folder).
  addPath(in, MemberString(*tool, "path"));
  // ...and the files in it by "glob" (".env*" selects .env.local).
  addPath(in, GlobPath(MemberString(*tool, "glob")));
  // Searching a folder (or the directory) shows the lines of every file in
  // it, hidden ones included, when the output is the content.
  if (in->command.empty() && !MemberString(*tool, "pattern").empty() &&
      MemberString(*tool, "output_mode") == "content") {
    in->contentSearch = true;
    in->searchRoot = MemberString(*tool, "path");
    in->searchGlob = MemberString(*tool, "glob");
  }
  if (const Json* edits = MemberArray(*tool, "edits"))
    for (const Json& e : *edits)
      if (e.is_object()) addPath(in, MemberString(e, "file_path"));
}

// A Codex command is either an apply_patch envelope, which is only a patch,
// or a shell command line. A shell line that merely mentions a patch marker
// (in a comment, an echo, a here-document) is still run by the shell, so it
// is read as a command and its marker paths are judged as well.
void readCodex(const Json& doc, std::string_view unit, input* in) {
  // An MCP server's tool arrives as "mcp__<server>__<tool>" with its own
  // arguments as the input, a branch among them for the pushing ones.
  in->tool = MemberString(doc, "tool_name");
  const Json* tool = MemberObject(doc, "tool_input");
  if (!tool) return;
  in->branch = MemberString(*tool, "branch");
  addPath(in, MemberString(*tool, "file_path"));
  std::string command = MemberString(*tool, "command");
  // Codex also sends the command as its argument list (["bash", "-lc", "..."]).
  if (const Json* argv = MemberArray(*tool, "command")) command = shellJoin(*argv);
  if (unit == "secret" && hasPatchMarker(command)) {
    addPaths(in, applyPatchPaths(command));
    if (isPatchEnvelope(command)) return;
  }
  in->command = std::move(command);
}

void readAntigravity(const Json& doc, input* in) {
  const Json* call = MemberObject(doc, "toolCall");
  if (const Json* ws = MemberArray(doc, "workspacePaths"); ws && !ws->empty() && (*ws)[0].is_string())
    in->dir = (*ws)[0].get<std::string>();
  if (!call) return;
  const Json* args = MemberObject(*call, "args");
  if (!args) return;
  in->command = MemberString(*args, "CommandLine");
  if (in->command.empty()) in->command = MemberString(*args, "command");
  walkPaths(*args, in);
}

std::string renderJson(const OrderedJson& doc) { return WriteJson(doc, JsonStyle{-1, true}); }

// The text of a Codex command given as an argument list, as one shell line
// that reads back into the same words.
std::string shellJoin(const Json& argv) {
  std::string line;
  for (const Json& w : argv) {
    if (!w.is_string()) continue;
    if (!line.empty()) line.push_back(' ');
    line += ShellSingleQuote(w.get_ref<const std::string&>());
  }
  return line;
}

}  // namespace

std::span<const std::string_view> Units() { return kUnits; }

Result<SurfaceKind> ParseSurface(std::string_view name) {
  if (auto k = qiv::ParseSurface(name)) return *k;
  std::vector<std::string_view> names;
  for (SurfaceKind k : kSurfaceKinds) names.push_back(SurfaceName(k));
  return Errorf("unknown surface %q (valid names: %s)", Capped(name, 200), joinViews(names, ", "));
}

Result<Unit> ParseUnit(std::string_view name) {
  if (containsView(kUnits, name) || containsView(kRetiredUnits, name)) return Unit(name);
  return Errorf("unknown unit %q (valid names: %s)", Capped(name, 200), joinViews(kUnits, ", "));
}

bool Retired(std::string_view name) { return containsView(kRetiredUnits, name); }

UnitCheck unitCheck(std::string_view unit) {
  for (const unitEntry& e : kUnitChecks)
    if (e.unit == unit) return e.check;
  return nullptr;
}

namespace {

// Appends a non-empty path while fewer than kPathLimit are held; else marks truncated.
void addPath(input* in, std::string_view path) {
  if (path.empty()) return;
  if (in->paths.size() < kPathLimit)
    in->paths.emplace_back(path);
  else
    in->truncated = true;
}

}  // namespace

std::vector<std::string> applyPatchPaths(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimSpace(text.substr(start, end - start));
    for (std::string_view m : kPatchMarkers) {
      if (HasPrefix(line, m)) {
        std::string_view rest = TrimSpace(line.substr(m.size()));
        if (!rest.empty()) out.emplace_back(rest);
        break;
      }
    }
    start = end + 1;
  }
  return out;
}

bool isPatchEnvelope(std::string_view text) { return HasPrefix(TrimSpace(text), "*** Begin Patch"); }

namespace {

// Depth first, without recursion: a hostile payload may nest arrays as deep
// as it likes. Objects give their own paths first, then their object and
// array members in ascending byte order of their names.
void walkPaths(const Json& value, input* in) {
  std::vector<const Json*> stack{&value};
  std::vector<const Json*> children;
  while (!stack.empty()) {
    const Json* v = stack.back();
    stack.pop_back();
    children.clear();
    if (v->is_object()) {
      for (std::string_view key : kPathKeys) {
        addPath(in, MemberString(*v, key));
        // A list of paths under a path key names each of them.
        if (const Json* list = MemberArray(*v, key))
          for (const Json& e : *list)
            if (e.is_string()) addPath(in, e.get_ref<const std::string&>());
      }
      for (std::string_view key : kPathListKeys)
        if (const Json* list = MemberArray(*v, key))
          for (const Json& e : *list)
            if (e.is_string()) addPath(in, e.get_ref<const std::string&>());
      for (std::string_view key : kPatchCarriers) {
        std::string text = MemberString(*v, key);
        if (text.find("***") != std::string::npos) addPaths(in, applyPatchPaths(text));
      }
      for (auto it = v->begin(); it != v->end(); ++it)
        if (it->is_object() || it->is_array()) children.push_back(&*it);
    } else if (v->is_array()) {
      for (const Json& e : *v)
        if (e.is_object() || e.is_array()) children.push_back(&e);
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
}

}  // namespace

Error parse(SurfaceKind surface, std::string_view unit, std::string_view payload, const std::string& fallbackDir,
            input* in) {
  *in = input{};
  if (TrimSpace(payload).empty()) return Error("no payload arrived on stdin");
  Result<Json> doc = ParseJson(payload);  // lone surrogates and huge numbers read too
  if (!doc.ok()) return Errorf("cannot read the payload: %s", Capped(doc.error().message()));
  if (!doc->is_object()) return Error("the payload is not a JSON object");
  switch (surface) {
    case SurfaceKind::kClaude:
      in->dir = MemberString(*doc, "cwd");
      readClaude(*doc, in);
      break;
    case SurfaceKind::kCodex:
      in->dir = MemberString(*doc, "cwd");
      readCodex(*doc, unit, in);
      break;
    case SurfaceKind::kAntigravity: readAntigravity(*doc, in); break;
  }
  if (in->dir.empty()) in->dir = fallbackDir;
  return Error();
}

Output render(SurfaceKind surface, const Decision& d, std::string_view note) {
  Output out;
  switch (surface) {
    case SurfaceKind::kClaude:
      if (d.Block) {
        OrderedJson hook = OrderedJson::object();
        hook["hookEventName"] = "PreToolUse";
        hook["permissionDecision"] = "deny";
        hook["permissionDecisionReason"] = d.Reason;
        OrderedJson doc = OrderedJson::object();
        doc["hookSpecificOutput"] = std::move(hook);
        out.Stdout = renderJson(doc);
      }
      break;
    case SurfaceKind::kCodex:
      if (d.Block) {
        out.Stderr = d.Reason + "\n";
        out.Code = 2;
      }
      break;
    case SurfaceKind::kAntigravity: {
      OrderedJson doc = OrderedJson::object();
      doc["decision"] = d.Block ? "deny" : "allow";
      if (d.Block && !d.Reason.empty()) doc["reason"] = d.Reason;
      out.Stdout = renderJson(doc);
      break;
    }
  }
  if (!note.empty()) {
    out.Stderr += "qiv hook: ";
    out.Stderr += note;
    out.Stderr += "\n";
  }
  return out;
}

Output Run(SurfaceKind surface, std::string_view unit, std::string_view payload, const std::string& fallbackDir) {
  if (Retired(unit))
    return render(surface, Decision{},
                  Sprintf("the %s unit is retired and lets every call through; run `qiv install` to rewire this "
                          "machine's hooks",
                          unit));
  input in;
  if (Error err = parse(surface, unit, payload, fallbackDir, &in)) return render(surface, Decision{}, err.message());
  Config cfg;
  std::string note;
  if (Error err = LoadConfig(in.dir, &cfg)) {
    cfg = Config{};
    note = Sprintf(
        "%s is broken, so only the default rules are in force (this project's allow/dangerAllow/dangerDeny "
        "no longer apply): %s",
        kConfigFile, Capped(err.message()));
  }
  UnitCheck check = unitCheck(unit);
  if (!check) {
    std::string unknown = Sprintf("unknown unit %q", unit);
    return render(surface, Decision{}, note.empty() ? unknown : note + "\n" + unknown);
  }
  CheckResult r = check(in, cfg);
  if (!r.note.empty()) note = note.empty() ? r.note : note + "\n" + r.note;
  return render(surface, r.decision, note);
}

namespace {

Payload tooLarge() {
  Payload p;
  p.tooLarge = true;
  p.err = Errorf("more than %d MiB arrived on stdin", kMaxPayload >> 20);
  return p;
}

}  // namespace

Payload readPayload(int fd, Duration timeout) {
  using Clock = std::chrono::steady_clock;
  Payload p;
  const auto deadline = Clock::now() + timeout.chrono();
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Payload{"", Errorf("stdin still open after %s", timeout.String())};
    struct pollfd pfd {
      fd, POLLIN, 0
    };
    int n = ::poll(&pfd, 1, static_cast<int>(left > 1000000 ? 1000000 : left));
    if (n < 0) {
      if (errno == EINTR) continue;
      p.err = Error::Path("read", "/dev/stdin", errno);
      return p;
    }
    if (n == 0) continue;
    if (pfd.revents & POLLNVAL) {
      p.err = Error::Path("read", "/dev/stdin", EBADF);
      return p;
    }
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      p.err = Error::Path("read", "/dev/stdin", errno);
      return p;
    }
    if (got == 0) return p;
    if (p.data.size() + static_cast<size_t>(got) > kMaxPayload) return tooLarge();
    try {
      p.data.append(buf, static_cast<size_t>(got));
    } catch (const std::bad_alloc&) {
      return tooLarge();
    }
  }
}

}  // namespace qiv::guard
