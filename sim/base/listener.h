// A TCP port on 127.0.0.1 that clients connect to: the debugger's, and the console's.
#pragma once

#include <cstdint>
#include <string>

namespace varnek {

// Accepts clients on 127.0.0.1:port (0: any free port). Its errors name `who` listens.
class Listener {
 public:
  explicit Listener(std::uint16_t port, const std::string &who = "gdb");
  ~Listener();
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  // A connected socket, or -1 when nobody is waiting.
  int accept_one();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace varnek
