/*
 * Holds the fixed table of commands and routes a command line to one of them. Run takes the first
 * word and answers help and version itself. It then finds the table entry with that exact name and
 * hands it the remaining words and the three streams; the handler's return value becomes the exit
 * status. Each entry carries a usage function, so help text comes from the same table that
 * dispatch uses, and BuildUsage lines the table up into the overview.
 */
#include "cli/command.h"

#include <sys/stat.h>

#include <string>

#include "base/files.h"
#include "base/strfmt.h"
#include "cli/handlers.h"
#include "cli/usage.h"

namespace qiv::cli {
namespace {

// Command::usage is a function pointer, so each usage constant is wrapped in a function that
// returns it.
std::string_view versionUsage() { return kVersionUsage; }
std::string_view hookUsage() { return kHookUsage; }
std::string_view statuslineUsage() { return kStatuslineUsage; }
std::string_view uninstallUsage() { return kUninstallUsage; }
std::string_view updateUsage() { return kUpdateUsage; }
std::string_view doctorUsage() { return kDoctorUsage; }
std::string_view diagramUsage() { return kDiagramUsage; }
std::string_view skillsUsage() { return kSkillsUsage; }
std::string_view initUsage() { return kInitUsage; }
std::string_view docsUsage() { return kDocsUsage; }
std::string_view envUsage() { return kEnvUsage; }
std::string_view switchUsage() { return kSwitchUsage; }

// Plain constant data: nothing here runs at start-up.
constexpr Command kCommands[] = {
    {"version", "", "Print the running build.", versionUsage, RunVersion},
    {"hook", "run <surface> <unit>", "Run a guard for one tool-call (payload on stdin).", hookUsage, RunHook},
    {"statusline", "<surface>", "Build the status line (payload on stdin).", statuslineUsage, RunStatusline},
    {"install", "", "Install skills, place the launcher, wire hooks + status line.", InstallUsage, RunInstall},
    {"update", "[--check]", "Download the latest release and install it.", updateUsage, RunUpdate},
    {"doctor", "", "Check whether this machine is fully installed and name what is missing.", doctorUsage, RunDoctor},
    {"uninstall", "", "Remove the hooks, status line, and skills qiv installed.", uninstallUsage, RunUninstall},
    {"diagram", "<validate|render|deliver|examples> …",
     "Compile a typed JSON system description into a checked, self-contained HTML diagram.", diagramUsage, RunDiagram},
    {"skills", "<graph> [--json]", "Print the delegation graph the installed skill set declares.", skillsUsage,
     RunSkills},
    {"init", "[-C <dir>]", "Write AGENTS.md, the verify scripts and CI into this repository.", initUsage, RunInit},
    {"docs", "record <slug>", "Name a new decision record in docs/decisions/.", docsUsage, RunDocs},
    {"env", "set <file> KEY=VALUE…", "Set keys in a .env file without reading it out.", envUsage, RunEnv},
    {"track", "<next|idea|add|status|check> …", "Read and move the work on the tracker this project opts into.",
     TrackUsage, RunTrack},
    {"switch", "[list | save <name> | import <name> --from <dir> | <name> [--kill]]",
     "Swap which Claude account ~/.claude is signed in as, keeping one context.", switchUsage, RunSwitch},
};

}  // namespace

std::span<const Command> Commands() { return kCommands; }

namespace {

// The first command named exactly `name`, or nullptr.
const Command* Lookup(std::string_view name) {
  for (const Command& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

Result<std::string> DirFlag(const std::string& wd, const std::string& typed) {
  // A relative -C is joined onto wd; only an absolute one goes through CleanPath here. A path that
  // cannot be looked at returns Stat's error unchanged.
  std::string dir = IsAbsPath(typed) ? CleanPath(typed) : JoinPath(wd, typed);
  auto st = Stat(dir);
  if (!st.ok()) return st.error();
  if (!S_ISDIR(st->st_mode)) return Errorf("-C %s is not a directory", typed);
  return dir;
}

namespace {

// True when any argument is exactly "--help" or "-h".
bool WantsHelp(const Args& args) {
  for (const auto& a : args)
    if (a == "--help" || a == "-h") return true;
  return false;
}

}  // namespace

std::string Invocation(const Command& c) {
  std::string s = "qiv " + std::string(c.name);
  if (!c.args.empty()) s += " " + std::string(c.args);
  return s;
}

std::string BuildUsage() {
  size_t width = 0;
  // The first pass finds the widest invocation, so the second can pad each one to that width and
  // keep the summaries in one column; %-*s left-aligns to the width.
  for (const Command& c : kCommands) width = std::max(width, Invocation(c).size());
  std::string s = "qiv — the skill set runtime\n\nUsage:\n";
  for (const Command& c : kCommands) s += Sprintf("  %-*s  %s\n", static_cast<int>(width), Invocation(c), c.summary);
  s += "\nRun `qiv help <command>` for everything one command accepts.\n";
  return s;
}

std::string BuildVersion(const buildinfo::BuildInfo& info) {
  // A non-empty tag wins; the revision is used only when there is no tag.
  if (info.tag && *info.tag) return info.tag;
  if (!info.present) return "unknown (no build info)";
  std::string rev = info.revision ? info.revision : "";
  if (rev.empty()) return "unknown (built outside git)";
  // A longer revision is cut to its first 12 characters before the uncommitted-changes note is
  // added.
  if (rev.size() > 12) rev.resize(12);
  if (info.modified) rev += " (working tree has uncommitted changes)";
  return rev;
}

std::string BuildVersion() { return BuildVersion(buildinfo::kBuild); }

std::string PromptVersion(std::string_view v) {
  size_t b = v.find_first_not_of(' ');
  if (b == std::string_view::npos) return "";
  v.remove_prefix(b);
  // Only the first word survives. "v1.4.0" gives "1.4.0", and a revision followed by the
  // uncommitted-changes note gives just the revision. Input made only of blanks gives "".
  v = v.substr(0, v.find(' '));
  if (!v.empty() && v[0] == 'v') v.remove_prefix(1);
  return std::string(v);
}

std::string PromptVersion() { return PromptVersion(BuildVersion()); }

void Write(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

std::optional<std::string> WorkingDir(std::string_view name, Io io) {
  auto wd = Getwd();
  if (wd.ok()) return *wd;
  // The reason is printed here, but the caller decides the exit status; nullopt tells it that the
  // message has already been written.
  Write(io.err, Sprintf("qiv %s: could not resolve the current directory (%v)\n", name, wd.error()));
  return std::nullopt;
}

int RunVersion(const Args&, Io io) {
  Write(io.out, BuildVersion() + "\n");
  return 0;
}

namespace {

// help [command].
int RunHelp(const Args& args, Io io) {
  if (args.empty()) {
    Write(io.out, BuildUsage());
    return 0;
  }
  if (args.size() > 1) {
    // A malformed help call goes to standard error with the overview and exits 2. Help that was
    // properly asked for goes to standard output and exits 0.
    Write(io.err, Sprintf("qiv help: names one command at a time, got %d\n\n%s", args.size(), BuildUsage()));
    return 2;
  }
  const Command* c = Lookup(args[0]);
  if (!c) {
    Write(io.err, Sprintf("qiv help: no such command %q\n\n%s", args[0], BuildUsage()));
    return 2;
  }
  Write(io.out, c->usage());
  return 0;
}

}  // namespace

int Run(const Args& args, Io io) {
  // No arguments at all is a malformed call: the overview goes to standard error rather than
  // standard output, and the status is 2.
  if (args.empty()) {
    Write(io.err, BuildUsage());
    return 2;
  }
  const std::string& first = args[0];
  Args rest(args.begin() + 1, args.end());
  // The help and version words are checked before the table, so they work even though the table
  // has no entry named help.
  if (first == "-h" || first == "help" || first == "--help") return RunHelp(rest, io);
  if (first == "-v" || first == "--version") {
    Write(io.out, BuildVersion() + "\n");
    return 0;
  }
  const Command* c = Lookup(first);
  if (!c) {
    Write(io.err, Sprintf("qiv: no such command %q\n\n%s", first, BuildUsage()));
    return 2;
  }
  // Any --help or -h among the command's arguments prints its usage instead of running it. This
  // happens wherever the word stands, even as the value of another flag.
  if (WantsHelp(rest)) {
    Write(io.out, c->usage());
    return 0;
  }
  return c->run(rest, io);
}

}  // namespace qiv::cli
