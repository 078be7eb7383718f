#include "observers/gdb/stub.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "observers/gdb/rsp.h"

namespace varnek::gdb {

namespace {

std::string Hex(const std::string &bytes) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

bool Unhex(const std::string &hex, std::string &out) {
  if (hex.size() % 2) return false;
  out.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    char *end = nullptr;
    const std::string byte = hex.substr(i, 2);
    const unsigned long v = std::strtoul(byte.c_str(), &end, 16);
    if (end != byte.c_str() + 2) return false;
    out.push_back(static_cast<char>(v));
  }
  return true;
}

// A register as GDB sends it: four bytes, little-endian, in hexadecimal.
std::string Word(std::uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  return Hex(b);
}

bool ParseWord(const std::string &hex, std::uint32_t &v) {
  std::string b;
  if (hex.size() != 8 || !Unhex(hex, b)) return false;
  v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[static_cast<std::size_t>(i)])) << (8 * i);
  return true;
}

bool Number(const std::string &s, std::uint32_t &v) {
  if (s.empty() || s.size() > 8) return false;
  char *end = nullptr;
  v = static_cast<std::uint32_t>(std::strtoul(s.c_str(), &end, 16));
  return *end == '\0';
}

// "ADDR,LENGTH" followed by `rest` (":..." or nothing).
bool AddressLength(const std::string &s, std::uint32_t &address, std::uint32_t &length, std::string *rest = nullptr) {
  const auto comma = s.find(',');
  if (comma == std::string::npos) return false;
  const auto colon = s.find(':', comma);
  if (!rest && colon != std::string::npos) return false;
  if (rest) *rest = colon == std::string::npos ? "" : s.substr(colon + 1);
  return Number(s.substr(0, comma), address) &&
         Number(s.substr(comma + 1, colon == std::string::npos ? std::string::npos : colon - comma - 1), length);
}

bool StartsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::uint32_t Crc32(const std::string &bytes, std::uint32_t crc) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
    return t;
  }();
  for (unsigned char b : bytes) crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF];
  return crc;
}

std::string Stub::stop_reply(const StopEvent &e) {
  char buf[64];
  switch (e.kind) {
    case StopEvent::Interrupt:
      return last_stop_ = "T02thread:1;";
    case StopEvent::HistoryBegin:
      return last_stop_ = "T05replaylog:begin;thread:1;";
    case StopEvent::MemoryFault:
      return last_stop_ = "T0bthread:1;";
    case StopEvent::UndefinedInstruction:
      return last_stop_ = "T04thread:1;";
    case StopEvent::Bound:
      return last_stop_ = "T18thread:1;";  // SIGXCPU: a time limit
    case StopEvent::Watch:
      std::snprintf(buf, sizeof buf, "T05%swatch:%x;thread:1;",
                    e.watch == 'w'   ? ""
                    : e.watch == 'r' ? "r"
                                     : "a",
                    e.address);
      return last_stop_ = buf;
    case StopEvent::Breakpoint: {
      const auto it = breakpoints_.find(target_.read_register(15));
      return last_stop_ = std::string("T05") + (it != breakpoints_.end() && it->second == '1' ? "hwbreak" : "swbreak") +
                          ":;thread:1;";
    }
    case StopEvent::Reset:
    case StopEvent::Step:
      break;
  }
  return last_stop_ = "T05thread:1;";
}

std::string Stub::breakpoint(const std::string &packet, bool insert) {
  // Z<type>,<addr>,<kind>
  const char type = packet[1];
  std::uint32_t address, kind;
  if (packet.size() < 3 || packet[2] != ',' || !AddressLength(packet.substr(3), address, kind)) return "E01";
  switch (type) {
    case '0':
    case '1':
      if (insert) {
        breakpoints_[address & ~1u] = type;
        target_.add_breakpoint(address);
      } else {
        breakpoints_.erase(address & ~1u);
        target_.remove_breakpoint(address);
      }
      return "OK";
    case '2':
    case '3':
    case '4': {
      const char k = type == '2' ? 'w' : type == '3' ? 'r' : 'a';
      if (kind == 0) return "E01";
      if (!insert) {
        target_.remove_watchpoint(address, kind, k);
        return "OK";
      }
      return target_.add_watchpoint(address, kind, k) ? "OK" : "E01";  // every comparator taken
    }
    default:
      return "";
  }
}

std::string Stub::target_xml() const {
  std::string x = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
<architecture>arm</architecture>
<feature name="org.gnu.gdb.arm.m-profile">
)";
  for (int r = 0; r <= 12; ++r)
    x += "<reg name=\"r" + std::to_string(r) + "\" bitsize=\"32\" regnum=\"" + std::to_string(r) + "\"/>\n";
  x += R"(<reg name="sp" bitsize="32" type="data_ptr" regnum="13"/>
<reg name="lr" bitsize="32" regnum="14"/>
<reg name="pc" bitsize="32" type="code_ptr" regnum="15"/>
<reg name="xpsr" bitsize="32" regnum="25"/>
</feature>
<feature name="org.gnu.gdb.arm.m-system">
<reg name="msp" bitsize="32" type="data_ptr" regnum="26"/>
<reg name="psp" bitsize="32" type="data_ptr" regnum="27"/>
<reg name="primask" bitsize="32" regnum="28"/>
<reg name="basepri" bitsize="32" regnum="29"/>
<reg name="faultmask" bitsize="32" regnum="30"/>
<reg name="control" bitsize="32" regnum="31"/>
</feature>
</target>
)";
  return x;
}

std::string Stub::memory_map_xml() const {
  std::string x = R"(<?xml version="1.0"?>
<!DOCTYPE memory-map PUBLIC "+//IDN gnu.org//DTD GDB Memory Map V1.0//EN" "http://sourceware.org/gdb/gdb-memory-map.dtd">
<memory-map>
)";
  char buf[160];
  for (const MemoryRegion &r : target_.memory_map()) {
    if (r.type == MemoryRegion::Flash) {
      std::snprintf(buf, sizeof buf,
                    "<memory type=\"flash\" start=\"0x%x\" length=\"0x%x\"><property "
                    "name=\"blocksize\">0x%x</property></memory>\n",
                    r.start, r.length, r.block);
    } else {
      std::snprintf(buf, sizeof buf, "<memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>\n", r.start, r.length);
    }
    x += buf;
  }
  return x + "</memory-map>\n";
}

// qXfer:...:read:annex:offset,length
std::string Stub::xfer(const std::string &document, const std::string &range) {
  std::uint32_t offset, length;
  if (!AddressLength(range, offset, length)) return "E01";
  if (offset >= document.size()) return "l";
  const std::string chunk = document.substr(offset, length);
  return (offset + chunk.size() < document.size() ? "m" : "l") + chunk;
}

// LLDB's view of one address: the region holding it, or the gap up to the next one.
std::string Stub::region_info(std::uint32_t address) const {
  std::uint64_t next = 0x100000000;
  char b[96];
  for (const MemoryRegion &r : target_.memory_map()) {
    if (address >= r.start && address - r.start < r.length) {
      std::snprintf(b, sizeof b, "start:%x;size:%x;permissions:%s;", r.start, r.length,
                    r.type == MemoryRegion::Flash ? "rx"
                    : r.type == MemoryRegion::Ram ? "rwx"
                                                  : "rw");
      return b;
    }
    if (r.start > address) next = std::min<std::uint64_t>(next, r.start);
  }
  std::snprintf(b, sizeof b, "start:%x;size:%llx;", address, static_cast<unsigned long long>(next - address));
  return b;
}

std::string Stub::query(const std::string &p, std::vector<std::string> &replies) {
  if (StartsWith(p, "qSupported"))
    return "PacketSize=" +
           [] {
             char b[16];
             std::snprintf(b, sizeof b, "%zx", Connection::kMaxPacket);
             return std::string(b);
           }() +
           ";qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;vContSupported+;QStartNoAckMode+;"
           "ReverseStep+;ReverseContinue+";
  for (const auto &[prefix, document] :
       {std::pair<const char *, std::string>{"qXfer:features:read:target.xml:", target_xml()},
        {"qXfer:memory-map:read::", memory_map_xml()}})
    if (StartsWith(p, prefix)) return xfer(document, p.substr(std::strlen(prefix)));
  if (p == "qAttached") return "1";
  if (p == "qfThreadInfo") return "m1";
  if (p == "qsThreadInfo") return "l";
  if (p == "qC") return "QC1";
  if (p == "qSymbol::") return "OK";
  // LLDB: what the host and the program are, the memory map region by region, the comparators.
  if (p == "qHostInfo") return "triple:" + Hex(kTriple) + ";endian:little;ptrsize:4;";
  if (p == "qProcessInfo")
    return "pid:1;parent-pid:1;triple:" + Hex(kTriple) + ";ostype:unknown;endian:little;ptrsize:4;";
  if (StartsWith(p, "qMemoryRegionInfo:")) {
    std::uint32_t address;
    if (!Number(p.substr(18), address)) return "E01";
    return region_info(address);
  }
  if (p == "qWatchpointSupportInfo" || p == "qWatchpointSupportInfo:")
    return "num:" + std::to_string(target_.watchpoint_limit()) + ";";
  if (StartsWith(p, "qCRC:")) {
    std::uint32_t address, length;
    std::string bytes;
    if (!AddressLength(p.substr(5), address, length) || !target_.read_memory(address, length, bytes)) return "E01";
    char b[16];
    std::snprintf(b, sizeof b, "C%x", Crc32(bytes));
    return b;
  }
  if (StartsWith(p, "qRcmd,")) {
    std::string command;
    if (!Unhex(p.substr(6), command)) return "E01";
    bool known = false;
    const std::string text = target_.monitor(command, known);
    if (!known) return Hex("unknown monitor command '" + command + "'; monitor help lists them\n");
    if (command == "reset") last_stop_ = "S05";
    // Console output in pieces that fit a packet, then the end of the command.
    for (std::size_t i = 0; i < text.size(); i += 1024) replies.push_back("O" + Hex(text.substr(i, 1024)));
    return "OK";
  }
  return "";
}

Stub::Action Stub::handle(const std::string &p, std::vector<std::string> &replies) {
  Action action;
  auto reply = [&](std::string r) {
    replies.push_back(std::move(r));
    return action;
  };
  auto resume = [&](Action::Kind kind, int signal) {
    action.kind = kind;
    action.signal = signal;
    return action;
  };
  if (p.empty()) return reply("");
  std::uint32_t address, length, value;
  std::string rest, bytes;
  switch (p[0]) {
    case '!':
      extended_ = true;
      return reply("OK");
    case '?':
      return reply(killed_ ? "W00" : last_stop_);
    case 'g': {
      std::string s;
      for (int r : kRegisters) s += Word(target_.read_register(r));
      return reply(s);
    }
    case 'G': {
      if (p.size() != 1 + 8 * std::size(kRegisters)) return reply("E01");
      std::uint32_t values[std::size(kRegisters)];
      for (std::size_t i = 0; i < std::size(kRegisters); ++i)
        if (!ParseWord(p.substr(1 + 8 * i, 8), values[i])) return reply("E01");
      for (std::size_t i = 0; i < std::size(kRegisters); ++i) target_.write_register(kRegisters[i], values[i]);
      return reply("OK");
    }
    case 'p': {
      std::uint32_t n;
      if (!Number(p.substr(1), n)) return reply("E01");
      for (int r : kRegisters)
        if (static_cast<std::uint32_t>(r) == n) return reply(Word(target_.read_register(r)));
      return reply("E01");
    }
    case 'P': {
      const auto eq = p.find('=');
      std::uint32_t n;
      if (eq == std::string::npos || !Number(p.substr(1, eq - 1), n) || !ParseWord(p.substr(eq + 1), value))
        return reply("E01");
      for (int r : kRegisters)
        if (static_cast<std::uint32_t>(r) == n) {
          target_.write_register(r, value);
          return reply("OK");
        }
      return reply("E01");
    }
    case 'm':
      if (!AddressLength(p.substr(1), address, length) || length > Connection::kMaxPacket / 2 ||
          !target_.read_memory(address, length, bytes))
        return reply("E01");
      return reply(Hex(bytes));
    case 'M':
      if (!AddressLength(p.substr(1), address, length, &rest) || rest.size() != 2ull * length || !Unhex(rest, bytes))
        return reply("E01");
      return reply(target_.write_memory(address, bytes) ? "OK" : "E01");
    case 'X':
      if (!AddressLength(p.substr(1), address, length, &rest) || rest.size() != length) return reply("E01");
      return reply(target_.write_memory(address, rest) ? "OK" : "E01");
    case 'c':
      return resume(Action::Continue, 0);
    case 'b':  // backwards: the board keeps its history
      if (p == "bc") return resume(Action::ReverseContinue, 0);
      if (p == "bs") return resume(Action::ReverseStep, 0);
      return reply("");
    case 's':
      return resume(Action::Step, 0);
    case 'C':
    case 'S': {
      std::uint32_t sig;
      if (!Number(p.substr(1, p.find(';') == std::string::npos ? std::string::npos : p.find(';') - 1), sig))
        return reply("E01");
      return resume(p[0] == 'S' ? Action::Step : Action::Continue, static_cast<int>(sig));
    }
    case 'Z':
    case 'z':
      return reply(breakpoint(p, p[0] == 'Z'));
    case 'H':
    case 'T':
      return reply("OK");  // one thread
    case 'D':
      action.kind = Action::Detach;
      return reply("OK");
    case 'k':           // gdb reads no reply; LLDB waits for the exit
      if (extended_) {  // the connection stays: the client may run the program again
        killed_ = true;
        return reply("X09");
      }
      action.kind = Action::Kill;
      return reply("X09");
    case 'R':  // extended mode's restart: no reply
      if (!extended_) return reply("");
      target_.reset();
      killed_ = false;
      last_stop_ = "S05";
      return action;
    case 'q':
    case 'Q':
      if (p == "QStartNoAckMode") {
        no_ack_ = true;
        return reply("OK");
      }
      {
        std::string r = query(p, replies);
        return reply(r);
      }
    case 'v':
      if (p == "vCont?") return reply("vCont;c;C;s;S");
      if (StartsWith(p, "vCont;")) {
        // One thread: the first action decides.
        const std::string act = p.substr(6, p.find_first_of(":;", 6) - 6);
        std::uint32_t sig;
        if (act == "c") return resume(Action::Continue, 0);
        if (act == "s") return resume(Action::Step, 0);
        if (act.size() > 1 && (act[0] == 'C' || act[0] == 'S') && Number(act.substr(1), sig))
          return resume(act[0] == 'S' ? Action::Step : Action::Continue, static_cast<int>(sig));
        return reply("E01");
      }
      if (StartsWith(p, "vKill")) {
        if (extended_) {
          killed_ = true;
          return reply("OK");
        }
        action.kind = Action::Kill;
        return reply("OK");
      }
      if (StartsWith(p, "vRun")) {
        if (!extended_) return reply("E01");
        target_.reset();
        killed_ = false;
        last_stop_ = "S05";
        return reply("S05");
      }
      if (StartsWith(p, "vFlashErase:")) {
        if (!AddressLength(p.substr(12), address, length) || !in_flash(address, length)) return reply("E01");
        return reply(target_.write_memory(address, std::string(length, '\xFF')) ? "OK" : "E01");
      }
      if (StartsWith(p, "vFlashWrite:")) {
        const auto colon = p.find(':', 12);
        if (colon == std::string::npos || !Number(p.substr(12, colon - 12), address)) return reply("E01");
        const std::string data = p.substr(colon + 1);
        if (!in_flash(address, data.size())) return reply("E01");
        return reply(target_.write_memory(address, data) ? "OK" : "E01");
      }
      if (p == "vFlashDone") {
        target_.flash_done();
        return reply("OK");
      }
      return reply("");
    default:
      return reply("");
  }
}

// Flash packets reach flash only.
bool Stub::in_flash(std::uint32_t address, std::size_t length) const {
  for (const MemoryRegion &r : target_.memory_map())
    if (r.type == MemoryRegion::Flash && address >= r.start && address - r.start <= r.length &&
        length <= r.length - (address - r.start))
      return true;
  return false;
}

}  // namespace varnek::gdb
