// A machine described in a small text file (TOML): its running speed, the amplitudes its faults
// show at orders of that speed on each axis, rolling-element defects with the shaft's sidebands,
// a structural resonance, broadband noise, and what the sensor's own chain does to the signal.
// From it the acceleration the sensor samples is synthesized, the same every run. The built-in
// machine is one such file (machines/builtin.toml), compiled in.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/sensor/measure.h"

namespace varnek {

struct MachineDescription {
  std::string name;  // as the report names what the sensor measured
  double seconds = 1.0;
  double rpm_from = 0, rpm_to = 0;  // a ramp over the capture where they differ
  // A sine at an order of the running speed: its peak in g and its phase in radians.
  struct Tone {
    double order, g, phase;
  };
  std::array<std::vector<Tone>, 3> tones;  // per axis, summed in ascending order
  // A defect at an order, its peak per axis, modulated by the shaft: each sideband at ±1x
  // carries `sidebands` of the defect's amplitude.
  struct Bearing {
    double order;
    std::array<double, 3> g;
    double sidebands;
  };
  std::vector<Bearing> bearings;
  // Broadband noise excites it: a band f/Q wide at f, its rms in g per axis.
  struct Resonance {
    double hz, q;
    std::array<double, 3> g;
  };
  std::optional<Resonance> resonance;
  std::array<double, 3> noise_rms{};
  unsigned seed = 0;
  // The sensor's chain: a clip at ±clip_g, its sample clock off by clock_ppm, and the signal lost
  // (0 g) for a while.
  std::optional<double> clip_g;
  double clock_ppm = 0;
  std::optional<std::array<double, 2>> dropout;  // from, seconds; and how long

  // The running speed in Hz, at the capture's middle.
  double shaft_hz() const { return (rpm_from + rpm_to) / 2 / 60; }
};

// Refuses, naming the key, an unknown key, a value of the wrong type or one out of range.
MachineDescription ParseMachine(std::string_view text, const std::string &name);
MachineDescription LoadMachine(const std::string &path);
const MachineDescription &BuiltInMachine();

// The acceleration on X, Y and Z at the sensor's sample rate, for `seconds`.
Recording Synthesize(const MachineDescription &m);

// As a WAV of three channels of doubles at 5120 Hz, full scale ±8 g: LoadRecording reads it back
// exactly.
std::string RecordingAsWav(const Recording &r);

}  // namespace varnek
