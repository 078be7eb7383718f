// Fuzz target: the debugger's side of the remote protocol, framing and packets, against a board
// running the production image with its history kept. The input is what a client sends; steps
// run, a continue runs a millisecond of virtual time at most, and the reverse ones go back.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "observers/gdb/board_target.h"
#include "observers/gdb/rsp.h"
#include "observers/gdb/stub.h"
#include "rig/history.h"
#include "rig/rig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static varnek::Rig board(VARNEK_FIRMWARE_DIR "/firmware.elf");
  board.power_on();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  // The client's bytes wait in the socket; what the stub answers is read and dropped.
  for (std::size_t off = 0; off < size;) {
    const ssize_t n = write(pair[0], data + off, size - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  shutdown(pair[0], SHUT_WR);
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  {
    varnek::gdb::Connection connection(pair[1]);
    varnek::History history(board);
    varnek::gdb::BoardTarget target(board);
    target.set_history(&history);
    varnek::gdb::Stub stub(target);
    char sink[65536];
    for (int rounds = 0; rounds < 64; ++rounds) {
      const bool open = connection.receive();
      while (auto p = connection.next()) {
        if (p->kind != varnek::gdb::Connection::Packet::Data) continue;
        std::vector<std::string> replies;
        const auto action = stub.handle(p->data, replies);
        for (const std::string &r : replies) {
          connection.send(r);
          while (read(pair[0], sink, sizeof sink) > 0) {
          }
        }
        using Action = varnek::gdb::Stub::Action;
        using varnek::gdb::StopEvent;
        if (action.kind == Action::Step || action.kind == Action::Continue) {
          target.resume_with(action.signal);
          varnek::Machine::Result r;
          if (action.kind == Action::Step) {
            r = history.step();
          } else if (history.in_past()) {
            r = history.continue_forward().value_or(varnek::Machine::Result{});
          } else {
            r = board.machine().run(board.now() + varnek::Rig::kSecond / 1000, varnek::Machine::AtRest::Wait);
            history.ran();
          }
          connection.send(stub.stop_reply(target.stop_event(r).value_or(StopEvent{StopEvent::Step})));
        }
        if (action.kind == Action::ReverseStep)
          connection.send(stub.stop_reply(StopEvent{history.step_back() ? StopEvent::Step : StopEvent::HistoryBegin}));
        if (action.kind == Action::ReverseContinue)
          connection.send(
              stub.stop_reply(StopEvent{history.continue_back() ? StopEvent::Breakpoint : StopEvent::HistoryBegin}));
        if (action.kind == varnek::gdb::Stub::Action::Kill || action.kind == varnek::gdb::Stub::Action::Detach) break;
      }
      if (!open) break;
    }
  }
  close(pair[0]);
  return 0;
}
