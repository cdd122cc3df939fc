#include "statusline/statusline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "base/json.h"
#include "base/strfmt.h"
#include "base/text.h"

namespace qiv::statusline {

namespace {
// Defined further down, beside the code they belong to.
std::string StripColour(std::string_view s);
}  // namespace
namespace {

// Icons of the Nerd Font set, as UTF-8.
constexpr std::string_view kIconCtxLow = "\xF3\xB0\xB3\xBF";   // U+F0CFF, below 50 %
constexpr std::string_view kIconCtxMid = "\xF3\xB0\xB3\xBE";   // U+F0CFE, 50 to 79 %
constexpr std::string_view kIconCtxHigh = "\xF3\xB0\xB3\xBD";  // U+F0CFD, 80 % and up
constexpr std::string_view kIcon5h = "\xF3\xB1\x91\x82";       // U+F1442
constexpr std::string_view kIcon7d = "\xF3\xB0\x83\xAE";       // U+F00EE
constexpr std::string_view kIconModel = "\xF3\xB0\xA7\x91";    // U+F09D1
constexpr std::string_view kIconAccount = "\xF3\xB0\x80\x84";  // U+F0004
constexpr std::string_view kDirtyMark = "\xE2\x9C\x8E";        // U+270E
constexpr std::string_view kCreditsMark = "\xF0\x9F\xAA\x99";  // U+1FA99

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kSep = "\x1b[38;5;244m  \x1b[0m";

// Lookups treat a member of the wrong type as absent.
std::string text(const Json& obj, std::string_view key) { return MemberString(obj, key); }
const Json& object(const Json& obj, std::string_view key) {
  static const Json* empty = new Json(Json::object());
  const Json* m = MemberObject(obj, key);
  return m ? *m : *empty;
}

// A JSON number, or a text that reads as one once trimmed; never an
// infinity or NaN.
bool num(const Json* v, double& out) {
  if (!v) return false;
  if (v->is_number()) {
    out = v->get<double>();
    return std::isfinite(out);
  }
  if (!v->is_string()) return false;
  std::string s(TrimSpace(v->get_ref<const std::string&>()));
  if (s.empty()) return false;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(d)) return false;
  out = d;
  return true;
}

// Present and not false, 0, "" or null.
bool truthy(const Json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  return true;
}

// Half away from zero. Written out rather than taken from libm's round(): that
// one call was the only reason the executable loaded libm at every start.
double roundHalfAway(double d) {
  if (!(std::fabs(d) < 4503599627370496.0)) return d;       // 2^52 and beyond are whole already (NaN stays NaN)
  double t = static_cast<double>(static_cast<int64_t>(d));  // toward zero; d - t is exact here
  double frac = d - t;
  if (frac >= 0.5)
    t += 1;
  else if (frac <= -0.5)
    t -= 1;
  return t;
}

// Rounded half away from zero, as a whole number.
std::string rounded(double d) {
  double r = roundHalfAway(d);
  if (r == 0) return "0";
  if (std::fabs(r) < 9.0e18) return std::to_string(static_cast<int64_t>(r));
  return Sprintf("%.0f", r);
}

std::string colour(int n) { return "\x1b[38;5;" + std::to_string(n) + "m"; }

struct Payload {
  Json root = Json::object();
  Error err;
};

Payload decode(std::string_view data) {
  Payload p;
  if (TrimSpace(data).empty()) return p;
  auto parsed = ParseJson(data);
  if (!parsed.ok()) {
    p.err = Errorf("statusline: cannot read session JSON: %w", parsed.error());
    return p;
  }
  if (parsed->is_object()) p.root = std::move(*parsed);
  return p;
}

std::string headerLine(const Json& p, const Options& opts) {
  std::string rawDir = text(p, "cwd");
  if (Clean(rawDir).empty()) rawDir = text(object(p, "workspace"), "current_dir");
  std::string dir = Clean(rawDir);
  bool known = !dir.empty();
  if (!known) dir = "?";

  std::string line = colour(216) + "\x1b[1m " + ShortenDir(dir, opts.Home) + std::string(kReset);
  if (opts.Git && known) {
    GitInfo g = opts.Git(rawDir);
    std::string branch = Clean(g.Branch);
    if (!branch.empty()) {
      line += kSep;
      if (g.Dirty)
        line += colour(221) + " " + branch + " " + std::string(kDirtyMark) + std::string(kReset);
      else
        line += colour(115) + " " + branch + std::string(kReset);
    }
  }
  std::string model = Clean(text(object(p, "model"), "display_name"));
  if (model.empty()) model = "?";
  line += std::string(kSep) + colour(75) + "\x1b[2m" + std::string(kIconModel) + " " + model + std::string(kReset);
  if (opts.Account) {
    std::string name = Clean(opts.Account());
    if (!name.empty())
      line += std::string(kSep) + colour(183) + std::string(kIconAccount) + " " + name + std::string(kReset);
  }
  return line;
}

void ctxSegment(const Json& p, std::vector<std::string>& segs) {
  double used;
  if (!num(Member(object(p, "context_window"), "used_percentage"), used)) return;
  double u = roundHalfAway(used);
  int c = 221;
  std::string_view icon = kIconCtxMid;
  if (u < 50)
    c = 114, icon = kIconCtxLow;
  else if (u >= 80)
    c = 203, icon = kIconCtxHigh;
  segs.push_back(colour(c) + std::string(icon) + " ctx " + rounded(used) + "%" + std::string(kReset));
}

std::string limitSegment(std::string_view icon, std::string_view label, double used, const int64_t* reset,
                         int64_t now) {
  std::string s = colour(183) + "\x1b[2m" + std::string(icon) + " " + std::string(label) + " " + rounded(used) + "%" +
                  std::string(kReset);
  if (reset) s += colour(244) + "\x1b[2m (" + RelativeTime(*reset, now) + ")" + std::string(kReset);
  return s;
}

void rateLimitSegment(const Json& limits, std::string_view key, std::string_view icon, std::string_view label,
                      int64_t now, std::vector<std::string>& segs) {
  const Json& w = object(limits, key);
  double used, at;
  if (!num(Member(w, "used_percentage"), used)) return;
  int64_t reset = 0;
  bool hasReset = num(Member(w, "resets_at"), at) && std::fabs(at) < 9.0e18;
  if (hasReset) reset = static_cast<int64_t>(at);
  segs.push_back(limitSegment(icon, label, used, hasReset ? &reset : nullptr, now));
}

void quotaSegment(const Json& quota, std::string_view key, std::string_view icon, std::string_view label,
                  const Options& opts, std::vector<std::string>& segs) {
  const Json* w = MemberObject(quota, key);
  if (!w || truthy(Member(*w, "disabled"))) return;
  double f;
  if (!num(Member(*w, "remaining_fraction"), f)) return;
  int64_t now = UnixSeconds(opts.Now);
  int64_t reset = 0;
  bool hasReset = false;
  std::string at = text(*w, "reset_time");
  double in;
  if (!at.empty()) {
    auto t = ParseRFC3339(at);
    if (t.ok()) reset = UnixSeconds(*t), hasReset = true;
  } else if (num(Member(*w, "reset_in_seconds"), in) && std::fabs(in) < 9.0e18) {
    reset = now + static_cast<int64_t>(in);
    hasReset = true;
  }
  segs.push_back(limitSegment(icon, label, (1 - f) * 100, hasReset ? &reset : nullptr, now));
}

bool usesThirdPartyQuota(const Json& p, const Json& quota) {
  const Json* third = Member(quota, "3p-5h");
  if (!truthy(third)) return false;
  std::string id = ToLowerASCII(Clean(text(object(p, "model"), "id")));
  if (Contains(id, "claude") || Contains(id, "gpt")) return true;
  return !truthy(third->is_object() ? Member(*third, "disabled") : nullptr);
}

// A credits amount as shown: numbers in plain decimal, texts as they are.
bool amountText(const Json& v, std::string& out) {
  if (v.is_number()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return false;
    out = FormatNumber(d);
    return true;
  }
  if (v.is_string()) {
    out = v.get<std::string>();
    return true;
  }
  return false;
}

void creditsSegment(const Json& p, std::vector<std::string>& segs) {
  const Json* c = Member(p, "credits");
  if (!c) return;
  std::string shown;
  if (c->is_number() || c->is_string()) {
    if (!amountText(*c, shown)) return;
  } else if (c->is_object()) {
    const Json* m = Member(*c, "credit_amount");
    if (!m) m = Member(*c, "amount");
    if (m) {
      if (!amountText(*m, shown)) return;
    } else {
      shown = WriteJson(*c);  // members in ascending order of their names
    }
  } else if (c->is_array()) {
    double sum = 0;
    for (const auto& e : *c) {
      if (!e.is_object()) continue;
      double v;
      if (num(Member(e, "credit_amount"), v) || num(Member(e, "amount"), v)) sum += v;
    }
    if (!std::isfinite(sum)) return;
    shown = FormatNumber(sum);
  } else {
    return;
  }
  segs.push_back(colour(221) + "\x1b[2m" + std::string(kCreditsMark) + " " + Clean(shown) + std::string(kReset));
}

Built assemble(const Payload& p, const Options& opts, const std::vector<std::string>& segs) {
  Built b;
  b.text = headerLine(p.root, opts) + "\n";
  for (size_t i = 0; i < segs.size(); i++) {
    if (i) b.text += kSep;
    b.text += segs[i];
  }
  b.text += "\n";
  // Every field's text went through Clean, so each escape left is one of
  // our own colour sequences.
  if (!opts.Colour) b.text = StripColour(b.text);
  b.err = p.err;
  return b;
}

// s without its colour and style sequences (ESC [ ... m).
std::string StripColour(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) j++;
      if (j < s.size() && s[j] == 'm') {
        i = j;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

bool NoColour(const char* value) { return value && *value; }

Built Claude(std::string_view payload, const Options& opts) {
  Payload p = decode(payload);
  std::vector<std::string> segs;
  ctxSegment(p.root, segs);
  const Json& limits = object(p.root, "rate_limits");
  int64_t now = UnixSeconds(opts.Now);
  rateLimitSegment(limits, "five_hour", kIcon5h, "5h", now, segs);
  rateLimitSegment(limits, "seven_day", kIcon7d, "7d", now, segs);
  return assemble(p, opts, segs);
}

Built Antigravity(std::string_view payload, const Options& opts) {
  Payload p = decode(payload);
  std::vector<std::string> segs;
  ctxSegment(p.root, segs);
  const Json& quota = object(p.root, "quota");
  bool third = usesThirdPartyQuota(p.root, quota);
  quotaSegment(quota, third ? "3p-5h" : "gemini-5h", kIcon5h, "5h", opts, segs);
  quotaSegment(quota, third ? "3p-weekly" : "gemini-weekly", kIcon7d, "7d", opts, segs);
  creditsSegment(p.root, segs);
  return assemble(p, opts, segs);
}

namespace {

// Config whose value git may start as a program while it reads the status:
// a clean filter (or a long-running filter process) runs on every file whose
// stat no longer matches the index, and a partial clone fetches objects it
// lacks through whatever transport, helper or upload-pack its remote names.
constexpr std::string_view kRiskyConfig =
    "^filter\\..*\\.(clean|process)$|^extensions\\.partialclone$|^remote\\..*\\.promisor$";
// More filter drivers than this and the tree is not examined at all.
constexpr size_t kMaxFilters = 64;

// git as the status line runs it in a folder that may be a stranger's
// repository: no pager, no optional lock (so no index write and no hook on
// one), no fsmonitor program, no hooks.
RunSpec gitSpec(const std::string& dir, std::vector<std::string> args) {
  RunSpec spec;
  spec.timeout = Duration::Seconds(2);
  spec.maxOutput = 1 << 20;
  spec.argv = {"git",
               "--no-pager",
               "-C",
               dir,
               "--no-optional-locks",
               "-c",
               "core.fsmonitor=false",
               "-c",
               "core.hooksPath=/dev/null"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // Newer gits also refuse every lazy fetch by this switch.
  spec.env = {"GIT_NO_LAZY_FETCH=1"};
  return spec;
}

}  // namespace

GitInfo GitWith(const ProcessRunner& run, const std::string& dir) {
  GitInfo info;
  // First the config that could start a program, from every scope: a
  // filter's name is given by the repository's own .gitattributes, which no
  // option switches off, so each configured filter is emptied by name.
  RunResult risky = run(gitSpec(dir, {"config", "-z", "--name-only", "--get-regexp", std::string(kRiskyConfig)}));
  if (!risky.started || risky.timedOut || risky.signal != 0 || (risky.exitCode != 0 && risky.exitCode != 1) ||
      risky.out.size() >= (1u << 20))
    return info;
  std::vector<std::string> filters;
  bool partialClone = false;
  for (std::string_view name : Split(risky.out, std::string_view("\0", 1))) {
    if (name.empty()) continue;
    if (!HasPrefix(name, "filter.")) {
      partialClone = true;
      continue;
    }
    std::string driver(name.substr(7, name.rfind('.') - 7));
    if (std::find(filters.begin(), filters.end(), driver) == filters.end()) filters.push_back(driver);
  }

  if (partialClone || filters.size() > kMaxFilters) {
    // A partial clone may fetch during a status, and that many filters is
    // not a repository to examine: the branch only, which reads no file.
    RunResult head = run(gitSpec(dir, {"rev-parse", "--abbrev-ref", "HEAD"}));
    if (head.ok()) info.Branch = Clean(TrimSpace(head.out));
    return info;
  }

  // One run gives the branch and the changes. No renames (that would read
  // blobs), no submodules (each has a config of its own).
  RunSpec spec = gitSpec(
      dir, {"status", "--porcelain=v2", "--branch", "--no-ahead-behind", "--no-renames", "--ignore-submodules=all"});
  // Set through the environment rather than -c, where a driver name holding
  // "=" would be cut.
  int n = 0;
  for (const std::string& f : filters) {
    for (const char* key : {"clean", "smudge", "process", "required"}) {
      spec.env.push_back(Sprintf("GIT_CONFIG_KEY_%d=filter.%s.%s", n, f, key));
      spec.env.push_back(Sprintf("GIT_CONFIG_VALUE_%d=%s", n, std::string_view(key) == "required" ? "false" : ""));
      n++;
    }
  }
  if (n > 0) spec.env.push_back(Sprintf("GIT_CONFIG_COUNT=%d", n));
  RunResult status = run(spec);
  if (!status.ok()) return info;

  std::string branch;
  bool unborn = false, dirty = false;
  for (std::string_view line : Split(status.out, "\n")) {
    if (line.empty()) continue;
    if (HasPrefix(line, "# branch.oid "))
      unborn = line.substr(13) == "(initial)";
    else if (HasPrefix(line, "# branch.head "))
      branch = std::string(line.substr(14));
    else if (!HasPrefix(line, "# "))
      dirty = true;
  }
  // As rev-parse --abbrev-ref HEAD tells it: "HEAD" when detached, nothing
  // on a branch without a commit yet.
  if (unborn) return info;
  if (branch == "(detached)") branch = "HEAD";
  info.Branch = Clean(TrimSpace(branch));
  if (!info.Branch.empty()) info.Dirty = dirty;
  return info;
}

GitInfo RealGit(const std::string& dir) { return GitWith(RunProcess, dir); }

std::string ShortenDir(std::string_view dirIn, std::string_view home) {
  std::string dir(dirIn);
  if (!home.empty()) {
    if (dir == home)
      dir = "~";
    else if (HasPrefix(dir, std::string(home) + "/"))
      dir = "~" + dir.substr(home.size());
  }
  auto parts = Split(dir, "/");
  size_t n = parts.size();
  if (n > 3) {
    if (HasPrefix(dir, "~")) return "~/" + std::string(parts[n - 2]) + "/" + std::string(parts[n - 1]);
    return std::string(parts[n - 3]) + "/" + std::string(parts[n - 2]) + "/" + std::string(parts[n - 1]);
  }
  if (n >= 2) return std::string(parts[n - 2]) + "/" + std::string(parts[n - 1]);
  return dir;
}

std::string RelativeTime(int64_t t, int64_t now) {
  int64_t d = t - now;
  if (d <= 0) return "now";
  int64_t days = d / 86400, hours = (d % 86400) / 3600, minutes = (d % 3600) / 60;
  if (days > 0) return hours ? Sprintf("%dd%dh", days, hours) : Sprintf("%dd", days);
  if (hours > 0) return minutes ? Sprintf("%dh%dm", hours, minutes) : Sprintf("%dh", hours);
  return Sprintf("%dm", minutes);
}

std::string FormatNumber(double d) { return FormatFloatFixed(d); }

std::string Clean(std::string_view s) { return StripControl(s); }

}  // namespace qiv::statusline
