// Fuzz target: the recording reader for CSV files (t,x,y,z), through the file path a user gives.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/errors.h"
#include "board/sensor/measure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const std::string path = "/tmp/varnek-fuzz-" + std::to_string(getpid()) + ".csv";
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  const bool whole = size == 0 || std::fwrite(data, 1, size, f) == size;  // an empty input may come as no buffer
  std::fclose(f);
  if (whole) try {
      varnek::Measure(varnek::LoadRecording(path));
    } catch (const varnek::SimError &) {
    }
  std::remove(path.c_str());
  return 0;
}
