/*
 * Works out the level of each pin from its function, the port's registers, the external wire and
 * the pull-up, and keeps a pad Line per pin at that level. Register writes and changes of
 * connected lines lead to update(), which moves the pad and then the peripheral inputs behind it.
 * Serial characters travel beside the levels: driver() decides whose characters the pad carries.
 * Function 0 is the port itself; 1 to 3 belong to peripherals. Connected lines are held by pointer
 * and must outlive the port.
 */
#include "chip/gpio.h"

#include <algorithm>

#include "firmware/device/Varnek.h"

namespace varnek {

namespace {
// Port n's reset values; the three ports share one layout.
constexpr std::uint32_t kConReset[3] = {GP0CON_RVAL, GP1CON_RVAL, GP2CON_RVAL};
constexpr const char *kConNames[] = {"CON0", "CON1", "CON2", "CON3", "CON4", "CON5", "CON6", "CON7"};
constexpr const char *kPinNames[] = {"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7"};
constexpr std::uint32_t kPulReset[3] = {GP0PUL_RVAL, GP1PUL_RVAL, GP2PUL_RVAL};

// A pin's field in each register, pin 7 first: two bits of its function in GPCON, one bit elsewhere.
const std::vector<Field> kConFields = [] {
  std::vector<Field> f;
  // Pin 3, for example, has its function in bits 7 and 6, a shift of 6.
  for (int pin = 7; pin >= 0; --pin)
    f.push_back({kConNames[pin], static_cast<std::uint32_t>(GP0CON_CON0_MSK) << (2 * pin)});
  return f;
}();
const std::vector<Field> kPinFields = [] {
  std::vector<Field> f;
  for (int pin = 7; pin >= 0; --pin) f.push_back({kPinNames[pin], 1u << pin});
  return f;
}();
}  // namespace

// The port number indexes the reset tables, so it must be 0, 1 or 2.
GpioPort::GpioPort(unsigned port, const Scheduler &clock, std::function<void(const std::string &)> note)
    : Peripheral("GP" + std::to_string(port), sizeof(ORV_GPIO_TypeDef)),
      clock_(clock),
      note_(std::move(note)),
      con_(define(VARNEK_REG(ORV_GPIO_TypeDef, GPCON), kConReset[port]).fields(kConFields)),
      oen_(define(VARNEK_REG(ORV_GPIO_TypeDef, GPOEN), GP0OEN_RVAL).fields(kPinFields)),
      pul_(define(VARNEK_REG(ORV_GPIO_TypeDef, GPPUL), kPulReset[port]).fields(kPinFields)),
      oce_(define(VARNEK_REG(ORV_GPIO_TypeDef, GPOCE), GP0OCE_RVAL).fields(kPinFields)),
      out_(define(VARNEK_REG(ORV_GPIO_TypeDef, GPOUT), GP0OUT_RVAL).fields(kPinFields)) {
  // Computed at the time of reading, so it shows the pins themselves and not GPOUT.
  define(VARNEK_REG(ORV_GPIO_TypeDef, GPIN)).fields(kPinFields).read_only().peek([this] { return levels(); });
  // GPSET, GPCLR and GPTGL read 0 and act on GPOUT.
  define(VARNEK_REG(ORV_GPIO_TypeDef, GPSET)).write_only().on_write([this](std::uint32_t v) {
    // The stored output changes first, because update() derives the pads from it: 0x0F with 0x30
    // set becomes 0x3F.
    out_.set_value(out_.value() | v);
    update();
  });
  define(VARNEK_REG(ORV_GPIO_TypeDef, GPCLR)).write_only().on_write([this](std::uint32_t v) {
    out_.set_value(out_.value() & ~v);
    update();
  });
  define(VARNEK_REG(ORV_GPIO_TypeDef, GPTGL)).write_only().on_write([this](std::uint32_t v) {
    out_.set_value(out_.value() ^ v);
    update();
  });
  for (Register *r : {&con_, &oen_, &pul_, &oce_, &out_}) r->after_write([this](std::uint32_t) { update(); });
  for (unsigned pin = 0; pin < kPins; ++pin) {
    pads_[pin] = std::make_unique<Line>("p" + std::to_string(port) + "." + std::to_string(pin), clock_);
    // A character on the pad reaches the input of the pin's function, if the pin has one.
    pads_[pin]->on_char([this, pin](const SerialChar &c) {
      const unsigned f = function(pin);
      if (f != 0 && pins_[pin].inputs[f]) {
        pins_[pin].inputs[f]->send_char(c);
      } else if (pins_[pin].external && driver(pin) == pins_[pin].external) {
        // Reached just for characters from the external wire. One that a peripheral sends out
        // through this pad is heard here as well, and is no loss to report.
        note_(name() + ": a character on pin " + std::to_string(pin) +
              " reached no peripheral (the pin is on function " + std::to_string(f) + ")");
      }
    });
  }
  update();
}

// The line whose characters the pad carries, or null when the port drives the pin or nothing is
// connected. It follows the same order of precedence as level(), and the two must change together.
const Line *GpioPort::driver(unsigned pin) const {
  const unsigned f = function(pin);
  const Pin &p = pins_[pin];
  const std::uint32_t bit = 1u << pin;
  if (f != 0 && p.outputs[f]) return p.outputs[f];
  // An open-circuit pin with its output bit set lets go, so the external line takes over.
  if (f == 0 && (oen_.value() & bit) && !((oce_.value() & bit) && (out_.value() & bit))) return nullptr;  // the port
  return p.external;
}

bool GpioPort::level(unsigned pin) const {
  const unsigned f = function(pin);
  const Pin &p = pins_[pin];
  const std::uint32_t bit = 1u << pin;
  if (f != 0) {
    // A function without an output here, such as a pure input, falls through to the external line
    // and then the pull-up.
    if (p.outputs[f]) return p.outputs[f]->level();
  } else if ((oen_.value() & bit) && !((oce_.value() & bit) && (out_.value() & bit))) {
    return out_.value() & bit;  // driven; open-circuit only drives low
  }
  if (p.external) return p.external->level();
  // With the pull-up off, a floating pin reads low.
  return pul_.value() & bit;  // nothing drives it: the pull-up decides
}

std::uint8_t GpioPort::levels() const {
  std::uint8_t v = 0;
  for (unsigned pin = 0; pin < kPins; ++pin)
    if (level(pin)) v |= static_cast<std::uint8_t>(1u << pin);
  return v;
}

void GpioPort::update() {
  for (unsigned pin = 0; pin < kPins; ++pin) {
    if (!pads_[pin]) return;  // still being built
    update(pin);
  }
}

// A source of one pin changed: only that pin's pad and inputs can.
void GpioPort::update(unsigned pin) {
  if (!pads_[pin]) return;
  const bool l = level(pin);
  // The pad moves before the inputs behind it. An input whose function is not selected is held
  // high below, so its peripheral sees an idle line.
  pads_[pin]->set(l);
  for (unsigned f = 1; f < 4; ++f)
    if (pins_[pin].inputs[f]) pins_[pin].inputs[f]->set(function(pin) == f ? l : true);
}

void GpioPort::connect_output(unsigned pin, unsigned function, Line &source) {
  pins_[pin].outputs[function] = &source;
  // Heard even while the pin is on another function; update() then finds the same level as before.
  source.watch([this, pin](Ticks, bool) { update(pin); });
  source.on_char([this, pin, &source](const SerialChar &c) {
    // A level can be looked up later, but a character passes once, so one sent while the pin is
    // elsewhere is noted as lost.
    if (driver(pin) == &source) {
      pads_[pin]->send_char(c);
    } else {
      note_(name() + ": a character from " + source.name() + " went nowhere: pin " + std::to_string(pin) +
            " is not on its function");
    }
  });
  update();
}

Line &GpioPort::input(unsigned pin, unsigned function) {
  auto &in = pins_[pin].inputs[function];
  // Made at the first request and kept, so later calls return the same Line and references to it
  // stay valid.
  if (!in) {
    in = std::make_unique<Line>(pads_[pin]->name() + "/f" + std::to_string(function), clock_, true);
    update();
  }
  return *in;
}

void GpioPort::disconnect_external(unsigned pin, bool now) {
  pins_[pin].external = nullptr;
  // Without now, the pad keeps its old level until something else updates the pin.
  if (now) update();
}

void GpioPort::connect_external(unsigned pin, Line &source, bool now) {
  pins_[pin].external = &source;
  // Heard once however often it is connected again (a fault rewired and undone).
  if (std::find(heard_.begin(), heard_.end(), std::pair{pin, &source}) == heard_.end()) {
    // The watchers stay for good, so they compare the pin's present source with their own: a
    // replaced line is still heard but no longer moves the pad.
    heard_.emplace_back(pin, &source);
    source.watch([this, pin, &source](Ticks, bool) {
      if (pins_[pin].external == &source) update(pin);
    });
    source.on_char([this, pin, &source](const SerialChar &c) {
      if (driver(pin) == &source) pads_[pin]->send_char(c);  // a pin driven from inside hides it
    });
  }
  // A quiet connection leaves the levels to whoever restores them, as the sensor faults do while
  // loading a state.
  if (now) update();
}

}  // namespace varnek
