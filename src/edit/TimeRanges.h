#pragma once

#include <vector>

#include "edit/Project.h"

/// Arithmetic on the sorted range lists a project holds, shared by the time map and the
/// editing operations so that both read a project the same way. Stateless; any thread.
namespace reelwright::TimeRanges {

/// `ranges` sorted, with overlapping and touching ones joined and empty or undefined
/// ones (end not above start, or NaN) dropped.
std::vector<TimeRange> united(std::vector<TimeRange> ranges);

/// The kept spans of a recording of `duration` seconds: the trim within [0, duration] minus
/// the union of the cuts. Sorted, disjoint, none empty.
std::vector<TimeRange> kept(const Project& project, double duration);

/// Sets [start, end] of a sorted, disjoint speed list to `speed` (1x removes it from the
/// list), splitting ranges it cuts into and joining touching ranges of equal speed.
void paint(std::vector<SpeedRange>& sorted, double start, double end, Speed speed);

/// Any speed list as a sorted, disjoint one: the ranges painted in list order, so that
/// where two overlap the later one wins.
std::vector<SpeedRange> resolved(const std::vector<SpeedRange>& speeds);

}  // namespace reelwright::TimeRanges
