// Compute-bound: a bitwise CRC-32 (reflected, polynomial 0xEDB88320) over a RAM buffer, over and
// over, each pass seeded by the one before. No peripheral is touched and nothing is waited on; the
// result is left in g_crc, then the core idles.
#include <cstdint>

extern "C" {
std::uint8_t g_data[1024];
volatile std::uint32_t g_crc;

std::uint32_t Crc32(const std::uint8_t *data, std::uint32_t n) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint32_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}
}

constexpr int kPasses = 64;

int main() {
  for (std::uint32_t i = 0; i < sizeof g_data; ++i) g_data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::uint32_t crc = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    g_data[0] = static_cast<std::uint8_t>(crc);
    crc = Crc32(g_data, sizeof g_data);
  }
  g_crc = crc;
  for (;;) {
  }
}
