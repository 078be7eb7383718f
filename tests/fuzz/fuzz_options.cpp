// Fuzz target: the run command's value parsers; the first byte picks which one gets the rest.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/errors.h"
#include "tools/run_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  try {
    switch (data[0] % 5) {
      case 0:
        varnek::ParseDuration(text);
        break;
      case 1:
        varnek::ParseProductId(text);
        break;
      case 2:
        varnek::ParseInput(text);
        break;
      case 3:
        varnek::ParseLineError(text);
        break;
      default:
        varnek::ParseModem(text);
        break;
    }
  } catch (const varnek::SimError &) {
  }
  return 0;
}
