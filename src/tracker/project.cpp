// The operations of a tracker that is a project board with Status and
// Priority fields.
#include "base/strfmt.h"
#include "base/text.h"
#include "tracker/client.h"

namespace qiv::tracker {
namespace {

// The type name gh reports for a single-select field; missingOptions compares against it.
constexpr const char* kSingleSelect = "ProjectV2SingleSelectField";

// With several fields of one name, the last one counts.
const Field* fieldNamed(const std::vector<Field>& fields, const std::string& name) {
  // Scans the whole list rather than stopping at the first match, so with two fields named Status
  // the second is used.
  const Field* found = nullptr;
  for (const Field& f : fields)
    if (f.name == name) found = &f;
  return found;
}

const FieldOption* optionNamed(const Field& f, const std::string& name) {
  for (const FieldOption& o : f.options)
    if (o.name == name && !o.id.empty()) return &o;
  return nullptr;
}

// What the single-select field `name` lacks of `wanted`; empty when nothing.
std::string missingOptions(const std::vector<Field>& fields, const std::string& name,
                           const std::vector<std::string>& wanted) {
  const Field* f = fieldNamed(fields, name);
  // Example: no Priority field gives "field Priority (P1, P2, P3) is missing".
  if (!f) return Sprintf("field %s (%s) is missing", name, Join(wanted, ", "));
  // A field of the right name but another type is reported as such; its options are not looked at.
  if (f->type != kSingleSelect) return Sprintf("field %s is a %s, not a single select", name, Capped(f->type));
  std::vector<std::string> missing;
  for (const auto& w : wanted)
    if (!optionNamed(*f, w)) missing.push_back(w);
  if (missing.empty()) return "";
  return Sprintf("field %s lacks option %s", name, Join(missing, ", "));
}

std::string issueURL(const std::string& repository, int64_t number) {
  return Sprintf("https://github.com/%s/issues/%d", repository, number);
}

}  // namespace

// Returns the exact option names that CheckProject requires on Status, so an option found here
// also passes that check.
std::string StatusOption(const std::string& state) {
  if (state == "todo") return "Todo";
  if (state == "in-progress") return "In Progress";
  if (state == "done") return "Done";
  return "";
}

// Reads the project and then its fields; both problems are gathered so one message lists every
// missing piece.
Result<ProjectSetup> Client::CheckProject(const Context& ctx) {
  ProjectSetup setup;
  auto project = ProjectView(ctx);
  if (!project.ok()) return project.error();
  setup.project = std::move(*project);
  auto fields = Fields(ctx);
  if (!fields.ok()) return fields.error();
  setup.fields = std::move(*fields);

  std::vector<std::string> problems;
  const std::vector<std::string> priorities = {"P1", "P2", "P3"};
  if (std::string p = missingOptions(setup.fields, "Priority", priorities); !p.empty()) {
    // Example: project 7 of owner octo gives `gh project field-create 7 --owner octo --name
    // Priority --data-type SINGLE_SELECT --single-select-options "P1,P2,P3"`.
    std::string create =
        Sprintf("gh project field-create %d --owner %s --name %s --data-type SINGLE_SELECT --single-select-options %q",
                cfg_.Number, cfg_.Owner, "Priority", Join(priorities, ","));
    problems.push_back(p + "; create it with `" + create +
                       "`, or add the missing options to the field on the project's web page");
  }
  // Status is not created here; the hint sends the user to the web page instead.
  if (std::string p = missingOptions(setup.fields, "Status", {"Todo", "In Progress", "Done"}); !p.empty())
    problems.push_back(p + "; restore it on the project's web page — every project starts with it");
  // Both problems are joined by "; " after the project's name.
  if (!problems.empty()) return Error(Sprintf("project %s is not set up: %s", Target(), Join(problems, "; ")));
  return setup;
}

Result<ProjectPicks> Client::ProjectNext(const Context& ctx) {
  // The setup check runs before the items are read, so a board without Status or Priority fails
  // with the fix rather than with a thin list.
  if (auto setup = CheckProject(ctx); !setup.ok()) return setup.error();
  auto items = ProjectItems(ctx, "-status:Done");
  if (!items.ok()) return items.error();
  auto repo = CurrentRepo(ctx);
  if (!repo.ok()) return repo.error();
  // Open issues of the current repository supply the blocker and sub-issue data that project items
  // lack.
  auto open = Issues(ctx, *repo, "open");
  if (!open.ok()) return open.error();
  return NextFromProject(*items, *open, *repo, kNextLimit);
}

Result<std::string> Client::ProjectIdea(const Context& ctx, const std::string& title) {
  // Creates a draft item, not an issue; the id is decoded from gh's JSON answer.
  auto id = runJSON<std::string>(ctx,
                                 {"project", "item-create", std::to_string(cfg_.Number), "--owner", cfg_.Owner,
                                  "--title", title, "--format", "json"},
                                 DecodeId);
  if (!id.ok()) return id;
  // An empty id is treated as a failure.
  if (id->empty()) return Error("`gh project item-create` answered without an item id");
  return id;
}

Result<std::optional<Item>> Client::findIssueItem(const Context& ctx, const std::string& repository, int64_t number) {
  // An empty query reads every item, subject to the read limit.
  auto items = ProjectItems(ctx, "");
  if (!items.ok()) return items.error();
  // Repository names are compared case-insensitively, so "Octo/App" matches "octo/app".
  std::string repo = ToLowerASCII(repository);
  for (const Item& it : *items)
    if (it.content.type == "Issue" && it.content.number == number && ToLowerASCII(it.content.repository) == repo)
      return std::optional<Item>(it);
  return std::optional<Item>();
}

Result<bool> Client::ProjectAdd(const Context& ctx, int64_t number) {
  // ProjectView runs first so a missing or unseen project fails before the repository or items are
  // read.
  if (auto p = ProjectView(ctx); !p.ok()) return p.error();
  auto repo = CurrentRepo(ctx);
  if (!repo.ok()) return repo.error();
  auto item = findIssueItem(ctx, *repo, number);
  if (!item.ok()) return item.error();
  // An issue already on the board is not added again; the caller gets false.
  if (item->has_value()) return false;
  auto out = run(ctx, {"project", "item-add", std::to_string(cfg_.Number), "--owner", cfg_.Owner, "--url",
                       issueURL(*repo, number), "--format", "json"});
  // Only success matters here; gh's output is discarded.
  if (!out.ok()) return out.error();
  return true;
}

Error Client::ProjectStatus(const Context& ctx, int64_t number, const std::string& state) {
  std::string option = StatusOption(state);
  // The state is checked before any gh call.
  if (option.empty()) return Error(Sprintf("%q is not a state; use todo, in-progress or done", state));
  auto setup = CheckProject(ctx);
  if (!setup.ok()) return setup.error();
  auto repo = CurrentRepo(ctx);
  if (!repo.ok()) return repo.error();
  auto item = findIssueItem(ctx, *repo, number);
  if (!item.ok()) return item.error();
  if (!item->has_value())
    return Error(Sprintf("issue #%d of %s is not on project %s; put it there with `qiv track add %d`", number,
                         Capped(*repo), Target(), number));
  // The check above proved the field and its option are there.
  const Field* status = fieldNamed(setup->fields, "Status");
  // Reads the Status field and option back from the checked setup to get their ids.
  const FieldOption* opt = status ? optionNamed(*status, option) : nullptr;
  if (!status || !opt)
    return Error(Sprintf("project %s is not set up: field Status lacks option %s", Target(), option));
  // Sets the item's Status by ids: item, project, field and option, each read above.
  return run(ctx, {"project", "item-edit", "--id", (*item)->id, "--project-id", setup->project.id, "--field-id",
                   status->id, "--single-select-option-id", opt->id, "--format", "json"})
      .error();
}

}  // namespace qiv::tracker
