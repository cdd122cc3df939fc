// Schema, id and reference rules shared by the five validators: the id
// registry, required texts, value lists, grid and lane placement, the edge
// repair controls and views.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "diagram/diagnostic.h"
#include "diagram/ir.h"
#include "diagram/nest.h"

namespace qiv::diagram {

// The id registry of one validation run: every id of a document shares one
// namespace; findings go to the validator's list.
struct ids {
  std::unordered_map<std::string, std::string> seen;  // id -> list that declared it
  Diagnostics* ds = nullptr;
};

// Records id under list; false (with a finding) when it is empty, badly
// formed or already used.
bool declare(ids& reg, const std::string& list, const std::string& id);
// True when id is declared in one of the wanted lists; else a "ref/unknown"
// finding on `from`.
bool ref(ids& reg, const std::string& from, const std::string& id, const std::string& wanted);

using cellMap = std::map<std::pair<int64_t, int64_t>, std::string>;
using laneMap = std::map<std::pair<std::string, int64_t>, std::string>;

// Declares and checks the boundaries of a flow or state machine. frames ok is
// true only when every wrapped id resolved and no ring was found.
struct boundsResult {
  nest n;
  bool framesOK = false;
};

}  // namespace qiv::diagram
