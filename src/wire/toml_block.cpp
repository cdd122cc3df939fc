/*
 * Keeps one fenced block in a TOML config file, opened by a `# >>> qiv` line and closed by a `#
 * <<< qiv` line, that holds a [tui] table with a status_line setting. A line scan marks which
 * lines start inside multi-line strings, and fences pairs openings with closings outside them;
 * fenceRange, stripTomlBlock and FindCodexStatusLine build on that pairing. tidyTomlBlock moves
 * lines another writer put inside the block out of it, and keeps the result only when sameToml
 * finds the meaning unchanged. CodexStatusStep tidies, strips every block and checks for a tui the
 * user defines. It then appends a fresh block or leaves the block removed, backing up before
 * writing and restoring when verification fails.
 */
#include "wire/toml_block.h"

#include "base/files.h"
#include "base/strfmt.h"
#include "wire/toml_check.h"
#include "wire/wire.h"

namespace qiv::wire {
namespace {

constexpr std::string_view kOpen = "# >>> qiv";
constexpr std::string_view kClose = "# <<< qiv";
constexpr std::string_view kUnclosed =
    "found a `# >>> qiv` fence with no `# <<< qiv` to close it — not guessing where the block ends, fix it by hand";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// `status_line`, optional blanks, then `=`.
bool setsStatusLine(std::string_view trimmed) {
  constexpr std::string_view key = "status_line";
  // Example: "status_line = [...]" matches, but "status_lines = 1" does not, since only spaces or
  // tabs may come between the key and '='.
  if (!startsWith(trimmed, key)) return false;
  std::string_view rest = trimmed.substr(key.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  return !rest.empty() && rest.front() == '=';
}

struct fence {
  size_t openLine, closeLine;  // line indexes
};

// For each line, whether it starts inside a multi-line string (between
// triple double or triple single quotes): a fence-like line there is the
// user's text, not our fence. Single-line strings and comments are skipped
// so that quotes in them open nothing.
std::vector<bool> startsInString(std::string_view src, const std::vector<line>& lines) {
  // The state carries over from line to line, so a string opened on one line marks the following
  // lines until its closing quotes.
  enum { outside, basic, literal } state = outside;
  std::vector<bool> in(lines.size(), false);
  for (size_t n = 0; n < lines.size(); n++) {
    // Recorded before the line is scanned: the flag tells where the line starts, not where it
    // ends.
    in[n] = state != outside;
    std::string_view l = src.substr(lines[n].begin, lines[n].end - lines[n].begin);
    for (size_t i = 0; i < l.size();) {
      std::string_view rest = l.substr(i);
      if (state == outside) {
        // Outside a string a '#' starts a comment, and nothing in the rest of the line can open a
        // string.
        if (l[i] == '#') break;
        if (startsWith(rest, "\"\"\"") || startsWith(rest, "'''")) {
          state = l[i] == '"' ? basic : literal;
          i += 3;
        } else if (l[i] == '"' || l[i] == '\'') {
          char q = l[i++];
          while (i < l.size() && l[i] != q && l[i] != '\n') i += (q == '"' && l[i] == '\\') ? 2 : 1;
          // Steps past the closing quote.
          i++;
        } else {
          i++;
        }
        continue;
      }
      char q = state == basic ? '"' : '\'';
      // Inside a multi-line double-quoted string a backslash skips the next byte, so an escaped
      // quote cannot start the closing three; single-quoted strings have no escapes.
      if (state == basic && l[i] == '\\') {
        i += 2;
      } else if (l[i] == q && startsWith(rest, std::string(3, q))) {
        // Up to two more quotes right before the closing three belong to the text.
        i += 3;
        // Example: '''a''''' closes after five quotes, the first two of them text, and the state
        // returns to outside.
        for (int extra = 0; extra < 2 && i < l.size() && l[i] == q; extra++) i++;
        state = outside;
      } else {
        i++;
      }
    }
  }
  return in;
}

// Every fence in order; an opening left unclosed is an error. Only lines
// outside multi-line strings count.
Result<std::vector<fence>> fences(std::string_view src, const std::vector<line>& lines) {
  std::vector<fence> out;
  bool open = false;
  size_t at = 0;
  const std::vector<bool> inString = startsInString(src, lines);
  for (size_t i = 0; i < lines.size(); i++) {
    // A fence-looking line inside a multi-line string is skipped entirely, neither opening nor
    // closing a fence.
    if (inString[i]) continue;
    std::string_view t = trim(src.substr(lines[i].begin, lines[i].end - lines[i].begin));
    if (!open) {
      // A prefix match after trimming, so the block's own `# >>> qiv statusline` line counts; a
      // second opening before a close is ignored.
      if (startsWith(t, kOpen)) {
        open = true;
        at = i;
      }
    } else if (startsWith(t, kClose)) {
      out.push_back({at, i});
      open = false;
    }
  }
  if (open) return Error(std::string(kUnclosed));
  return out;
}

}  // namespace

// The block that install appends. Its first line starts with the opening prefix and its last line
// with the closing one, and codexStatusLineSetting reads its status_line line back.
std::string codexStatusBlock() {
  return "# >>> qiv statusline — managed by qiv, remove it with `qiv uninstall`\n"
         "[tui]\n"
         "status_line = [\"model-with-reasoning\", \"current-dir\", \"git-branch\", \"context-used\", "
         "\"five-hour-limit\", \"weekly-limit\"]\n"
         "# <<< qiv statusline\n";
}

Result<std::optional<std::pair<size_t, size_t>>> fenceRange(std::string_view src) {
  auto lines = splitLines(src);
  auto fs = fences(src, lines);
  if (!fs.ok()) return fs.error();
  // Gives only the first fence's range, from the start of its opening line to past the end of its
  // closing line.
  if (fs->empty()) return std::optional<std::pair<size_t, size_t>>();
  const fence& f = fs->front();
  return std::optional<std::pair<size_t, size_t>>(std::pair{lines[f.openLine].begin, lines[f.closeLine].end});
}

Result<std::string> stripTomlBlock(std::string_view in) {
  std::string src(in);
  // Each pass removes the first remaining fence and rescans until none is left; an unclosed fence
  // found on any pass ends the loop with that error.
  while (true) {
    auto r = fenceRange(src);
    if (!r.ok()) return r.error();
    if (!*r) return src;
    auto [b, e] = **r;
    if (b > 0 && src[b - 1] == '\n') {
      // The line end before the fence, CRLF or LF: cutting only the LF of a
      // CRLF would leave a lone CR, which TOML refuses.
      size_t sep = b >= 2 && src[b - 2] == '\r' ? 2 : 1;
      size_t before = b - sep;
      bool lineBeforeEmpty = before == 0 || src[before - 1] == '\n';
      // Example: install appended "\n" and then the block to "x = 1\n", giving "x = 1\n\n# >>>
      // ...". The line before the fence is empty, so its line end is cut as well and "x = 1\n"
      // comes back. When text follows and the line before is not empty, that line end stays with
      // it.
      if (e == src.size() || lineBeforeEmpty) b -= sep;
    }
    src.erase(b, e - b);
  }
}

// Returns the key parts of a [table] or [[array]] header line, or nothing when the line is no
// header or a quote is left open. Example: [ tui . "a.b" ] # x gives {"tui", "a.b"}.
std::optional<std::vector<std::string>> tableKey(std::string_view raw) {
  // Drop a comment outside quotes.
  std::string_view l = raw;
  {
    char quote = 0;
    for (size_t i = 0; i < l.size(); i++) {
      char c = l[i];
      // In a double-quoted key a backslash skips the next byte, so an escaped quote does not end
      // the key; a '#' inside quotes is no comment.
      if (quote == '"' && c == '\\') {
        i++;
        continue;
      }
      if (quote) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'')
        quote = c;
      else if (c == '#') {
        l = l.substr(0, i);
        break;
      }
    }
  }
  l = trim(l);
  if (l.size() < 2 || l.front() != '[' || l.back() != ']') return std::nullopt;
  l = l.substr(1, l.size() - 2);
  // A second pair of brackets makes [[x]] give the same parts as [x].
  if (l.size() >= 2 && l.front() == '[' && l.back() == ']') l = l.substr(1, l.size() - 2);
  std::vector<std::string> parts(1);
  char quote = 0;
  for (size_t i = 0; i < l.size(); i++) {
    char c = l[i];
    if (quote) {
      if (quote == '"' && c == '\\' && i + 1 < l.size()) {
        parts.back() += l[++i];
      } else if (c == quote) {
        quote = 0;
      } else {
        parts.back() += c;
      }
      continue;
    }
    // Quoted text keeps its dots and blanks; unquoted blanks are dropped, and each unquoted dot
    // starts a new part.
    if (c == '"' || c == '\'')
      quote = c;
    else if (c == '.')
      parts.emplace_back();
    else if (c != ' ' && c != '\t')
      parts.back() += c;
  }
  if (quote) return std::nullopt;
  return parts;
}

// Returns why a [tui] block must not be appended, or an empty string when nothing stands in the
// way. Both callers here pass text with qiv's fences already stripped, so anything found belongs
// to the user.
std::string foreignTui(std::string_view src) {
  auto lines = splitLines(src);
  const std::vector<bool> inString = startsInString(src, lines);
  for (size_t i = 0; i < lines.size(); i++) {
    if (inString[i]) continue;  // the user's text; the parser below sees real tables
    std::string_view l = src.substr(lines[i].begin, lines[i].end - lines[i].begin);
    auto key = tableKey(l);
    // Only a bare [tui] header counts here; a header such as [tui.x] has two parts and is left to
    // the parser.
    if (key && key->size() == 1 && (*key)[0] == "tui")
      return "the user already declares a [tui] table; appending a second [tui] table would break the TOML";
    // A status_line set under any table counts here, not only one under [tui].
    if (setsStatusLine(trim(l))) return "status_line is already set by the user, keeping the user's configuration";
  }
  // Dotted keys (tui.theme = "x"), an inline table (tui = { ... }), quoted
  // or sub-table forms: only a real parser sees them all.
  auto root = tomlRootKey(src, "tui");
  // A file the parser refuses also blocks the append, and the reason carries the parser's message.
  if (!root.ok())
    return Sprintf(
        "config.toml is not valid TOML (%s), so qiv's status-line block was not added — fix the file and "
        "run install again",
        root.error().message());
  if (root->present)
    return "the user already defines tui (as dotted keys, an inline table or a sub-table); appending a [tui] table "
           "would break the TOML";
  return "";
}

// The block counts as ours when some fence sets status_line under a [tui] header inside it.
// Otherwise the user's kind is chosen when foreignTui finds a reason in the text with every fence
// removed, and that reason is kept in why.
Result<CodexStatusLine> FindCodexStatusLine(std::string_view src) {
  auto lines = splitLines(src);
  auto fs = fences(src, lines);
  if (!fs.ok()) return fs.error();
  CodexStatusLine out;
  for (const fence& f : *fs) {
    bool inTui = false;
    // inTui starts false in each fence, so a [tui] header in one fence does not carry into the
    // next.
    for (size_t i = f.openLine + 1; i < f.closeLine; i++) {
      std::string_view l = src.substr(lines[i].begin, lines[i].end - lines[i].begin);
      if (auto key = tableKey(l)) {
        inTui = key->size() == 1 && (*key)[0] == "tui";
        continue;
      }
      if (inTui && setsStatusLine(trim(l))) out.kind = CodexStatusLine::kOurs;
    }
  }
  if (out.kind == CodexStatusLine::kOurs) return out;
  auto stripped = stripTomlBlock(src);
  if (!stripped.ok()) return stripped.error();
  out.why = foreignTui(*stripped);
  if (!out.why.empty()) out.kind = CodexStatusLine::kUsers;
  return out;
}

std::string codexStatusLineSetting() {
  std::string block = codexStatusBlock();
  size_t at = block.find("status_line");
  // The status_line line of codexStatusBlock, from the key up to its line feed, which is left out.
  return block.substr(at, block.find('\n', at) - at);
}

// Moves lines that are not qiv's out of each fence: lines before the block's [tui] go before the
// opening line, lines after it go after the closing line, and the [tui] header with a status_line
// directly after it stay inside. Whenever the move is not allowed, refusal is set and text stays
// the input; changed is set only when some fence held other lines.
TidyResult tidyTomlBlock(std::string_view src) {
  TidyResult res;
  res.text = std::string(src);
  auto lines = splitLines(src);
  auto fs = fences(src, lines);
  if (!fs.ok()) {
    // An unclosed fence comes back as a refusal, with the text unchanged.
    res.refusal = fs.error().message();
    return res;
  }
  auto text = [&](size_t i) { return src.substr(lines[i].begin, lines[i].end - lines[i].begin); };
  std::string out;
  size_t done = 0;  // bytes of src already copied
  bool moved = false;
  for (const fence& f : *fs) {
    // closeLine stands for not found: with no [tui] line, every inner line goes to front.
    size_t tui = f.closeLine, status = f.closeLine;
    for (size_t i = f.openLine + 1; i < f.closeLine; i++) {
      // Only a line that trims to exactly [tui] marks our table, and status_line counts as ours
      // only on the very next line.
      if (trim(text(i)) == "[tui]") {
        tui = i;
        if (i + 1 < f.closeLine && setsStatusLine(trim(text(i + 1)))) status = i + 1;
        break;
      }
    }
    std::string front, ours, behind;
    bool seenHeader = false;
    for (size_t i = f.openLine + 1; i < f.closeLine; i++) {
      std::string_view l = text(i);
      if (i == tui || i == status) {
        ours += l;
        continue;
      }
      if (i < tui) {
        front += l;
        continue;
      }
      std::string_view t = trim(l);
      if (tableKey(l)) seenHeader = true;
      // A setting after our [tui] and before any other header belongs to that table, so moving it
      // would change its table; blank and comment lines there may move.
      if (!seenHeader && !t.empty() && t.front() != '#') {
        res.refusal = Sprintf(
            "config.toml has settings inside qiv's [tui] block (line %d) — left as it is; move them out of the block "
            "by hand",
            static_cast<int64_t>(i) + 1);
        return res;
      }
      behind += l;
    }
    // A fence holding only its own lines is left in place, and the bytes around it are copied
    // later.
    if (front.empty() && behind.empty()) continue;
    moved = true;
    out += src.substr(done, lines[f.openLine].begin - done);
    out += front;
    out += text(f.openLine);
    out += ours;
    std::string_view closing = text(f.closeLine);
    out += closing;
    // The closing line lacks a line feed only at the end of the file; one is added so the moved
    // lines start on their own line.
    if (!behind.empty() && (closing.empty() || closing.back() != '\n')) out += '\n';
    out += behind;
    done = lines[f.closeLine].end;
  }
  if (!moved) return res;
  out += src.substr(done);
  // The rewrite is kept only when sameToml parses both texts and finds them equal; a parse failure
  // or any difference becomes a refusal.
  auto same = sameToml(src, out);
  if (!same.ok()) {
    res.refusal = Sprintf("config.toml is not valid TOML (%s) — qiv's block was left as it is", same.error().message());
    return res;
  }
  if (!*same) {
    res.refusal = "moving the lines Codex wrote out of qiv's block would change what config.toml means — left as it is";
    return res;
  }
  res.text = std::move(out);
  res.changed = true;
  return res;
}

namespace {}  // namespace

Error CodexStatusStep(const BlockIO& io, const home::Surface& s, bool install, BlockOutcome& out) {
  // Only surfaces of this kind that have a status-line path take part.
  if (s.Kind != SurfaceKind::kCodex) return Error();
  const std::string& path = s.Statusline;
  if (path.empty()) return Error();
  auto file = readFile(path);
  if (!file.ok()) return file.error();
  // Uninstall with no file is already done; install goes on even when the file is missing.
  if (!install && !file->exists) return Error();
  const std::string& old = file->data;

  // Checked before tidying because tidyTomlBlock turns an unclosed fence into a refusal, while
  // here it is an error naming the file.
  if (auto fr = fenceRange(old); !fr.ok()) return Errorf("wire: %s: %w", path, fr.error());
  TidyResult tidy = tidyTomlBlock(old);
  if (!tidy.refusal.empty()) {
    out.Skipped.push_back({path, tidy.refusal});
    return Error();
  }
  // Every fence is stripped, so install always appends one fresh block at the end and uninstall
  // leaves none.
  auto stripped = stripTomlBlock(tidy.text);
  if (!stripped.ok()) return Errorf("wire: %s: %w", path, stripped.error());

  std::string next;
  if (install) {
    // A tui that the user defines outside the blocks stops the install with a skip reason, so no
    // second [tui] is written.
    std::string why = foreignTui(*stripped);
    if (!why.empty()) {
      out.Skipped.push_back({path, why});
      return Error();
    }
    next = *stripped;
    // One line feed separates the existing text from the block, and stripTomlBlock removes it
    // again.
    if (!next.empty()) next += '\n';
    next += codexStatusBlock();
    // The full new text must parse before it is written; otherwise the file is left alone and the
    // reason recorded.
    if (Error e = checkToml(next)) {
      out.Skipped.push_back(
          {path,
           Sprintf("adding qiv's status-line block would leave config.toml unreadable (%s), so it was not written",
                   e.message())});
      return Error();
    }
  } else {
    next = *stripped;
    // Removal is held back only when it would turn a file that parses into one that does not; a
    // file that is already invalid is still stripped.
    if (Error e = checkToml(next); e && !checkToml(old)) {
      out.Skipped.push_back(
          {path,
           Sprintf("removing qiv's status-line block would leave config.toml unreadable (%s), so it was left in place",
                   e.message())});
      return Error();
    }
  }
  // No backup or write takes place when the text would stay byte for byte the same.
  if (file->exists && next == old) return Error();

  if (!io.Backup || !io.Write) return Error("wire: the Codex status-line step needs a backup session and a writer");
  auto saved = io.Backup->Save(path);
  if (saved.err) return saved.err;
  if (Error e = io.Write(path, next)) return e;
  // After an install the host's own check can run; if it fails, the file is restored from the
  // backup just saved and the step reports a skip instead of an error.
  if (install && io.Verify) {
    if (Error v = io.Verify(s.Name, path)) {
      if (Error r = backup::Restore(path, saved, io.Write)) return Errorf("wire: %w", r);
      out.Skipped.push_back(
          {path, "could not verify config.toml after writing, so it was REVERTED from the backup: " + v.message()});
      return Error();
    }
  }
  out.Written.push_back(path);
  return Error();
}

// Runs only the tidy move on an existing config file, with the same unclosed-fence error and a
// backup before writing; nothing is written when tidying changed nothing.
Error TidyCodexConfig(const BlockIO& io, const std::string& path, BlockOutcome& out) {
  auto file = readFile(path);
  if (!file.ok()) return file.error();
  if (!file->exists) return Error();
  if (auto fr = fenceRange(file->data); !fr.ok()) return Errorf("wire: %s: %w", path, fr.error());
  TidyResult tidy = tidyTomlBlock(file->data);
  if (!tidy.refusal.empty()) {
    out.Skipped.push_back({path, tidy.refusal});
    return Error();
  }
  if (!tidy.changed) return Error();
  if (!io.Backup || !io.Write) return Error("wire: tidying config.toml needs a backup session and a writer");
  auto saved = io.Backup->Save(path);
  if (saved.err) return saved.err;
  if (Error e = io.Write(path, tidy.text)) return e;
  out.Written.push_back(path);
  return Error();
}

}  // namespace qiv::wire
