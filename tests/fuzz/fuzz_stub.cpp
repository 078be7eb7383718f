// Fuzz target: the debugger's server, framing, packets and the actions they ask for, against a
// board running the production image with its history kept. The input is what a client sends; a
// continue runs a millisecond of virtual time a slice, as the tool's live run does, for a few
// slices at most.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "observers/gdb/server.h"
#include "rig/history.h"
#include "rig/rig.h"

namespace {

// The host runs the board in slices while the client waits; nothing outside the board to keep.
struct Host : varnek::gdb::DebugServer::Host {
  void resumed() override {}
  void moved() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static varnek::Rig board(VARNEK_FIRMWARE_DIR "/firmware.elf");
  board.power_on();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  {
    using varnek::gdb::DebugServer;
    varnek::History history(board);
    Host host;
    DebugServer server(pair[1], board, &history, host, DebugServer::Mode::Held);
    char sink[65536];
    // The client's bytes go a packet at a time (up to each checksum), one piece a round, as a
    // client that waits for each reply sends them; then it hangs up.
    std::size_t sent = 0;
    for (int rounds = 0, slices = 0; rounds < 4096 && slices < 64; ++rounds) {
      if (sent < size) {
        const auto *hash = static_cast<const std::uint8_t *>(std::memchr(data + sent, '#', size - sent));
        const std::size_t end = hash ? std::min<std::size_t>(size, static_cast<std::size_t>(hash - data) + 3) : size;
        const ssize_t n = write(pair[0], data + sent, end - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
        if (sent == size) shutdown(pair[0], SHUT_WR);
      }
      const DebugServer::Ended ended = server.serve();
      while (read(pair[0], sink, sizeof sink) > 0) {
      }
      if (ended != DebugServer::Ended::No) break;
      if (!server.running()) continue;
      const varnek::Ticks bound = board.now() + varnek::Rig::kSecond / 1000;
      const auto r = board.machine().run(bound, varnek::Machine::AtRest::Wait);
      history.ran();
      server.ran(r, false);
      ++slices;
    }
  }
  close(pair[0]);
  return 0;
}
