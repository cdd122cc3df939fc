// Pieces of jsonedit.cpp kept out of its public header: the file uses them and
// its tests call them directly.
#pragma once

#include "wire/jsonedit.h"

namespace qiv::wire {

// The sentinel "the key is not a JSON object" that notObjectError wraps.
const Error& errNotObject();
// The document's indentation unit: the common divisor of its space-indented
// lines, or of its tab-indented lines, else its shortest indentation; two
// spaces when nothing is indented.
std::string indentUnit(std::string_view src);
// v as JSON without HTML escaping, members in v's own order (an OrderedJson
// built from a map is in byte order already), every line after the first
// starting with prefix and then indent once per depth, no final newline.
std::string jsonValue(const OrderedJson& v, std::string_view prefix, std::string_view indent);
// v wrapped in one single-member object per path element (the last
// innermost), rendered with prefix = unit * lvl and indent = unit.
std::string nestedObject(const std::vector<std::string>& path, const OrderedJson& v, int lvl, std::string_view unit);
// The same with the list `values` innermost (an empty list renders []).
std::string nestedValue(const std::vector<std::string>& path, const std::vector<OrderedJson>& values, int lvl,
                        std::string_view unit);

}  // namespace qiv::wire
