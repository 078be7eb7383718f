// Fuzz target: a machine file, parsed and, where it is taken, synthesized and measured. Every
// mistake must be a one-line refusal; every file taken must give finite samples.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/errors.h"
#include "board/sensor/machine_description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > 4096) return 0;
  try {
    varnek::MachineDescription m =
        varnek::ParseMachine(std::string_view(reinterpret_cast<const char *>(data), size), "fuzz.toml");
    m.seconds = std::min(m.seconds, 0.5);  // a capture's worth: the rest repeats it
    const varnek::Recording r = varnek::Synthesize(m);
    for (const auto &axis : r.axes)
      for (double v : axis)
        if (!std::isfinite(v)) std::abort();
    varnek::Measure(r);
  } catch (const varnek::SimError &) {
  }
  return 0;
}
