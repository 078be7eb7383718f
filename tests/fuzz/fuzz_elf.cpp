// Fuzz target: the ELF loader, and the board taking what it loaded.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/errors.h"
#include "rig/rig.h"

// Load takes a path, so the input goes into a memory file reached through /proc/self/fd. The
// descriptor is closed on refusal too, or repeated runs would use them up.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const int fd = memfd_create("image", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    try {
      varnek::ElfImage image = varnek::ElfImage::Load("/proc/self/fd/" + std::to_string(fd));
      varnek::Rig board(std::move(image), {}, varnek::SensorFault::None);
    } catch (const varnek::SimError &) {
    }
  }
  close(fd);
  return 0;
}
