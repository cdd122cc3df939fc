// Test helpers for gh: a scripted Runner that checks each argument list and
// plays back a reply, and a fake gh executable (a shell script in a temp
// folder) for tests that run the real runner or the built binary.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/strfmt.h"
#include "base/text.h"
#include "support/testing.h"
#include "tracker/gh.h"

namespace qiv::tracker::testing {

// One expected gh call and what it answers.
struct Exchange {
  std::vector<std::string> args;
  GhOutput reply;
};

inline GhOutput Answer(std::string out) { return {std::move(out), "", Error()}; }
inline GhOutput Fail(std::string err, std::string why = "exit status 1") { return {"", std::move(err), Error(why)}; }

// The gh subcommands the tracker may ever run. Anything else (deleting,
// archiving, creating fields, labels or projects) must never be called.
inline bool AllowedCall(const std::vector<std::string>& args) {
  static const std::vector<std::pair<std::string, std::string>> allowed = {
      {"project", "view"},     {"project", "item-list"}, {"project", "field-list"}, {"project", "item-create"},
      {"project", "item-add"}, {"project", "item-edit"}, {"issue", "list"},         {"issue", "create"},
      {"issue", "close"},      {"issue", "view"},        {"issue", "reopen"},       {"issue", "edit"},
      {"repo", "view"},        {"label", "list"}};
  if (args.size() < 2) return false;
  for (const auto& [a, b] : allowed)
    if (args[0] == a && args[1] == b) return true;
  return false;
}

// Plays a fixed conversation: each call must carry exactly the next expected
// argument list. Every expected call must have been made by the end.
class ScriptedRunner : public Runner {
 public:
  explicit ScriptedRunner(std::vector<Exchange> script) : script_(std::move(script)) {}
  ~ScriptedRunner() override {
    EXPECT_EQ(next_, script_.size()) << "gh calls expected but not made, first: "
                                     << (next_ < script_.size() ? Join(script_[next_].args, " ") : "");
  }

  GhOutput Run(const Context&, const std::vector<std::string>& args) override {
    calls.push_back(args);
    EXPECT_TRUE(AllowedCall(args)) << "a gh call outside the allowed set: " << Join(args, " ");
    if (next_ >= script_.size()) {
      ADD_FAILURE() << "unexpected gh call: " << Join(args, " ");
      return {"", "", Error("unexpected call")};
    }
    const Exchange& e = script_[next_++];
    EXPECT_EQ(e.args, args) << "gh call #" << next_;
    return e.reply;
  }

  std::vector<std::vector<std::string>> calls;

 private:
  std::vector<Exchange> script_;
  size_t next_ = 0;
};

// PATH set for the test's lifetime, then restored.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    if (old) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (had_)
      ::setenv("PATH", old_.c_str(), 1);
    else
      ::unsetenv("PATH");
  }

 private:
  bool had_ = false;
  std::string old_;
};

// A fake gh in <root>/bin. By default it answers from recorded replies: each
// call's arguments, each in square brackets, are logged to <root>/log and
// matched against the replies given; a call without a reply fails with exit
// status 97.
class FakeGh {
 public:
  explicit FakeGh(std::string root) : root_(std::move(root)) {
    Script(Sprintf(R"SH(#!/bin/sh
key=""
for a in "$@"; do key="$key[$a]"; done
printf '%%s\n' "$key" >> '%s/log'
for d in '%s'/replies/*; do
  [ -d "$d" ] || continue
  if [ "$(cat "$d/args")" = "$key" ]; then
    cat "$d/out"; cat "$d/err" >&2; exit "$(cat "$d/code")"
  fi
done
printf 'fake gh: no reply for %%s\n' "$key" >&2
exit 97
)SH",
                   root_, root_));
  }

  // Replaces the program with another shell script.
  void Script(const std::string& text) { qiv::testing::WriteFile(BinDir() + "/gh", text, 0755); }

  void Reply(const std::vector<std::string>& args, const std::string& out, const std::string& err = "", int code = 0) {
    std::string dir = Sprintf("%s/replies/%03d", root_, replies_++);
    qiv::testing::WriteFile(dir + "/args", Key(args));
    qiv::testing::WriteFile(dir + "/out", out);
    qiv::testing::WriteFile(dir + "/err", err);
    qiv::testing::WriteFile(dir + "/code", std::to_string(code));
  }

  // The calls made so far, in order, each as its bracketed key.
  std::vector<std::string> Calls() const {
    auto log = qiv::ReadFile(root_ + "/log");
    std::vector<std::string> calls;
    if (!log.ok()) return calls;
    for (std::string_view l : Split(*log, "\n"))
      if (!l.empty()) calls.emplace_back(l);
    return calls;
  }

  static std::string Key(const std::vector<std::string>& args) {
    std::string k;
    for (const auto& a : args) k += "[" + a + "]";
    return k;
  }

  std::string BinDir() const { return root_ + "/bin"; }

 private:
  std::string root_;
  int replies_ = 0;
};

}  // namespace qiv::tracker::testing
