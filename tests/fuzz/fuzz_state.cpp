// Fuzz target: a saved state file as the run command reads it, its checksum made right so that
// the damage reaches the checks behind it. What loads is run for a few milliseconds of virtual
// time on the production image's board: nothing may crash, hang or grow without bound.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/errors.h"
#include "rig/rig.h"
#include "tools/plan.h"
#include "tools/saved_state.h"
#include "wiring/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const varnek::Plan plan = [] {
    const char *argv[] = {"varnek-run", "--no-plot"};
    return varnek::MakePlan(2, const_cast<char **>(argv));
  }();
  static varnek::Rig board(plan.image, plan.sensor, plan.fault);
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.size() >= 8) {
    const std::uint64_t sum = varnek::Digest{}.add(bytes.data(), bytes.size() - 8).h;
    std::memcpy(bytes.data() + bytes.size() - 8, &sum, 8);
  }
  try {
    const varnek::LoadedState s = varnek::ParseStateFile(bytes, plan, "fuzz");
    board.power_on();
    varnek::RestoreState(board, s);
    board.run(board.now() + varnek::Rig::kSecond / 200);
  } catch (const varnek::SimError &) {
  }
  return 0;
}
