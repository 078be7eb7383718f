// Fuzz target: the spectra file parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/errors.h"
#include "tools/run_options.h"

// A SimError is the parser's refusal and counts as a pass; any other exception escapes and ends
// the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  try {
    varnek::ParseSpectra(std::string_view(reinterpret_cast<const char *>(data), size), "fuzz");
  } catch (const varnek::SimError &) {
  }
  return 0;
}
