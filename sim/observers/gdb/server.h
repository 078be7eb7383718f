// One debugger's conversation with the board: the connection, the protocol's command set and the
// board's target view, with its history for going back. It carries out what each packet asks
// (continue, step, the reverse ones, detach, kill) and sends the stop replies. Running the board
// in the present, slice by slice, is its host's: the server tells the host when the board is to
// run on and when it moved while held, and hears from it what each slice came to.
#pragma once

#include "observers/gdb/board_target.h"
#include "observers/gdb/rsp.h"
#include "observers/gdb/stub.h"

namespace varnek::gdb {

class DebugServer {
 public:
  class Host {
   public:
    // The board runs on in the present for the client, from where it is now.
    virtual void resumed() = 0;
    // The board moved while the client held it (a step, a run along its history, a jump): what
    // follows the board catches up.
    virtual void moved() = 0;

   protected:
    ~Host() = default;
  };
  enum class Ended { No, Detached, Killed };
  // Held: the client finds the board held (at its reset vector). Stop: the board was running and
  // stops where it is. ReadOnly: another client holds the board; this one leaves the board and
  // its run as they are, and reads memory and registers live.
  enum class Mode { Held, Stop, ReadOnly };

  DebugServer(int fd, Rig &board, History *history, Host &host, Mode mode);

  int fd() const { return connection_.fd(); }
  // Reads what the client sent and answers it: whether it went away, detached or killed the run.
  Ended serve();
  // The board ran a slice in the present for the client: the stop reply when the stop means
  // something to the debugger, or when the run came to its bound, which it cannot pass.
  void ran(const Machine::Result &r, bool at_bound);
  // The board runs for the client; with a stop reply owed, nothing but the interrupt is asked.
  bool running() const { return running_; }

 private:
  std::optional<Ended> carry_out(const Stub::Action &a);
  void stopped(const StopEvent &e);
  void resume();
  StopEvent event(const Machine::Result &r) const { return target_.stop_event(r).value_or(StopEvent{StopEvent::Step}); }

  Connection connection_;
  BoardTarget target_;
  Stub stub_;
  Rig &board_;
  History *history_;
  Host &host_;
  bool running_ = false;  // the board runs for the client
  bool owed_ = false;     // and the client waits for its stop reply
};

}  // namespace varnek::gdb
