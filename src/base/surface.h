// The hosts the program equips, as one closed set: every table keyed by a
// surface is a switch over this enum, so adding a host is a change the
// compiler walks through, not a string to hunt for.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace qiv {

enum class SurfaceKind { kClaude, kCodex, kAntigravity };

// In the order the program walks them.
inline constexpr std::array<SurfaceKind, 3> kSurfaceKinds = {SurfaceKind::kClaude, SurfaceKind::kCodex,
                                                             SurfaceKind::kAntigravity};

// The name used on hook and status-line command lines: "claude", "codex", "antigravity".
constexpr std::string_view SurfaceName(SurfaceKind k) {
  switch (k) {
    case SurfaceKind::kClaude: return "claude";
    case SurfaceKind::kCodex: return "codex";
    case SurfaceKind::kAntigravity: return "antigravity";
  }
  return "";
}

// The surface a command-line word names, exactly; nullopt for any other word.
constexpr std::optional<SurfaceKind> ParseSurface(std::string_view name) {
  for (SurfaceKind k : kSurfaceKinds)
    if (SurfaceName(k) == name) return k;
  return std::nullopt;
}

}  // namespace qiv
