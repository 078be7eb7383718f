#include "observers/gdb/rsp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/errors.h"

namespace varnek::gdb {

Connection::Connection(int fd) : fd_(fd) {
  if (fd_ >= 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Connection::receive() {
  // A client that floods us is read as fast as it sends; the buffer never holds more than one
  // over-long packet's worth of what is still to be parsed.
  char buf[4096];
  for (;;) {
    if (fd_ < 0) return false;
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      in_.append(buf, static_cast<std::size_t>(n));
      if (in_.size() > 4 * kMaxPacket) return true;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0 && errno == EINTR) continue;
    close();
    return false;
  }
}

void Connection::write_all(const std::string &bytes) {
  for (std::size_t off = 0; fd_ >= 0 && off < bytes.size();) {
    const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {  // a slow reader: wait for room
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 5000) > 0) continue;
    }
    close();
    return;
  }
}

std::optional<Connection::Packet> Connection::next() {
  std::size_t i = 0;
  if (skipping_) {  // the rest of an over-long packet, up to its checksum
    const std::size_t hash = in_.find('#');
    if (hash == std::string::npos || hash + 2 >= in_.size()) {
      in_.clear();  // hold nothing of it; the '#' and the checksum are still to come
      if (hash != std::string::npos) in_.assign(1, '#');
      return std::nullopt;
    }
    in_.erase(0, hash + 3);
    skipping_ = false;
    if (!no_ack_) write_all("+");
    return Packet{Packet::TooLong, {}};
  }
  for (;;) {
    if (i >= in_.size()) {
      in_.clear();
      return std::nullopt;
    }
    const char c = in_[i];
    if (c == 0x03) {
      in_.erase(0, i + 1);
      return Packet{Packet::Interrupt, {}};
    }
    if (c == '-') {  // the client missed our last reply
      if (!last_sent_.empty()) write_all(last_sent_);
      ++i;
      continue;
    }
    if (c != '$') {  // '+' and line noise between packets
      ++i;
      continue;
    }
    const std::size_t hash = in_.find('#', i + 1);
    if (hash == std::string::npos || hash - i - 1 > kMaxPacket) {
      in_.erase(0, i);
      if (hash != std::string::npos || in_.size() > kMaxPacket + 1) {  // too long to be one of ours
        skipping_ = true;
        return next();
      }
      return std::nullopt;
    }
    if (hash + 2 >= in_.size()) {  // the checksum has not all arrived
      in_.erase(0, i);
      return std::nullopt;
    }
    const std::string data = in_.substr(i + 1, hash - i - 1);
    const char digits[3] = {in_[hash + 1], in_[hash + 2], 0};
    in_.erase(0, hash + 3);
    unsigned sum = 0;
    for (unsigned char ch : data) sum += ch;
    char *end = nullptr;
    const unsigned long given = std::strtoul(digits, &end, 16);
    if (end != digits + 2 || given != (sum & 0xFF)) {
      if (!no_ack_) write_all("-");  // a bad checksum: ask again
      i = 0;
      continue;
    }
    if (!no_ack_) write_all("+");
    if (data.size() > kMaxPacket) return Packet{Packet::TooLong, {}};
    // Binary data: '}' escapes the next byte, XORed with 0x20.
    std::string out;
    for (std::size_t k = 0; k < data.size(); ++k)
      out.push_back(data[k] == '}' && k + 1 < data.size() ? static_cast<char>(data[++k] ^ 0x20) : data[k]);
    return Packet{Packet::Data, out};
  }
}

void Connection::send(const std::string &payload) {
  std::string framed = "$";
  unsigned sum = 0;
  for (char ch : payload) {
    if (ch == '$' || ch == '#' || ch == '}' || ch == '*') {
      framed.push_back('}');
      sum += '}';
      ch = static_cast<char>(ch ^ 0x20);
    }
    framed.push_back(ch);
    sum += static_cast<unsigned char>(ch);
  }
  char cs[4];
  std::snprintf(cs, sizeof cs, "#%02x", sum & 0xFF);
  framed += cs;
  last_sent_ = framed;
  write_all(framed);
}

}  // namespace varnek::gdb
