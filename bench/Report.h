// The driver's table: every figure with its floor or peer, the ratio and the
// goal, as Markdown.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vsbench {

// Key -> one value per round, in round order (a missing value is NaN), so that
// each ratio is taken within one round and then the median over rounds.
using Results = std::map<std::string, std::vector<double>>;

std::string renderReport(const Results& results, int rounds, const std::string& machine);

} // namespace vsbench
