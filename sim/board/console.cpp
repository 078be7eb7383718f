/*
 * Simulates the terminal at the other end of the serial line. Characters from the board arrive
 * whole in from_board, which stores them with their time and whether they were readable. Bytes to
 * type wait in a queue in time order; type_next takes the first and next_bit puts it on the line
 * one bit per timer event. Modem changes have a queue and timer of their own.
 */
#include "board/console.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <sstream>

namespace varnek {

// One timer has two uses: while sending_ is set it marks the next bit edge, otherwise the start of
// the next queued byte.
Console::Console(Scheduler &sched, std::function<void(const std::string &)> note)
    : sched_(sched),
      note_(std::move(note)),
      txd_("console.txd", sched, true),
      timer_(sched, [this] { sending_ ? next_bit() : type_next(); }),
      modem_timer_(sched, [this] { change_modem(); }) {}

void Console::listen(Line &from_board) {
  from_board.on_char([this](const SerialChar &c) { this->from_board(c); });
}

void Console::from_board(const SerialChar &c) {
  const std::uint8_t value = c.value;
  const std::optional<double> &baud = c.baud;
  // A rate of 117000 is 1.6 % off and readable; 9600 is 92 % off and garbled, as is a character
  // with no rate at all.
  const bool garbled = !baud || std::fabs(*baud / kBaud - 1.0) > kTolerance;
  if (garbled && !mismatch_noted_) {
    std::ostringstream s;
    s << "UART: programmed " << (baud ? std::lround(*baud) : 0) << " baud, the console listens at 115200";
    note_(s.str());
    mismatch_noted_ = true;
  }
  received_.push_back(ConsoleByte{sched_.now(), value, garbled});
}

void Console::type_at(Ticks when, std::uint8_t value, LineErrors errors) {
  // Typing goes forward in time: the place is at the end but for bytes given out of order.
  auto it = typed_.end();
  while (it != typed_.begin() && std::prev(it)->at > when) --it;
  // Entries due at the same time stay ahead of the new one, so ties keep the order typed.
  typed_.insert(it, Typed{when, value, errors});
  // During a character the timer belongs to its bits; next_bit arms it for the queue afterwards.
  if (!sending_) timer_.at(typed_.front().at);
}

void Console::modem_at(Ticks when, unsigned bit, bool level) {
  auto it = modem_.end();
  while (it != modem_.begin() && std::prev(it)->at > when) --it;
  modem_.insert(it, ModemChange{when, bit, level});
  modem_timer_.at(modem_.front().at);
}

void Console::change_modem() {
  const ModemChange m = modem_.front();
  modem_.pop_front();
  // With lines at 0001, bit 2 going high gives 0101; the receiver gets the whole set, not the
  // change.
  modem_lines_ = static_cast<std::uint8_t>(m.level ? modem_lines_ | 1u << m.bit : modem_lines_ & ~(1u << m.bit));
  if (modem_out_) modem_out_(modem_lines_);
  if (!modem_.empty()) modem_timer_.at(modem_.front().at);
}

void Console::forget_input_after(Ticks t) {
  std::erase_if(typed_, [t](const Typed &x) { return x.at > t; });
  std::erase_if(modem_, [t](const ModemChange &m) { return m.at > t; });
  // A character already on the line is finished, so its bit timer must not be touched.
  if (!sending_) {
    if (typed_.empty())
      timer_.cancel();
    else
      timer_.at(typed_.front().at);
  }
  if (modem_.empty())
    modem_timer_.cancel();
  else
    modem_timer_.at(modem_.front().at);
}

void Console::visit(StateIo &io, Typed &t) {
  io.time("at", t.at);
  io("value", t.value);
  io("parity", t.errors.parity);
  io("framing", t.errors.framing);
  io("break", t.errors.brk);
  io("overrun", t.errors.overrun);
}

void Console::state(StateIo &io) {
  io.section("console", 1, [this](StateIo &io) {
    io("txd", txd_);
    timer_.state(io, "timer");
    std::uint64_t n = typed_.size();
    io.count("typed", n, 13);
    // On loading, the count read sets the queue's size before its entries are visited.
    if (io.loading()) typed_.resize(static_cast<std::size_t>(n));
    io.group("queue", [&] {
      for (Typed &t : typed_) visit(io, t);
    });
    io("sending", sending_);
    io.group("current", [&] { visit(io, current_); });
    io("frame", frame_, std::uint16_t{0x3FF});
    io("sent", sent_, 10u);
    io.time("start", start_);
    io("mismatch_noted", mismatch_noted_);
    modem_timer_.state(io, "modem_timer");
    std::uint64_t m = modem_.size();
    io.count("modem", m, 10);
    if (io.loading()) modem_.resize(static_cast<std::size_t>(m));
    io.group("modem_changes", [&] {
      for (ModemChange &c : modem_) {
        io.time("at", c.at);
        io("bit", c.bit, 3u);
        io("level", c.level);
      }
    });
    io("modem_lines", modem_lines_, std::uint8_t{0x0F});
    if (!io.loading()) return;
    // type_at searches from the back and the timers are armed from the front, so both queues must
    // be sorted.
    for (std::size_t i = 1; i < typed_.size(); ++i)
      if (typed_[i].at < typed_[i - 1].at) io.refuse("queue", "is out of time order");
    for (std::size_t i = 1; i < modem_.size(); ++i)
      if (modem_[i].at < modem_[i - 1].at) io.refuse("modem_changes", "are out of time order");
  });
}

// Start bit, eight data bits least significant first, stop bit; a break holds the line low for
// the whole character, a framing error sends the stop bit low.
void Console::type_next() {
  current_ = typed_.front();
  typed_.pop_front();
  // Bit 0 is the start bit and bit 9 the stop bit: 0x55 becomes 0x2AA, or 0x0AA with a framing
  // error.
  frame_ = static_cast<std::uint16_t>(current_.value << 1 | (current_.errors.framing ? 0 : 1u << 9));
  if (current_.errors.brk) frame_ = 0;
  sending_ = true;
  sent_ = 0;
  start_ = sched_.now();
  next_bit();
}

void Console::next_bit() {
  static constexpr double kBitTicks = kTicksPerSecond / kBaud;
  if (sent_ == 10) {
    txd_.set(true);
    sending_ = false;
    txd_.send_char(SerialChar{current_.value, current_.errors, kBaud});
    // A byte whose time passed during this character starts at once.
    if (!typed_.empty()) timer_.at(std::max(sched_.now(), typed_.front().at));
    return;
  }
  txd_.set((frame_ >> sent_) & 1);
  ++sent_;
  // Each edge is reckoned from the start bit, so rounding does not add up over the ten bits.
  timer_.at(start_ + static_cast<Ticks>(std::llround(sent_ * kBitTicks)));
}

std::string Console::text() const {
  std::string s;
  for (const auto &b : received_) s.push_back(static_cast<char>(b.value));
  return s;
}

}  // namespace varnek
