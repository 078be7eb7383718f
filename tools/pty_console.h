// The console on a pseudo-terminal: what the firmware sends goes to the terminal, what the user
// types there reaches the UART at the virtual time it is read. Virtual time never runs ahead of
// wall time, so the console shows the firmware's pace as a person would see it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board.h"

namespace varnek {

class PtyConsole {
 public:
  struct Typed {
    Ticks at;
    std::uint8_t value;
  };

  // Opens the pseudo-terminal in raw mode and keeps its far side open, so nothing spins or fails
  // while no client is attached; `link`, when given, becomes a symbolic link to it.
  explicit PtyConsole(std::string link);
  ~PtyConsole();
  PtyConsole(const PtyConsole &) = delete;
  PtyConsole &operator=(const PtyConsole &) = delete;

  const std::string &path() const { return path_; }

  // Runs the board at wall-clock pace until `bound`, until a client that had connected hangs up,
  // or until `stop` is set (Ctrl-C). Returns the last run's result.
  Board::Result run(Board &board, Ticks bound, const volatile bool &stop);
  const std::vector<Typed> &typed() const { return typed_; }

 private:
  void forward_output(Board &board);
  bool watch_clients();  // false once a client has come and gone

  std::string link_, path_;
  int master_ = -1, slave_ = -1, notify_ = -1;
  std::size_t sent_ = 0;
  int opens_ = 0, closes_ = 0;
  std::vector<Typed> typed_;
};

}  // namespace varnek
