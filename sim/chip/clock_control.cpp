/*
 * Derives the clock frequencies and gates from five registers and hands them to the Clock objects.
 * Any write to one of the registers runs publish(), which works everything out afresh from
 * system_hz(), so no derived value is kept between changes. A reset does the same, and a restore
 * uses the quiet form of publish().
 */
#include "chip/clock_control.h"

#include "firmware/device/Varnek.h"

namespace varnek {

namespace {
constexpr double kHfOscHz = 16e6;
constexpr double kLowHz = 32768;  // low-frequency oscillator and watch crystal
}  // namespace

ClockControl::ClockControl()
    : Peripheral("CLKCTL", sizeof(ORV_CLKCTL_TypeDef)),
      con0_(define(VARNEK_REG(ORV_CLKCTL_TypeDef, CLKCON0), CLKCON0_RVAL)
                .fields({{"CLKOUT", CLKCON0_CLKOUT_MSK}, {"CLKMUX", CLKCON0_CLKMUX_MSK}, {"CD", CLKCON0_CD_MSK}})),
      con1_(define(VARNEK_REG(ORV_CLKCTL_TypeDef, CLKCON1), CLKCON1_RVAL)
                .fields({{"PWMCD", CLKCON1_PWMCD_MSK},
                         {"UARTCD", CLKCON1_UARTCD_MSK},
                         {"I2CCD", CLKCON1_I2CCD_MSK},
                         {"SPI1CD", CLKCON1_SPI1CD_MSK},
                         {"SPI0CD", CLKCON1_SPI0CD_MSK}})),
      dis_(define(VARNEK_REG(ORV_CLKCTL_TypeDef, CLKDIS), CLKDIS_RVAL)
               .fields({{"DISADCCLK", CLKDIS_DISADCCLK_MSK},
                        {"DISDMACLK", CLKDIS_DISDMACLK_MSK},
                        {"DISDACCLK", CLKDIS_DISDACCLK_MSK},
                        {"DIST1CLK", CLKDIS_DIST1CLK_MSK},
                        {"DIST0CLK", CLKDIS_DIST0CLK_MSK},
                        {"DISPWMCLK", CLKDIS_DISPWMCLK_MSK},
                        {"DISUARTCLK", CLKDIS_DISUARTCLK_MSK},
                        {"DISI2CCLK", CLKDIS_DISI2CCLK_MSK},
                        {"DISSPI1CLK", CLKDIS_DISSPI1CLK_MSK},
                        {"DISSPI0CLK", CLKDIS_DISSPI0CLK_MSK}})),
      xosc_(define(VARNEK_REG(ORV_CLKCTL_TypeDef, XOSCCON), XOSCCON_RVAL)
                .fields({{"DIV2", XOSCCON_DIV2_MSK}, {"ENABLE", XOSCCON_ENABLE_MSK}})
                .writable(XOSCCON_ENABLE | XOSCCON_DIV2)),
      sysdiv_(define(VARNEK_REG(ORV_CLKCTL_TypeDef, CLKSYSDIV), CLKSYSDIV_RVAL)
                  .fields({{"DIV2EN", CLKSYSDIV_DIV2EN_MSK}})) {
  // One hook serves all five, because a change of source or system divider reaches the core and
  // the peripherals alike.
  for (Register *r : {&con0_, &con1_, &dis_, &xosc_, &sysdiv_}) r->after_write([this](std::uint32_t) { publish(); });
  // Gives the clocks their reset frequencies before any write has happened.
  publish();
}

// Returns 0 when the selected source does not run, and the divisions in publish() keep that 0.
double ClockControl::system_hz() const {
  double src = 0;
  switch (con0_.value() & CLKCON0_CLKMUX_MSK) {
    case CLKCON0_CLKMUX_HFOSC:
      src = kHfOscHz;
      break;
    case CLKCON0_CLKMUX_LFXTAL:
      // Selecting the crystal before it is enabled stops the system clock; enabling it later
      // starts it through the same hook.
      src = (xosc_.value() & XOSCCON_ENABLE) ? kLowHz : 0;
      break;
    case CLKCON0_CLKMUX_LFOSC:
      src = kLowHz;
      break;
    default:
      break;  // no external clock on this board
  }
  return (sysdiv_.value() & CLKSYSDIV_DIV2EN) ? src / 2 : src;
}

void ClockControl::publish(bool tell) {
  // With tell false, restore() takes the place of set(), so that loading a state sets off no
  // listeners.
  auto set = [tell](Clock &c, double hz, bool gated) { tell ? c.set(hz, gated) : c.restore(hz, gated); };
  set(lf_, kLowHz, false);
  // The divider is a power of two: code 3 turns 16 MHz into 2 MHz for the core.
  const double sys = system_hz();
  set(core_, sys / (1u << (con0_.value() & CLKCON0_CD_MSK)), false);
  // CLKCON1 holds a 3-bit divider code per clock, in gate order up to the PWM.
  static constexpr unsigned kShift[kGates] = {0, 3, 6, 9, 12, 0, 0, 0, 0, 0};
  // The clocks from kT0 on have no divider code, so their zeros in kShift are placeholders and
  // they run at the system clock.
  static constexpr bool kDivided[kGates] = {true, true, true, true, true, false, false, false, false, false};
  // The Gate numbers double as CLKDIS bit positions and as indexes into these tables, so their
  // order is fixed. For kUart, a CLKCON1 of 0x0400 gives code 2, hence 4 MHz from 16 MHz.
  for (unsigned g = 0; g < kGates; ++g) {
    const unsigned code = kDivided[g] ? (con1_.value() >> kShift[g]) & 7 : 0;
    set(clocks_[g], sys / (1u << code), (dis_.value() >> g) & 1);
  }
}

}  // namespace varnek
