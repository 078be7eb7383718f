/*
 * Acts as the far end of the serial line: received bytes are stored with their time and a garbled
 * mark, and typed bytes wait in time order until a single timer sends them.
 */
#include "console.h"

#include <cmath>
#include <sstream>

namespace varnek {

Console::Console(Scheduler &sched, std::function<void(std::uint8_t, LineErrors)> send,
                 std::function<void(const std::string &)> note)
    : sched_(sched), send_(std::move(send)), note_(std::move(note)), timer_(sched, [this] { type_next(); }) {}

void Console::receive(std::uint8_t value, std::optional<double> baud) {
  // A missing baud rate counts as garbled; such bytes are still stored and still appear in text().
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
  // Arms for the earliest entry, since the new byte may be due before those already waiting.
  timer_.at(typed_.begin()->first);
}

void Console::type_next() {
  auto it = typed_.begin();
  send_(it->second.value, it->second.errors);
  typed_.erase(it);
  if (!typed_.empty()) timer_.at(typed_.begin()->first);
}

std::string Console::text() const {
  std::string s;
  for (const auto &b : received_) s.push_back(static_cast<char>(b.value));
  return s;
}

}  // namespace varnek
