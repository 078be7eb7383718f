/*
 * Carries debugger packets over one TCP socket. Incoming bytes pass through a small buffer from
 * which read() assembles packets and checks their sums, while send() frames a reply and keeps it
 * in case the client asks for it again. While the core runs, interrupted() takes bytes from that
 * same buffer, and a stop request it finds is held for the next read(). A socket error or a closed
 * peer sets fd_ to -1: later writes then do nothing, and reads end once the buffer is used up.
 */
#include "rsp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "errors.h"

namespace varnek::gdb {

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

int Connection::next_byte(int timeout_ms) {
  // The socket is touched only when the buffer is used up, so the time-out never delays a byte
  // that has already arrived.
  if (pos_ == in_.size()) {
    in_.clear();
    pos_ = 0;
    if (fd_ < 0) return -1;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
    if (ready == 0) return -2;
    char buf[4096];
    const ssize_t n = ready < 0 ? -1 : recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      close(fd_);
      fd_ = -1;
      return -1;
    }
    in_.assign(buf, static_cast<std::size_t>(n));
  }
  // Without the unsigned cast a byte 0xFF would come back as -1 and look like the end of the
  // connection.
  return static_cast<unsigned char>(in_[pos_++]);
}

void Connection::write_all(const std::string &bytes) {
  for (std::size_t off = 0; fd_ >= 0 && off < bytes.size();) {
    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL makes a vanished client
    // an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    off += static_cast<std::size_t>(n);
  }
}

std::optional<Connection::Packet> Connection::read() {
  if (pending_interrupt_) {
    pending_interrupt_ = false;
    return Packet{Packet::Interrupt, {}};
  }
  for (;;) {
    int c = next_byte(-1);
    if (c < 0) return std::nullopt;
    if (c == 0x03) return Packet{Packet::Interrupt, {}};
    if (c == '-') {  // the client missed our last reply
      if (!last_sent_.empty()) write_all(last_sent_);
      continue;
    }
    if (c != '$') continue;  // '+' and line noise between packets
    std::string data;
    unsigned sum = 0;
    bool too_long = false;
    while ((c = next_byte(-1)) >= 0 && c != '#') {
      sum += static_cast<unsigned>(c);
      // The sum goes on past the size limit, so an oversized packet still passes its checksum and
      // is reported as TooLong, not requested again.
      if (data.size() < kMaxPacket) {
        data.push_back(static_cast<char>(c));
      } else {
        too_long = true;
      }
    }
    if (c < 0) return std::nullopt;  // gone in the middle of a packet
    const int h = next_byte(-1), l = next_byte(-1);
    if (h < 0 || l < 0) return std::nullopt;
    const char digits[3] = {static_cast<char>(h), static_cast<char>(l), 0};
    char *end = nullptr;
    const unsigned long given = std::strtoul(digits, &end, 16);
    // The end pointer catches bad digits: "4g" stops after one character and is refused.
    if (end != digits + 2 || given != (sum & 0xFF)) {
      if (!no_ack_) write_all("-");  // a bad checksum: ask again
      continue;
    }
    if (!no_ack_) write_all("+");
    if (too_long) return Packet{Packet::TooLong, {}};
    // Binary data: '}' escapes the next byte, XORed with 0x20.
    std::string out;
    // Unescaping follows the checksum, which covers the bytes as sent. For example '}' then 0x03
    // becomes '#' (0x23).
    for (std::size_t i = 0; i < data.size(); ++i)
      out.push_back(data[i] == '}' && i + 1 < data.size() ? static_cast<char>(data[++i] ^ 0x20) : data[i]);
    return Packet{Packet::Data, out};
  }
}

bool Connection::interrupted(int timeout_ms) {
  if (pending_interrupt_) return true;
  for (;;) {
    const int c = next_byte(timeout_ms);
    if (c == -2) return false;
    if (c == -1) return true;  // gone: stop running for it
    if (c == 0x03) {
      pending_interrupt_ = true;
      return true;
    }
    timeout_ms = 0;  // anything else while running is stray: '+' acknowledgements
  }
}

void Connection::send(const std::string &payload) {
  std::string framed = "$";
  unsigned sum = 0;
  for (char ch : payload) {
    // '*' is escaped too, because in a reply it would announce a run-length count.
    if (ch == '$' || ch == '#' || ch == '}' || ch == '*') {
      framed.push_back('}');
      sum += '}';
      ch = static_cast<char>(ch ^ 0x20);
    }
    framed.push_back(ch);
    sum += static_cast<unsigned char>(ch);
  }
  // "OK" sums to 0x4F + 0x4B = 0x9A and goes out as "$OK#9a".
  char cs[4];
  std::snprintf(cs, sizeof cs, "#%02x", sum & 0xFF);
  framed += cs;
  last_sent_ = framed;
  write_all(framed);
}

Listener::Listener(std::uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw SimError(std::string("gdb: socket: ") + std::strerror(errno));
  const int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 1) != 0)
    throw SimError("gdb: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  // With port 0 the kernel picks the port, so the real number is read back.
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
  port_ = ntohs(a.sin_port);
}

Listener::~Listener() {
  if (fd_ >= 0) close(fd_);
}

int Listener::accept_one() {
  const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) throw SimError(std::string("gdb: accept: ") + std::strerror(errno));
  const int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return c;
}

}  // namespace varnek::gdb
