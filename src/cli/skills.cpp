/*
 * Prints the graph of installed skills found in the home layout's canonical skills store, as text
 * or, with --json, as JSON. graph is the only subcommand and --json its only flag. If the graph
 * cannot be built or the store holds no skill, it exits 1 with a hint to run qiv install.
 * Otherwise it writes the graph, then lists on stderr each edge that Unresolved reports, where a
 * skill delegates to one that is not installed, and exits 1 if there are any.
 */
#include "base/files.h"
#include "base/strfmt.h"
#include "cli/handlers.h"
#include "cli/usage.h"
#include "home/layout.h"
#include "project/skillgraph.h"

namespace qiv::cli {
namespace {

int usageError(std::FILE* err, const std::string& msg) {
  Write(err, Sprintf("qiv skills: %s\n\n%s", msg, kSkillsUsage));
  return 2;
}

constexpr std::string_view kInstallHint = "run qiv install to lay the skill set down first\n";

}  // namespace

int RunSkills(const Args& args, Io io) {
  if (args.empty()) return usageError(io.err, "names a subcommand: graph");
  if (args[0] != "graph") return usageError(io.err, Sprintf("no such subcommand %q", args[0]));
  bool json = false;
  for (size_t i = 1; i < args.size(); i++) {
    if (args[i] != "--json") return usageError(io.err, Sprintf("unknown flag %q", args[i]));
    json = true;
  }

  auto layout = home::Layout::Default();
  if (!layout.ok()) {
    Write(io.err, Sprintf("qiv skills: %v\n", layout.error()));
    return 1;
  }
  std::string store = layout->CanonicalSkills();
  auto graph = project::skillgraph::Build(store);
  if (!graph.ok()) {
    Write(io.err, Sprintf("qiv skills: %v\n%s", graph.error(), kInstallHint));
    return 1;
  }
  if (graph->Names.empty()) {
    Write(io.err, Sprintf("qiv skills: no skill is installed under %s\n%s", store, kInstallHint));
    return 1;
  }

  std::string text = json ? project::skillgraph::GraphJSON(*graph) : project::skillgraph::GraphText(*graph);
  // The graph is written before unresolved edges are reported, so the output is complete even when
  // the status becomes 1.
  if (std::fwrite(text.data(), 1, text.size(), io.out) != text.size() || std::fflush(io.out) != 0) {
    Write(io.err, Sprintf("qiv skills: %v\n", Error::Errno("write: " + ErrnoText(errno), errno)));
    return 1;
  }
  int status = 0;
  for (const auto& e : project::skillgraph::Unresolved(*graph)) {
    Write(io.err, Sprintf("qiv skills: %s delegates to %s, which is not installed\n", e.From, e.To));
    status = 1;
  }
  return status;
}

}  // namespace qiv::cli
