// A board's state in a file: what shaped the board (a digest of the image's loaded contents, and
// the options that shape it), then the state itself. A state loads only onto the board it was
// saved from; the run from it goes on exactly as the run it was saved from went on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plan.h"

namespace varnek {

// One more whenever a part saves other fields, or in another order.
inline constexpr std::uint32_t kStateFormat = 1;

std::vector<std::uint8_t> StateFile(const Plan &plan, const std::vector<std::uint8_t> &state);
// The state `path` holds, checked against the plan: throws SimError naming what differs.
std::vector<std::uint8_t> ReadStateFile(const std::string &path, const Plan &plan);

}  // namespace varnek
