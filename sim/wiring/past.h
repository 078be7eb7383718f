// What an output of a run does when the run goes back in its history: it holds still while the
// board replays what it was told already, and takes back what followed a moment whose future
// changed.
#pragma once

#include "wiring/ticks.h"

namespace varnek {

class PastListener {
 public:
  // The board was restored to `at`; what it does up to `head` it did before.
  virtual void restored(Ticks /*at*/, Ticks /*head*/) {}
  // The future changed at `at`: what was told after it is void.
  virtual void discarded(Ticks /*at*/) {}
  // The board replays its past (true), or is in the present again (false).
  virtual void replaying(bool /*replay*/) {}

 protected:
  ~PastListener() = default;
};

}  // namespace varnek
