#include "console.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace varnek {

Console::Console(Scheduler &sched, std::function<void(const std::string &)> note)
    : sched_(sched), note_(std::move(note)), txd_("console.txd", sched, true),
      timer_(sched, [this] { sending_ ? next_bit() : type_next(); }) {}

void Console::listen(Line &from_board) {
  from_board.on_char([this](const SerialChar &c) { this->from_board(c); });
}

void Console::from_board(const SerialChar &c) {
  const std::uint8_t value = c.value;
  const std::optional<double> &baud = c.baud;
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
  typed_.emplace(when, Typed{value, errors});
  if (!sending_) timer_.at(typed_.begin()->first);
}

// Start bit, eight data bits least significant first, stop bit; a break holds the line low for
// the whole character, a framing error sends the stop bit low.
void Console::type_next() {
  auto it = typed_.begin();
  current_ = it->second;
  typed_.erase(it);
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
    if (!typed_.empty()) timer_.at(std::max(sched_.now(), typed_.begin()->first));
    return;
  }
  txd_.set((frame_ >> sent_) & 1);
  ++sent_;
  timer_.at(start_ + static_cast<Ticks>(std::llround(sent_ * kBitTicks)));
}

std::string Console::text() const {
  std::string s;
  for (const auto &b : received_) s.push_back(static_cast<char>(b.value));
  return s;
}

}  // namespace varnek
