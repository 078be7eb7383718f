// The GDB remote serial protocol's framing over one TCP connection: packets $data#cs with their
// checksum, acknowledgements (until the client asks for no-ack mode), the binary escape, and the
// out-of-band interrupt byte 0x03. It never blocks: the caller polls the socket and hands over
// what arrived. It knows nothing of what the packets mean.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace varnek::gdb {

class Connection {
 public:
  // The largest packet accepted; PacketSize in qSupported.
  static constexpr std::size_t kMaxPacket = 0x4000;

  explicit Connection(int fd);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  struct Packet {
    enum Kind { Data, Interrupt, TooLong } kind;
    std::string data;
  };
  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Takes what the socket holds; false once the client has gone.
  bool receive();
  // The next whole packet or interrupt among what was received; nothing until one is complete.
  std::optional<Packet> next();
  // Frames and sends one reply.
  void send(const std::string &payload);
  void set_no_ack() { no_ack_ = true; }
  void close();

 private:
  void write_all(const std::string &bytes);

  int fd_;
  bool no_ack_ = false;
  bool skipping_ = false;  // inside an over-long packet
  std::string in_;
  std::string last_sent_;
};

}  // namespace varnek::gdb
