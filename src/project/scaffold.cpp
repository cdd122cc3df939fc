#include "project/scaffold.h"

#include <fcntl.h>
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

// The .gitignore lines that already keep .ai out of git.
constexpr std::string_view kIgnoring[] = {".ai", ".ai/", "/.ai", ".ai/*", "/.ai/", ".ai/**", "/.ai/*", "/.ai/**"};

Error writeAllTo(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::Errno(ErrnoText(errno), errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Result<Action> create(const std::string& root, const std::string& out) {
  auto text = Content(out);
  if (!text.ok()) return text.error();
  std::string path = JoinPath(root, out);
  if (Error e = MkdirAll(DirName(path), 0755)) return Errorf("create %s: %w", out, e);
  mode_t mode = HasPrefix(out, "scripts/") ? 0755 : 0644;
  Error e = CreateExclusive(path, *text, mode);
  if (!e) return Action::kCreated;
  if (IsExist(e)) return Action::kKept;
  return Errorf("write %s: %w", out, e);
}

bool ignoresAi(std::string_view gitignore) {
  for (std::string_view line : Split(gitignore, "\n")) {
    std::string_view t = TrimSpace(line);
    for (std::string_view known : kIgnoring)
      if (t == known) return true;
  }
  return false;
}

Result<Action> ensureIgnored(const std::string& root) {
  std::string path = JoinPath(root, ".gitignore");
  auto old = ReadFile(path);
  if (!old.ok()) {
    if (!IsNotExist(old.error())) return old.error();
    if (Error e = CreateExclusive(path, std::string(kIgnoreEntry) + "\n", 0644))
      return Errorf("create %s: %w", ".gitignore", e);
    return Action::kCreated;
  }
  const std::string& text = *old;
  if (ignoresAi(text)) return Action::kKept;
  std::string eol = Contains(text, "\r\n") ? "\r\n" : "\n";
  std::string add;
  if (!text.empty() && text.back() != '\n') add += eol;
  add += kIgnoreEntry;
  add += eol;
  // Appending only: whatever else the file holds is never rewritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return Errorf("append to %s: %w", ".gitignore", Error::Path("open", path, errno));
  Error e = writeAllTo(fd, add);
  if (::close(fd) != 0 && !e) e = Error::Errno(ErrnoText(errno), errno);
  if (e) return Errorf("append to %s: %w", ".gitignore", e);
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
    outcomes->push_back({out, *action});
  }
  auto action = ensureIgnored(root);
  if (!action.ok()) return action.error();
  outcomes->push_back({".gitignore", *action});
  return Error();
}

}  // namespace qiv::project
