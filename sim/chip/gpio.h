// One GPIO port of eight pins, and the pin multiplexer in front of it. A pin whose function code
// is not 0 belongs to a peripheral: a peripheral output connected for that function drives the
// pad, and a peripheral input connected for it sees the pad. In GPIO mode an output-enabled pin
// drives GPOUT (open-circuit pins drive only low); an input reads what is wired to it, or its
// pull-up. GPIN reads the pads. Serial characters take the same path as the levels: from the
// output that drives a pad to the pad, and from the pad to the input of the pin's function.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/scheduler.h"
#include "wiring/peripheral.h"
#include "wiring/wires.h"

namespace varnek {

class GpioPort : public Peripheral {
 public:
  static constexpr unsigned kPins = 8;

  GpioPort(unsigned port, const Scheduler &clock, std::function<void(const std::string &)> note);

  // The pad of `pin`: its level as the board sees it.
  Line &pad(unsigned pin) { return *pads_[pin]; }
  // A peripheral output that drives `pin` while the pin is on `function`.
  void connect_output(unsigned pin, unsigned function, Line &source);
  // A peripheral input on `pin` for `function`: follows the pad while the pin is on that function,
  // and idles high otherwise.
  Line &input(unsigned pin, unsigned function);
  // Something on the board driving `pin` from outside, in place of what did before. Without
  // `now` the pads keep their levels until the next change: a restore sets them itself.
  void connect_external(unsigned pin, Line &source, bool now = true);
  // Nothing from outside on `pin` any more: it floats to its pull-up.
  void disconnect_external(unsigned pin, bool now = true);

  unsigned function(unsigned pin) const { return (con_.value() >> (2 * pin)) & 3; }
  std::uint8_t levels() const;

  std::uint16_t gpcon() const { return static_cast<std::uint16_t>(con_.value()); }
  std::uint8_t gpoen() const { return static_cast<std::uint8_t>(oen_.value()); }
  std::uint8_t gppul() const { return static_cast<std::uint8_t>(pul_.value()); }
  std::uint8_t gpoce() const { return static_cast<std::uint8_t>(oce_.value()); }
  std::uint8_t gpout() const { return static_cast<std::uint8_t>(out_.value()); }

 private:
  struct Pin {
    std::array<Line *, 4> outputs{};  // by function code
    std::array<std::unique_ptr<Line>, 4> inputs;
    Line *external = nullptr;
  };
  bool level(unsigned pin) const;
  // What drives the pad now: a peripheral output, the port itself, or what is wired to it.
  const Line *driver(unsigned pin) const;
  void update();
  void update(unsigned pin);
  void reset_state() override { update(); }
  std::uint32_t state_version() const override { return 1; }
  // Each pad's level, and the level each peripheral input of the pin sees.
  void own_state(StateIo &io) override {
    for (unsigned pin = 0; pin < kPins; ++pin) {
      io("pad", *pads_[pin]);
      for (auto &in : pins_[pin].inputs)
        if (in) io("input", *in);
    }
  }

  const Scheduler &clock_;
  std::function<void(const std::string &)> note_;
  Register &con_, &oen_, &pul_, &oce_, &out_;
  std::array<Pin, kPins> pins_;
  std::array<std::unique_ptr<Line>, kPins> pads_;
  std::vector<std::pair<unsigned, Line *>> heard_;  // the external sources listened to, by pin
};

}  // namespace varnek
