// Fuzz target: the recording reader for sound files (WAV and what else libsndfile takes).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/errors.h"
#include "board/sensor/measure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const int fd = memfd_create("recording", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    try {
      varnek::Measure(varnek::LoadRecording("/proc/self/fd/" + std::to_string(fd)));
    } catch (const varnek::SimError &) {
    }
  }
  close(fd);
  return 0;
}
