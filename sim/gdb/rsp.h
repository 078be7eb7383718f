// The GDB remote serial protocol's framing over one TCP connection: packets $data#cs with their
// checksum, acknowledgements (until the client asks for no-ack mode), the binary escape, and the
// out-of-band interrupt byte 0x03. It knows nothing of what the packets mean.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace varnek::gdb {

class Connection {
 public:
  // The largest packet accepted; PacketSize in qSupported.
  static constexpr std::size_t kMaxPacket = 0x4000;

  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  struct Packet {
    enum Kind { Data, Interrupt, TooLong } kind;
    std::string data;
  };
  // The next packet, the interrupt byte, or nothing once the client has gone.
  std::optional<Packet> read();
  // True when the interrupt byte arrived; waits up to `timeout_ms` for it (0: just looks).
  bool interrupted(int timeout_ms);
  // Frames and sends one reply.
  void send(const std::string &payload);
  void set_no_ack() { no_ack_ = true; }
  bool open() const { return fd_ >= 0; }

 private:
  int next_byte(int timeout_ms);  // -1 at the end, -2 on a time-out
  void write_all(const std::string &bytes);

  int fd_;
  bool no_ack_ = false;
  bool pending_interrupt_ = false;
  std::string in_;
  std::size_t pos_ = 0;
  std::string last_sent_;
};

// Accepts one client on 127.0.0.1:port (0: any free port).
class Listener {
 public:
  explicit Listener(std::uint16_t port);
  ~Listener();
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  std::uint16_t port() const { return port_; }
  int accept_one();  // the connected socket

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace varnek::gdb
