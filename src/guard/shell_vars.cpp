// Following shell variables through one command line: assignments, declarers
// and for loops record what a variable can hold; expansion gives every text a
// word can stand for, within fixed bounds.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "guard/shell.h"

namespace qiv::guard {

namespace {

// One part of a word: literal text, or a variable with its possible texts.
struct piece {
  std::string_view lit;
  const std::vector<std::string>* texts = nullptr;
};

}  // namespace

namespace {

// ${name:-word} and its kin written as the value they stand for: a variable
// set on this line as itself, otherwise the default word (the alternative
// of ${name:+word}). Other braced forms stay as written.
std::string withDefaults(std::string_view word, const varTable& vars) {
  std::string out;
  size_t pos = 0;  // everything before pos is already in out
  size_t p = word.find("${");
  while (p != std::string_view::npos) {
    size_t n = p + 2;
    while (n < word.size() && (std::isalnum(static_cast<unsigned char>(word[n])) || word[n] == '_')) ++n;
    size_t opLen = 0;
    if (n > p + 2 && n < word.size()) {
      if (word[n] == ':' && n + 1 < word.size() && std::strchr("-=+?", word[n + 1]) != nullptr)
        opLen = 2;
      else if (std::strchr("-=+?", word[n]) != nullptr)
        opLen = 1;
    }
    if (opLen == 0) {
      p = word.find("${", p + 2);
      continue;
    }
    size_t close = word.find('}', n + opLen);
    if (close == std::string_view::npos) break;  // no brace closes this or any later one
    std::string_view name = word.substr(p + 2, n - p - 2);
    std::string_view alt = word.substr(n + opLen, close - n - opLen);
    char op = word[n + opLen - 1];
    out.append(word.substr(pos, p - pos));
    bool set = vars.vars.find(name) != vars.vars.end();
    if (op == '+')
      out.append(alt);
    else if (set)
      out.append("${").append(name).append("}");
    else if (op != '?')
      out.append(alt);
    pos = close + 1;
    p = word.find("${", pos);
  }
  if (pos == 0) return std::string(word);
  out.append(word.substr(pos));
  return out;
}

}  // namespace

bool expandVars(std::string_view word, varTable& vars, std::vector<std::string>& out) {
  std::string mended;
  if (word.find("${") != std::string_view::npos) {
    mended = withDefaults(word, vars);
    word = mended;
  }
  out.clear();
  if (vars.vars.empty() || word.find('$') == std::string_view::npos) {
    out.emplace_back(word);
    return true;
  }
  std::vector<piece> pieces;
  size_t pos = 0;
  while (std::optional<varRef> ref = findVarRef(word, pos)) {
    auto it = vars.vars.find(ref->name);
    if (it == vars.vars.end()) {
      // Not set on this line: the reference stays as written.
      pieces.push_back({word.substr(pos, ref->pos + ref->len - pos)});
    } else {
      if (it->second.unknown) return false;
      if (ref->pos > pos) pieces.push_back({word.substr(pos, ref->pos - pos)});
      pieces.push_back({{}, &it->second.texts});
    }
    pos = ref->pos + ref->len;
  }
  if (pos < word.size()) pieces.push_back({word.substr(pos)});

  // Count the results and the longest one before building any.
  size_t count = 1;
  size_t longest = 0;
  for (const piece& p : pieces) {
    if (p.texts == nullptr) {
      longest += p.lit.size();
      continue;
    }
    if (p.texts->empty()) return true;  // a variable that holds no text at all
    count *= p.texts->size();
    if (count > kMaxVarTexts) return false;
    size_t most = 0;
    for (const std::string& t : *p.texts) most = std::max(most, t.size());
    longest += most;
    if (longest > kMaxVarTextBytes) return false;
  }
  if (longest > kMaxVarTextBytes) return false;
  size_t cost = count * (longest + 1);
  if (cost > kVarWorkBudget - vars.spent) return false;
  vars.spent += cost;

  // Every combination in order, the leftmost variable changing slowest.
  std::vector<size_t> pick(pieces.size(), 0);
  out.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    std::string text;
    text.reserve(longest);
    for (size_t j = 0; j < pieces.size(); ++j) {
      if (pieces[j].texts == nullptr) {
        text += pieces[j].lit;
      } else {
        text += (*pieces[j].texts)[pick[j]];
      }
    }
    out.push_back(std::move(text));
    for (size_t j = pieces.size(); j-- > 0;) {
      if (pieces[j].texts == nullptr) continue;
      if (++pick[j] < pieces[j].texts->size()) break;
      pick[j] = 0;
    }
  }
  return true;
}

namespace {

void record(varTable& vars, std::string_view name, varValue v) {
  auto it = vars.vars.find(name);
  if (it == vars.vars.end()) {
    vars.vars.emplace(std::string(name), std::move(v));
  } else {
    it->second = std::move(v);
  }
}

}  // namespace

void recordVars(const segment& s, varTable& vars) {
  size_t n = s.toks.size();
  size_t idx = std::min(s.idx, n);
  size_t from = 0, to = idx;
  if (idx < n && inTable(declarers, s.cmd)) {
    from = idx + 1;
    to = n;
  }
  std::vector<std::string> texts;
  for (size_t i = from; i < to; ++i) {
    auto a = matchAssignment(s.toks[i]);
    if (!a) continue;
    varValue v;
    if (expandVars(a->second, vars, texts)) {
      v.texts = std::move(texts);
    } else {
      v.unknown = true;
    }
    record(vars, a->first, std::move(v));
  }

  if ((s.cmd == "for" || s.cmd == "select") && idx + 2 < n && s.toks[idx + 2] == "in") {
    varValue v;
    for (size_t i = idx + 3; i < n && !v.unknown; ++i) {
      if (!expandVars(s.toks[i], vars, texts) || v.texts.size() + texts.size() > kMaxVarTexts) {
        v.unknown = true;
        v.texts.clear();
        break;
      }
      for (std::string& t : texts) v.texts.push_back(std::move(t));
    }
    record(vars, s.toks[idx + 1], std::move(v));
  }
}

}  // namespace qiv::guard
