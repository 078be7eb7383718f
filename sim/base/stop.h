// A stop asked for from outside the board (SIGINT, SIGTERM, SIGHUP): whatever may take long looks
// at it and ends, so that no loop outlives a user's Ctrl-C.
#pragma once

#include <csignal>
#include <exception>

namespace varnek {

struct StopRequested : std::exception {
  explicit StopRequested(int s) : signal(s) {}
  const char *what() const noexcept override { return "stopped by a signal"; }
  int signal;
};

class StopRequest {
 public:
  // From a signal handler: the first signal is kept.
  static void raise(int sig) {
    if (!signal_) signal_ = sig;
  }
  static int raised() { return signal_; }
  // Throws StopRequested once a stop was asked for.
  static void check() {
    if (signal_) throw StopRequested(signal_);
  }

 private:
  static inline volatile std::sig_atomic_t signal_ = 0;
};

}  // namespace varnek
