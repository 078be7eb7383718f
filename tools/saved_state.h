// A board's state in a file. After the magic line and the format number comes a header section:
// the virtual time it was saved at, what shaped the board (a digest of the image's loaded contents,
// and the options that shape it, with the inputs that came before that time), and the bytes typed
// on a live console after it. Then every part's own section, and last a checksum of everything
// before it. A state loads only onto the board it was saved from; the run from it goes on as the
// run it was saved from went on, unless it is given other input after its time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rig/rig.h"
#include "tools/plan.h"

namespace varnek {

// One more whenever the file's own layout changes; each part versions its own section.
inline constexpr std::uint32_t kStateFormat = 4;
// A state is about 11 KB; a file far larger is not one.
inline constexpr std::uint64_t kLongestStateFile = 64ull << 20;

// A byte typed on a live console after the state's time, given back when it loads.
struct LaterByte {
  Ticks at;
  std::uint8_t value;
};

struct LoadedState {
  Ticks at = 0;                     // the virtual time it was saved at
  std::vector<std::uint8_t> board;  // the parts' sections, for Rig::load_state
  std::vector<LaterByte> later;     // typed after `at` in the run it came from
};

// The file's bytes for the board's state `board`, saved at `at` in the run `plan` describes.
std::vector<std::uint8_t> StateFile(const Plan &plan, Ticks at, const std::vector<std::uint8_t> &board,
                                    const std::vector<LaterByte> &later);
// The state `path` holds, checked whole and against the plan: throws SimError naming what differs.
LoadedState ReadStateFile(const std::string &path, const Plan &plan);
// The same for bytes already read; `name` labels the messages.
LoadedState ParseStateFile(std::span<const std::uint8_t> bytes, const Plan &plan, const std::string &name);

// Puts the board in the loaded state; throws SimError naming what does not fit.
void RestoreState(Rig &rig, const LoadedState &state);

// Any scheduled input of the plan (console bytes, line errors, modem changes, a sensor fault) after `t`.
bool InputsAfter(const Plan &plan, Ticks t);

}  // namespace varnek
