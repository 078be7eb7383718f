// How the Quelsor sensor measures, as its maker would document it. During a capture it samples
// acceleration on three axes at 5120 Hz into a ±8 g range, in four consecutive blocks of 512
// samples (0.4 s); it windows each block with a Hann window, takes a 512-point real FFT, and
// averages the amplitude spectra of the four blocks. Bin k is k x 10 Hz, from 0 Hz to 2550 Hz. The
// amplitude is a sine's peak in g (the DC bin its mean); one count is 100 ug, so a bin saturates at
// 65535 counts, 6.5535 g. Computing takes 5 ms after the last sample: the busy line is high for
// 405 ms.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "machine/scheduler.h"

namespace varnek {

using Spectrum = std::array<std::uint16_t, 256>;

namespace measure {
inline constexpr double kSampleRate = 5120;  // Hz
inline constexpr std::size_t kBlock = 512;   // samples per FFT
inline constexpr std::size_t kBlocks = 4;    // averaged
inline constexpr std::size_t kSamples = kBlock * kBlocks;
inline constexpr double kBinHz = kSampleRate / kBlock;         // 10 Hz
inline constexpr double kRangeG = 8;                           // input range, ± g
inline constexpr double kCountsPerG = 10000;                   // one count is 100 ug
inline constexpr Ticks kComputeTicks = kTicksPerSecond / 200;  // 5 ms
// Busy time of a capture: the samples it takes, then the computation.
inline constexpr Ticks kCaptureTicks = static_cast<Ticks>(kSamples * kTicksPerSecond / kSampleRate) + kComputeTicks;
}  // namespace measure

// Acceleration in g on X, Y, Z at the sensor's sample rate.
struct Recording {
  std::array<std::vector<double>, 3> axes;
  std::string source;
  std::size_t samples() const { return axes[0].size(); }
};

struct Measurement {
  std::array<Spectrum, 3> spectra;
  std::vector<std::string> notes;  // input or bins that saturated
};
// The spectra of the recording's first kSamples samples, by the method above.
Measurement Measure(const Recording &r);

// A local maximum of an amplitude spectrum (counts per bin), read as a Hann-windowed spectrum is
// read: the frequency and amplitude of the sine between the bin and its larger neighbour, from
// the two bins' ratio.
struct Peak {
  std::size_t bin;
  double hz, g;
};
// Every bin above both neighbours (ties to the right allowed), the DC bin and the last excepted,
// in bin order.
std::vector<Peak> FindPeaks(std::span<const std::uint32_t> counts);

// A WAV file of three channels (X, Y, Z; any sample format libsndfile reads, full scale ±8 g), or a
// CSV of t,x,y,z rows (seconds and g). Another sample rate is converted to 5120 Hz with
// libsamplerate. Throws SimError for an unreadable file or one shorter than a capture.
Recording LoadRecording(const std::string &path);

// A file the sensor's inputs are read from: throws SimError naming what `path` is when it is not a
// regular file (a directory, a FIFO, a socket, a device), or cannot be looked at; gives its size.
std::uintmax_t RequireRegularFile(const std::string &path, const std::string &what);

}  // namespace varnek
