// The console: a serial terminal on the far end of the UART's lines, listening and typing at
// 115200 baud 8N1. It makes out a character only while the rate the firmware programmed is within
// 2 % of that; otherwise it shows it garbled. What it types goes out on its own TXD line towards
// the board, bit by bit, from the virtual time given (or once the character before has left), and
// is named there at its stop bit's end. It hears the board on the line it listens to. As a
// terminal's modem control does, it also drives the UART's modem inputs (CTS, DSR, RI, DCD), each
// change at the virtual time given.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/scheduler.h"
#include "wiring/wires.h"

namespace varnek {

struct ConsoleByte {
  Ticks time;  // when its stop bit ended
  std::uint8_t value;
  bool garbled;  // sent at a rate the console cannot read
  // What a terminal shows for it: the byte, or '?' where the rate was wrong.
  char shown() const { return garbled ? '?' : static_cast<char>(value); }
};

class Console {
 public:
  static constexpr double kBaud = 115200;
  static constexpr double kTolerance = 0.02;
  // A character time at the console's rate, 8N1.
  static constexpr Ticks kCharTicks = static_cast<Ticks>(10 * kTicksPerSecond / kBaud);
  // From a character's start bit to the end of its stop bit, when the UART has it: its ten bits
  // each at their own tick. Characters typed back to back each start as the one before ends.
  static constexpr Ticks kCharOnLine = static_cast<Ticks>(10 * kTicksPerSecond / kBaud + 0.5);

  Console(Scheduler &sched, std::function<void(const std::string &)> note);

  // Types `value` at `when` (absolute); bytes due at the same time go in the order typed.
  void type_at(Ticks when, std::uint8_t value, LineErrors errors = {});
  // A character with a line fault at `when`: a break is all zeros, another fault comes on 0x55.
  void fault_at(Ticks when, LineErrors errors) { type_at(when, errors.brk ? 0x00 : 0x55, errors); }
  // Modem input `bit` (0 CTS, 1 DSR, 2 RI, 3 DCD) goes to `level` at `when`.
  void modem_at(Ticks when, unsigned bit, bool level);
  // Where the modem inputs go: all four lines at once, bit 0 CTS.
  void drive_modem(std::function<void(std::uint8_t)> lines) { modem_out_ = std::move(lines); }
  // Something is still to be typed, or to change on the modem lines.
  bool input_pending() const { return sending_ || !typed_.empty() || !modem_.empty(); }
  // Forgets what it was to type, and the modem changes to come, after `t`: a run from a saved
  // state at `t` takes other input from then on.
  void forget_input_after(Ticks t);

  // The line it types on, towards the board.
  Line &to_board() { return txd_; }
  // The line it reads the board's characters from.
  void listen(Line &from_board);
  const std::vector<ConsoleByte> &received() const { return received_; }
  // Saves or restores what it is typing and has queued; what it received is output, not state.
  void state(StateIo &io);
  // What another console received, in place of what this one did.
  void take_received(const Console &other) { received_ = other.received_; }
  // Forgets what it received after `t`: a run gone back to `t` receives it again.
  void forget_after(Ticks t) {
    while (!received_.empty() && received_.back().time > t) received_.pop_back();
  }
  std::string text() const;

 private:
  struct Typed {
    Ticks at;
    std::uint8_t value;
    LineErrors errors;
  };
  struct ModemChange {
    Ticks at;
    unsigned bit;
    bool level;
  };
  void from_board(const SerialChar &c);
  void type_next();
  void next_bit();
  void change_modem();
  static void visit(StateIo &io, Typed &t);

  Scheduler &sched_;
  std::function<void(const std::string &)> note_;
  Line txd_;
  Timer timer_;
  std::deque<Typed> typed_;  // in time order, ties in the order typed
  // The character on the line.
  bool sending_ = false;
  Typed current_{};
  std::uint16_t frame_ = 0;
  unsigned sent_ = 0;
  Ticks start_ = 0;
  std::vector<ConsoleByte> received_;
  bool mismatch_noted_ = false;
  // The modem inputs it drives, and the changes to come.
  Timer modem_timer_;
  std::deque<ModemChange> modem_;
  std::uint8_t modem_lines_ = 0;
  std::function<void(std::uint8_t)> modem_out_;
};

}  // namespace varnek
