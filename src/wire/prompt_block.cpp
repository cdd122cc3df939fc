/*
 * Finds, writes, refreshes and removes one marked block of instructions in a host's prompt file.
 * findPromptBlock splits the text into lines, steps over the user's fenced code blocks, pairs one
 * opening marker with its closing marker and compares the body with the digest stored in the
 * opening marker. promptBlockBytes builds a block whose digest matches its body. PromptStep reads
 * the file, finds the block, builds the next text by appending, replacing or removing the block,
 * and writes or deletes the file only after a backup. A block whose digest no longer matches is
 * reported as skipped and never touched.
 */
#include "wire/prompt_block.h"
#include "wire/prompt_block_internal.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "base/files.h"
#include "base/sha256.h"
#include "base/strfmt.h"

namespace qiv::wire {
namespace {

// The opening marker is recognised by this prefix and suffix alone; its inner fields are checked
// only when the block closes, by parsePromptOpen.
constexpr std::string_view kOpenPrefix = "<!-- qiv:prompt ";
constexpr std::string_view kOpenSuffix = " -->";
constexpr std::string_view kClose = "<!-- /qiv:prompt -->";

// Strips every trailing CR and LF, so lines from CRLF and LF files compare alike against the
// markers.
std::string_view cutEnd(std::string_view l) {
  while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.remove_suffix(1);
  return l;
}

// True for a non-empty string holding none of the six ASCII blanks that fields splits on, so a
// version that passes stays a single field of the opening marker.
bool oneWord(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return false;
  return true;
}

// Splits on runs of the same six blanks; leading, trailing and repeated blanks yield no empty
// fields.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) i++;
    size_t j = i;
    while (j < s.size() && !space(s[j])) j++;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// A Markdown code fence: up to three blanks, then three or more backticks or
// tildes. Returns the fence's character and length (0 when not a fence).
std::pair<char, size_t> codeFence(std::string_view l) {
  // Only spaces count as leading blanks, at most three; a tab or a fourth space makes the line no
  // fence.
  size_t i = 0;
  while (i < l.size() && i < 3 && l[i] == ' ') i++;
  if (i >= l.size() || (l[i] != '`' && l[i] != '~')) return {0, 0};
  char c = l[i];
  size_t n = 0;
  while (i + n < l.size() && l[i + n] == c) n++;
  if (n < 3) return {0, 0};
  // A backtick fence's info text holds no backtick.
  if (c == '`' && l.substr(i + n).find('`') != std::string_view::npos) return {0, 0};
  return {c, n};
}

// The line that closes the fenced code block opened at line `at`, or
// lines.size() when none does (an unclosed fence is then no code block for
// us, so a block qiv appended after it is still found next time).
size_t fenceEnd(std::string_view src, const std::vector<line>& lines, size_t at, std::pair<char, size_t> open) {
  for (size_t j = at + 1; j < lines.size(); j++) {
    std::string_view l = cutEnd(src.substr(lines[j].begin, lines[j].end - lines[j].begin));
    auto [c, n] = codeFence(l);
    // A closing fence uses the opening character at least as many times; a shorter run or the
    // other character is body text.
    if (c != open.first || n < open.second) continue;
    size_t k = l.find(c);
    // Only spaces and tabs may follow the run, so a closing fence carries no info text. Example:
    // an opening ``` is closed by ```` but not by ``` js.
    if (l.find_first_not_of(" \t", k + n) == std::string_view::npos) return j;
  }
  return lines.size();
}

// 64 lower-case hex digits of SHA-256 over the body's bytes.
std::string promptSum(std::string_view body) { return Sha256Hex(body); }

// (version, sum) of an opening marker line.
Result<std::pair<std::string, std::string>> parsePromptOpen(std::string_view line) {
  // The marker qiv writes splits into exactly five fields: <!--, qiv:prompt, v<version>,
  // sha256=<hex> and -->. The prefix and suffix already fix the first two and the last, so only
  // the middle two are checked. Example: "<!-- qiv:prompt v3 sha256=ab -->" gives ("3", "ab").
  auto f = fields(line);
  if (f.size() != 5 || f[2].substr(0, 1) != "v" || f[3].substr(0, 7) != "sha256=")
    return Error(
        "the base prompt marker is not in the shape qiv writes (\"<!-- qiv:prompt v<version> sha256=<hex> -->\")");
  return std::pair{std::string(f[2].substr(1)), std::string(f[3].substr(7))};
}

}  // namespace

Result<std::optional<promptBlock>> findPromptBlock(std::string_view src) {
  auto lines = splitLines(src);
  std::optional<promptBlock> found;
  bool open = false, closed = false;
  size_t openAt = 0;
  for (size_t i = 0; i < lines.size(); i++) {
    std::string_view l = cutEnd(src.substr(lines[i].begin, lines[i].end - lines[i].begin));
    // Markers shown in a fenced code block of the user's are text. Inside
    // our own block the body is ours, code fences and all.
    if (!open) {
      // Only outside our block: a closed fence of the user's is jumped over whole, so markers
      // inside it are never seen, while an unclosed fence is treated as ordinary lines.
      if (auto f = codeFence(l); f.first) {
        if (size_t end = fenceEnd(src, lines, i, f); end < lines.size()) {
          i = end;
          continue;
        }
      }
    }
    // One-based line number used in the messages below.
    int n = static_cast<int>(i) + 1;
    bool isOpen = l.size() >= kOpenPrefix.size() + kOpenSuffix.size() &&
                  l.substr(0, kOpenPrefix.size()) == kOpenPrefix &&
                  l.substr(l.size() - kOpenSuffix.size()) == kOpenSuffix;
    if (isOpen) {
      if (open)
        return Errorf("line %d: a second base prompt block opens before the one at line %d closes", n,
                      static_cast<int>(openAt) + 1);
      // closed stays true after the first complete block, so any later opening is refused instead
      // of replacing the block already found.
      if (closed) return Errorf("line %d: a second base prompt block; only one is expected", n);
      open = true;
      openAt = i;
      continue;
    }
    if (l == kClose) {
      if (!open) return Errorf("line %d: a base prompt block closes here but never opened", n);
      // The opening line is parsed only once its close is found, and a malformed marker is
      // reported against the opening line's number.
      std::string_view openLine = cutEnd(src.substr(lines[openAt].begin, lines[openAt].end - lines[openAt].begin));
      auto parsed = parsePromptOpen(openLine);
      if (!parsed.ok()) return Errorf("line %d: %w", static_cast<int>(openAt) + 1, parsed.error());
      promptBlock b;
      b.open = openAt;
      b.close = i;
      b.begin = lines[openAt].begin;
      b.end = lines[i].end;
      b.version = parsed->first;
      b.sum = parsed->second;
      // The body runs from the end of the opening line to the start of the closing line, line
      // feeds included, which are exactly the bytes promptBlockBytes hashed.
      b.body = std::string(src.substr(lines[openAt].end, lines[i].begin - lines[openAt].end));
      // Any byte change in the body, line endings included, makes the block count as edited.
      b.edited = promptSum(b.body) != b.sum;
      found = std::move(b);
      open = false;
      closed = true;
    }
  }
  if (open) return Errorf("line %d: the base prompt block opens here and never closes", static_cast<int>(openAt) + 1);
  return found;
}

// The public view drops the line and byte positions and the stored digest, keeping version, body
// and the edited flag.
Result<std::optional<PromptBlock>> FindPromptBlock(std::string_view src) {
  auto b = findPromptBlock(src);
  if (!b.ok()) return b.error();
  if (!*b) return std::optional<PromptBlock>();
  return std::optional<PromptBlock>(PromptBlock{(*b)->version, (*b)->body, (*b)->edited});
}

std::string promptBlockBytes(std::string_view prompt, std::string_view version) {
  std::string body(prompt);
  // The body always ends in a line feed, so the closing marker starts its own line and the digest
  // covers what findPromptBlock reads back as the body.
  if (body.empty() || body.back() != '\n') body += '\n';
  std::string out;
  out += kOpenPrefix;
  out += "v";
  out += version;
  out += " sha256=";
  out += promptSum(body);
  out += kOpenSuffix;
  out += '\n';
  out += body;
  out += kClose;
  out += '\n';
  return out;
}

namespace {

// The text with the block's lines replaced by `block`.
std::string replacePromptBlock(std::string_view src, const promptBlock& b, std::string_view block) {
  std::string out(src.substr(0, b.begin));
  out += block;
  out += src.substr(b.end);
  return out;
}

}  // namespace

std::string removePromptBlock(std::string_view src, const promptBlock& b) {
  std::string_view before = src.substr(0, b.begin);
  std::string_view after = src.substr(b.end);
  // Example: PromptStep appended "\n" and then the block to "abc". Here before is "abc\n" and
  // after is empty, so dropping that line feed gives back "abc".
  if (after.empty() && !before.empty() && before.back() == '\n') before.remove_suffix(1);
  std::string out(before);
  out += after;
  return out;
}

Error PromptStep(const BlockIO& io, const home::Surface& s, std::string_view prompt, std::string_view version,
                 bool install, BlockOutcome& out) {
  const std::string& path = s.Prompt;
  // A surface with no prompt file path has nothing to do, on install or on uninstall.
  if (path.empty()) return Error();
  if (install) {
    // Text and version are checked only on install; uninstall needs neither.
    if (prompt.empty())
      return Error("wire: missing Prompt — the base prompt text to write into the host's instruction file");
    if (!oneWord(version))
      return Errorf("wire: Version %q must be one word — the opening marker is read back field by field", version);
  }
  auto r = ReadFileIfExists(path);
  if (!r.ok()) return Errorf("wire: cannot read %s: %w", path, r.error());
  bool existed = r->has_value();
  // A missing file reads as empty text; existed keeps the difference for deciding below whether to
  // write.
  std::string old = r->value_or("");
  auto found = findPromptBlock(old);
  if (!found.ok()) return Errorf("wire: %s: %w", path, found.error());

  std::string next;
  if (!*found) {
    // Uninstall with no block present leaves the file untouched.
    if (!install) return Error();
    next = old;
    // One line feed separates the existing text from the appended block; removePromptBlock drops
    // it again on uninstall.
    if (!next.empty()) next += '\n';
    next += promptBlockBytes(prompt, version);
  } else {
    // An edited block belongs to the user: it is reported in Skipped and left in place, on install
    // and on uninstall alike.
    if ((*found)->edited) {
      out.Skipped.push_back({path, std::string(kPromptEditedReason)});
      return Error();
    }
    next =
        install ? replacePromptBlock(old, **found, promptBlockBytes(prompt, version)) : removePromptBlock(old, **found);
  }
  // There is no write when the text is unchanged, or when a missing file would be created empty.
  if (existed && next == old) return Error();
  if (!existed && next.empty()) return Error();

  if (!io.Backup || !io.Write) return Error("wire: the prompt step needs a backup session and a writer");
  // The backup is taken before any write or delete, and a failed backup stops the step.
  auto saved = io.Backup->Save(path);
  if (saved.err) return saved.err;
  struct stat st;
  // lstat does not follow a link, so this is true only for the link itself.
  bool isLink = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  // An empty result deletes the file, except a link, which is written empty so the link itself
  // stays.
  if (!next.empty() || isLink) {
    if (Error e = io.Write(path, next)) return e;
  } else if (Error e = RemoveIfExists(path)) {
    return Errorf("wire: remove %s: %w", path, e);
  }
  out.Written.push_back(path);
  return Error();
}

}  // namespace qiv::wire
