// The console's far end for a person outside the simulator: a pseudo-terminal (picocom, screen,
// socat) or a raw TCP socket on 127.0.0.1 (socat, telnet, netcat). Both keep what the firmware
// sent until a client has read it, up to 64 KiB, so a client that connects late still sees the
// first line; what it types comes back as bytes for the UART.
#pragma once

#include <poll.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/listener.h"

namespace varnek {

class ConsolePort {
 public:
  static constexpr std::size_t kKeep = 64 * 1024;

  virtual ~ConsolePort() = default;

  // Where a client connects, for the announcement: the terminal's path or HOST:PORT.
  virtual std::string where() const = 0;
  // Descriptors to wait on.
  virtual void fds(std::vector<pollfd> &out) const = 0;
  // Takes what arrived, `room` bytes at most (typed bytes are appended to `typed`; the rest waits
  // in the client's channel), notes clients coming and going, and sends what it can of what is kept.
  virtual void service(std::vector<std::uint8_t> &typed, std::size_t room) = 0;
  // Bytes the client typed that are still in its channel.
  virtual std::size_t unread() const = 0;
  // A client has been connected at some time.
  virtual bool client_seen() const = 0;
  // A client that had connected has gone.
  virtual bool hung_up() const = 0;

  // A client that hangs up leaves the console open for the next (while a debugger holds the run).
  void stay_open() { stay_open_ = true; }

  // What the firmware sent, kept until read; beyond the bound the oldest unread bytes go.
  void keep(const std::string &bytes);
  std::size_t dropped() const { return dropped_; }

 protected:
  std::string kept_;         // sent by the firmware, not yet known to be read by a client
  std::size_t written_ = 0;  // how much of kept_ has gone into the channel
  std::size_t dropped_ = 0;
  bool input_full_ = false;  // the console's queue is full: input waits in the client's channel
  bool stay_open_ = false;
};

// A pseudo-terminal in raw mode (no echo, no CR/LF translation), its far side held open by us so
// nothing fails or spins while no client has it. Bytes are written only while a client has it
// open and has set it up, so the flush picocom makes as it opens loses nothing; they count as
// read once they have left the terminal's input queue.
class PtyPort : public ConsolePort {
 public:
  // `link`, when given, becomes a symbolic link to the terminal; it must not exist, or be a stale
  // link of an earlier run (into /dev/pts, to a terminal that is gone).
  explicit PtyPort(std::string link);
  ~PtyPort() override;
  PtyPort(const PtyPort &) = delete;
  PtyPort &operator=(const PtyPort &) = delete;

  std::string where() const override { return path_; }
  void fds(std::vector<pollfd> &out) const override;
  void service(std::vector<std::uint8_t> &typed, std::size_t room) override;
  std::size_t unread() const override;
  bool client_seen() const override { return opens_ > 0; }
  bool hung_up() const override { return opens_ > 0 && closes_ >= opens_; }

  // Whether a link at `link` may be made: nothing there, or a stale one of ours. Throws a
  // SimError naming what is there otherwise.
  static void check_link(const std::string &link);
  // Removes the link if it still points at our terminal (also from a signal's path out).
  void remove_link();

 private:
  void watch_clients();
  void check_ready(bool flushed);
  bool read_terminal(std::vector<std::uint8_t> &typed, std::size_t room);  // true when the client flushed its input
  void confirm_read();
  void write_kept();

  std::string link_, path_;
  int master_ = -1, slave_ = -1, notify_ = -1;
  int opens_ = 0, closes_ = 0;
  bool linked_ = false;
  // The client's setting up of the terminal, seen against the settings we gave it.
  static constexpr std::chrono::milliseconds kSettle{200};
  termios settings_{};
  bool ready_ = false;
  std::chrono::steady_clock::time_point opened_at_{};
};

// One client at a time on 127.0.0.1:PORT; another that connects meanwhile is turned away, and
// one that connects after the first hung up too, unless the console stays open.
class TcpPort : public ConsolePort {
 public:
  explicit TcpPort(std::uint16_t port);
  ~TcpPort() override;
  TcpPort(const TcpPort &) = delete;
  TcpPort &operator=(const TcpPort &) = delete;

  std::string where() const override { return "127.0.0.1:" + std::to_string(listener_.port()); }
  void fds(std::vector<pollfd> &out) const override;
  void service(std::vector<std::uint8_t> &typed, std::size_t room) override;
  std::size_t unread() const override;
  bool client_seen() const override { return seen_; }
  bool hung_up() const override { return seen_ && client_ < 0; }

 private:
  Listener listener_;
  int client_ = -1;
  bool seen_ = false;
  void hang_up();
  // The client shut down its sending side: no more input, though it may still read.
  bool input_closed_ = false;
};

}  // namespace varnek
