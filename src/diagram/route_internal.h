// Pieces of route.cpp kept out of its public header: the file uses them and
// its tests call them directly.
#pragma once

#include "diagram/route.h"

namespace qiv::diagram {

// The faces to leave a and enter b by; a given side is kept.
std::pair<std::string, std::string> pickSides(const Rect& a, const Rect& b, const std::string& fs,
                                              const std::string& ts);
// start, a full stub out, at most a few bends (or the via points), a full
// stub in, end.
std::vector<Point> polyline(Point start, std::string_view fs, Point end, std::string_view ts,
                            std::span<const Point> via);
// Drops repeated points and the middle points of straight runs.
std::vector<Point> simplify(std::span<const Point> pts);
// `ahead` holds the labels of routes still to place (paths with no points):
// crossing one counts like crossing a placed route's label.
faults routeFaults(std::span<const Point> pts, const std::string& from, const std::string& to, const Scene& s,
                   std::span<const Path> placed, std::span<const Path> ahead = {});
// A route runs no longer than twice its ends' Manhattan distance plus one
// channel (the 96 between columns): beyond that a reader loses it.
bool withinDetourLimit(std::span<const Point> pts);
// Draws apart the middle segments of routes that share a stretch of line,
// and takes out short jogs next to an end by sliding its port; true when a
// route moved.
bool nudgeRoutes(Scene& s);
// The middle of the widest free stretch of the face between the other paths
// that already leave or reach this end by it.
Point freePort(const Scene& s, size_t i, const routeEnd& end, std::string_view side);
// The cheapest route (crossings, then shared run, then bends, then length)
// from a to b over the grid of candidate lines, never through a wall.
foundRoute findRoute(const routeEnd& a, const routeEnd& b, const portFunc& port, const Scene& s,
                     std::span<const Path> placed, std::span<const Path> ahead = {});
// Why a route breaks the router's promises, empty when it keeps them.
std::string shapeFault(std::span<const Point> pts, std::string_view fs, std::string_view ts, const std::string& from,
                       const std::string& to, const Scene& s);
// Values and must values sorted together, runs closer than 0.5 merged into
// their first value (a must value wins over a plain one).
std::vector<double> gridLines(std::vector<double> values, const std::vector<double>& must);

}  // namespace qiv::diagram
