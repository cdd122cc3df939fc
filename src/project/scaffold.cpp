#include "project/scaffold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/assets.h"
#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::project {
namespace {

constexpr std::string_view kRoot = "scaffold/";
constexpr std::string_view kSuffix = ".tmpl";

// More than any real .gitignore holds.
constexpr size_t kMaxGitignore = 16 << 20;

// Each line init adds, with the lines that already do its work.
struct IgnoreLine {
  std::string_view line;
  std::vector<std::string_view> equivalents;
};
const IgnoreLine kIgnoreLines[] = {
    {kIgnoreEntry, {".ai", ".ai/", "/.ai", ".ai/*", "/.ai/", ".ai/**", "/.ai/*", "/.ai/**"}},
    {kBackupIgnoreEntry, {"*.qiv-bak-*", "**/*.qiv-bak-*", ".env*.qiv-bak-*"}},
};

// The first element of `rel` (slash-separated, under root) that is a
// symbolic link, as a relative path; empty when none is. Writing through a
// link would put the file wherever the link points, outside the repository.
std::string linkOnTheWay(const std::string& root, const std::string& rel) {
  std::string cur;
  for (std::string_view el : Split(rel, "/")) {
    cur += cur.empty() ? std::string(el) : "/" + std::string(el);
    struct stat st;
    if (::lstat(JoinPath(root, cur).c_str(), &st) != 0) return "";
    if (S_ISLNK(st.st_mode)) return cur;
  }
  return "";
}

Error linkRefusal(const std::string& link) {
  return Errorf("%s is a symbolic link; init writes only inside the repository, not through links", link);
}

Result<Action> create(const std::string& root, const std::string& out) {
  auto text = Content(out);
  if (!text.ok()) return text.error();
  std::string path = JoinPath(root, out);
  // An existing file is kept as it is, a link to it included; only a file
  // still to be made must not land through a link.
  if (struct stat st; ::lstat(path.c_str(), &st) == 0) return Action::kKept;
  if (std::string link = linkOnTheWay(root, out); !link.empty()) return linkRefusal(link);
  if (Error e = MkdirAll(DirName(path), 0755)) return Errorf("create %s: %w", out, e);
  if (std::string link = linkOnTheWay(root, out); !link.empty()) return linkRefusal(link);
  mode_t mode = HasPrefix(out, "scripts/") ? 0755 : 0644;
  // Written whole under a temporary name, then moved into place only when
  // nothing is there: an interrupted run never leaves a cut AGENTS.md that
  // later runs would report as kept.
  Error e = CreateExclusive(path, *text, mode);
  if (!e) return Action::kCreated;
  if (IsExist(e)) return Action::kKept;
  return Errorf("write %s: %w", out, e);
}

// The lines of kIgnoreLines that gitignore has no form of yet, in order.
std::vector<std::string> missingLines(std::string_view gitignore) {
  std::vector<std::string> missing;
  for (const IgnoreLine& want : kIgnoreLines) {
    bool found = false;
    for (std::string_view line : Split(gitignore, "\n")) {
      std::string_view t = TrimSpace(line);
      for (std::string_view known : want.equivalents) found = found || t == known;
    }
    if (!found) missing.emplace_back(want.line);
  }
  return missing;
}

Result<Action> ensureIgnored(const std::string& root, std::vector<std::string>* added) {
  std::string path = JoinPath(root, ".gitignore");
  // Never blocks on a FIFO put there, and reads a sane amount.
  auto old = ReadRegularFile(path, kMaxGitignore);
  if (!old.ok()) {
    if (!IsNotExist(old.error())) return old.error();
    if (struct stat st; ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return linkRefusal(".gitignore");
    std::vector<std::string> lines = missingLines("");
    if (Error e = CreateExclusive(path, Join(lines, "\n") + "\n", 0644))
      return Errorf("create %s: %w", ".gitignore", e);
    *added = lines;
    return Action::kCreated;
  }
  const std::string& text = *old;
  std::vector<std::string> lines = missingLines(text);
  if (lines.empty()) return Action::kKept;
  std::string eol = Contains(text, "\r\n") ? "\r\n" : "\n";
  std::string add;
  if (!text.empty() && text.back() != '\n') add += eol;
  for (const std::string& l : lines) add += l + eol;
  // Appending only: whatever else the file holds is never rewritten. Not
  // through a link (its target may lie outside the repository), and not
  // into anything but the regular file just read.
  int raw = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) {
    if (errno == ELOOP) return linkRefusal(".gitignore");
    return Errorf("append to %s: %w", ".gitignore", Error::Path("open", path, errno));
  }
  Fd fd(raw);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return Errorf("append to %s: %w", ".gitignore", Error(".gitignore is not a regular file"));
  Error e = WriteAll(fd.get(), add, path);
  if (Error c = fd.Close(path); c && !e) e = c;
  if (e) return Errorf("append to %s: %w", ".gitignore", e);
  *added = lines;
  return Action::kAppended;
}

}  // namespace

std::string_view ActionText(Action a) {
  switch (a) {
    case Action::kCreated: return "created";
    case Action::kKept: return "kept";
    case Action::kAppended: return "appended";
  }
  return "?";
}

std::vector<std::string> TemplatePaths() {
  std::vector<std::string> paths;
  assets::Walk(kRoot.substr(0, kRoot.size() - 1), [&](std::string_view p, std::string_view) {
    if (HasPrefix(p, kRoot) && HasSuffix(p, kSuffix))
      paths.emplace_back(p.substr(kRoot.size(), p.size() - kRoot.size() - kSuffix.size()));
  });
  std::sort(paths.begin(), paths.end());
  return paths;
}

Result<std::string> Content(std::string_view outputPath) {
  std::string name = std::string(kRoot) + std::string(outputPath) + std::string(kSuffix);
  auto data = assets::Read(name);
  if (!data) return Errorf("scaffold: no template for %s", outputPath);
  return std::string(*data);
}

Error Apply(const std::string& root, std::vector<Outcome>* outcomes) {
  for (const std::string& out : TemplatePaths()) {
    auto action = create(root, out);
    if (!action.ok()) return action.error();
    outcomes->push_back({out, *action, {}});
  }
  std::vector<std::string> added;
  auto action = ensureIgnored(root, &added);
  if (!action.ok()) return action.error();
  outcomes->push_back({".gitignore", *action, added});
  return Error();
}

}  // namespace qiv::project
