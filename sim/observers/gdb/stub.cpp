/*
 * Decodes the remote protocol's packets and answers them through the Target. handle() finds the
 * payload's row in packets(), refuses a row that changes the board when the client may only read,
 * and otherwise calls its handler with an Exchange that gathers replies and an action. Nothing
 * here runs the core: the caller sends the replies, acts, and comes back with a StopEvent for
 * stop_reply(). The stub keeps what outlives a packet: the last stop's text, the breakpoint types,
 * and the modes the client asked for, which change later replies.
 */
#include "observers/gdb/stub.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "machine/cpu.h"
#include "observers/gdb/rsp.h"

namespace varnek::gdb {

namespace {

std::string Hex(const std::string &bytes) {
  static const char *d = "0123456789abcdef";
  std::string s;
  // Unsigned, so that a byte from 0x80 up is not sign-extended into an index outside the digits.
  for (unsigned char c : bytes) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

// An odd length fails, and so does a pair that strtoul does not consume whole: "4g" stops after
// one digit. On failure `out` may hold the bytes decoded so far; empty input succeeds with empty
// output.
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

// The inverse of Word: "78563412" gives 0x12345678. Anything but eight characters fails, and `v`
// is left alone on failure.
bool ParseWord(const std::string &hex, std::uint32_t &v) {
  std::string b;
  if (hex.size() != 8 || !Unhex(hex, b)) return false;
  v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[static_cast<std::size_t>(i)])) << (8 * i);
  return true;
}

// Reads a number as the protocol writes addresses, lengths and register numbers, most significant
// digit first, unlike register values, which ParseWord takes in byte order. Eight characters at
// most, so the digits fit 32 bits. Trailing characters fail, though `v` has been written by then.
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
  // The first colon after the comma ends the length, so binary data in `rest` may hold colons and
  // commas of its own. "800,4:abcd" gives 0x800, 4 and "abcd".
  const auto colon = s.find(':', comma);
  // A caller that expects no data gets a failure, not data silently dropped.
  if (!rest && colon != std::string::npos) return false;
  if (rest) *rest = colon == std::string::npos ? "" : s.substr(colon + 1);
  return Number(s.substr(0, comma), address) &&
         Number(s.substr(comma + 1, colon == std::string::npos ? std::string::npos : colon - comma - 1), length);
}

}  // namespace

// The CRC that GDB's compare-sections computes: most significant bit first, no reflection and no
// final inversion. The common reflected CRC-32 shares the polynomial but gives other values, so a
// library routine cannot simply replace this one. `crc` is the running value, so a long input can
// be summed in pieces.
std::uint32_t Crc32(const std::string &bytes, std::uint32_t crc) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i << 24;
      // For i = 1, seven shifts bring the bit to the top and the eighth shifts it out, leaving the
      // polynomial itself, 0x04C11DB7, as t[1].
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
    return t;
  }();
  for (unsigned char b : bytes) crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF];
  return crc;
}

// last_stop_ keeps the plain thread name; the client's form is put in on the way out, here and in
// why_stopped().
std::string Stub::stop_reply(const StopEvent &e) { return threaded(stop_text(e)); }

// Each path stores its text in last_stop_, so that a later '?' repeats the reason. The two digits
// after T are GDB's own signal number in hexadecimal: 02 is SIGINT, 04 SIGILL, 05 SIGTRAP, 0b
// SIGSEGV.
std::string Stub::stop_text(const StopEvent &e) {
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
      // A write watchpoint hit at 0x20000010 gives "T05watch:20000010;thread:1;", a read "rwatch",
      // any other kind "awatch". GDB uses the address to tell which of its watchpoints was hit.
      std::snprintf(buf, sizeof buf, "T05%swatch:%x;thread:1;",
                    e.watch == 'w'   ? ""
                    : e.watch == 'r' ? "r"
                                     : "a",
                    e.address);
      return last_stop_ = buf;
    case StopEvent::Breakpoint: {
      // The target is not told whether a breakpoint was asked for as software or hardware, so the
      // type is looked up by the pc of the stop. An address not in the map is reported as swbreak.
      const auto it = breakpoints_.find(target_.read_register(Cpu::kPc));
      return last_stop_ = std::string("T05") + (it != breakpoints_.end() && it->second == '1' ? "hwbreak" : "swbreak") +
                          ":;thread:1;";
    }
    // Neither has a reason field of its own, so both end as the plain trap below.
    case StopEvent::Reset:
    case StopEvent::Step:
      break;
  }
  return last_stop_ = "T05thread:1;";
}

std::string Stub::breakpoint(const std::string &args, bool insert) {
  // Z<type>,<addr>,<kind>
  std::uint32_t address, kind;
  // After the type and its comma, AddressLength reads the other two fields. For a watchpoint the
  // last is its length in bytes: "2,20000010,4" watches writes to four bytes. Nothing may follow
  // it.
  if (args.size() < 2 || args[1] != ',' || !AddressLength(args.substr(2), address, kind)) return "E01";
  const char type = args[0];
  switch (type) {
    case '0':
    case '1':
      if (insert) {
        std::string why;
        // On failure no type is recorded, and the text after "E." is for GDB to show to the user.
        if (!target_.add_breakpoint(address, why)) return "E." + why;
        // Bit 0 marks Thumb code and is no part of the address: 0x08000101 is stored as
        // 0x08000100, the form in which stop_text() looks up the pc. The erase below must mask it
        // the same way.
        breakpoints_[address & ~1u] = type;
      } else {
        breakpoints_.erase(address & ~1u);
        target_.remove_breakpoint(address);
      }
      return "OK";
    case '2':
    case '3':
    case '4': {
      const char k = type == '2' ? 'w' : type == '3' ? 'r' : 'a';
      // A watchpoint over no bytes could never be hit.
      if (kind == 0) return "E01";
      if (!insert) {
        target_.remove_watchpoint(address, kind, k);
        return "OK";
      }
      return target_.add_watchpoint(address, kind, k) ? "OK" : "E01";  // every comparator taken
    }
    default:
      // An empty reply means the type is not supported, which GDB tells apart from a failed
      // insertion.
      return "";
  }
}

std::string Stub::target_xml() const {
  std::string x = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
<architecture>arm</architecture>
)";
  // Two passes over one table group the registers by feature while the table keeps the order of
  // 'g'. Each regnum is written out because the numbers are not consecutive: xpsr follows pc but
  // is 25, not 16.
  for (const bool system : {false, true}) {
    x += system ? "<feature name=\"org.gnu.gdb.arm.m-system\">\n" : "<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for (const CoreRegister &r : core_registers())
      if (r.system == system)
        x += std::string("<reg name=\"") + r.name + "\" bitsize=\"32\"" +
             (*r.type ? std::string(" type=\"") + r.type + "\"" : "") + " regnum=\"" + std::to_string(r.number) +
             "\"/>\n";
    x += "</feature>\n";
  }
  return x + "</target>\n";
}

std::string Stub::memory_map_xml() const {
  std::string x = R"(<?xml version="1.0"?>
<!DOCTYPE memory-map PUBLIC "+//IDN gnu.org//DTD GDB Memory Map V1.0//EN" "http://sourceware.org/gdb/gdb-memory-map.dtd">
<memory-map>
)";
  char buf[160];
  for (const MemoryRegion &r : target_.memory_map()) {
    // Flash is listed apart with its block size because GDB then loads it with the vFlash packets,
    // in whole blocks. Other regions, peripherals among them, go out as ram, since by default GDB
    // refuses to touch addresses that a memory map leaves out.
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
  // 'm' says more follows, 'l' that this is the last piece; an offset at or past the end gets a
  // bare 'l'. A document of 5000 bytes read with "0,1000" gives 'm' and 4096 bytes, then
  // "1000,1000" gives 'l' and the remaining 904.
  if (offset >= document.size()) return "l";
  const std::string chunk = document.substr(offset, length);
  return (offset + chunk.size() < document.size() ? "m" : "l") + chunk;
}

// LLDB's view of one address: the region holding it, or the gap up to the next one.
std::string Stub::region_info(std::uint32_t address) const {
  // One past the last 32-bit address, hence 64 bits wide: with no region above 0xffffff00, the gap
  // there has size 0x100.
  std::uint64_t next = 0x100000000;
  char b[96];
  for (const MemoryRegion &r : target_.memory_map()) {
    // Compared by subtraction, because start plus length wraps to 0 for a region that reaches the
    // top of the address space.
    if (address >= r.start && address - r.start < r.length) {
      std::snprintf(b, sizeof b, "start:%x;size:%x;permissions:%s;", r.start, r.length,
                    r.type == MemoryRegion::Flash ? "rx"
                    : r.type == MemoryRegion::Ram ? "rwx"
                                                  : "rw");
      return b;
    }
    // The nearest start above the address ends the gap; the regions need not be sorted.
    if (r.start > address) next = std::min<std::uint64_t>(next, r.start);
  }
  // Leaving out the permissions is how LLDB is told that nothing is mapped here.
  std::snprintf(b, sizeof b, "start:%x;size:%llx;", address, static_cast<unsigned long long>(next - address));
  return b;
}

const std::vector<Stub::CoreRegister> &Stub::core_registers() {
  // GDB's numbering for an M-profile core: r0-r12, sp, lr, pc 0-15; xpsr 25; msp, psp, primask,
  // basepri, faultmask, control 26-31. 'g' and 'G' carry them in this order.
  static const std::vector<CoreRegister> table = [] {
    // A row joins three numberings: its position is the place in 'g' and 'G', `number` is what the
    // client calls the register, and `reg` is the index the target takes. Moving a row changes the
    // layout of 'g' and 'G', so target_xml() and both register handlers must go on using this one
    // table.
    std::vector<CoreRegister> t;
    static const char *const kLow[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12"};
    for (int r = 0; r <= 12; ++r) t.push_back({kLow[r], r, Cpu::kR0 + r, "", false});
    t.insert(t.end(), {{"sp", 13, Cpu::kSp, "data_ptr", false},
                       {"lr", 14, Cpu::kLr, "", false},
                       {"pc", 15, Cpu::kPc, "code_ptr", false},
                       {"xpsr", 25, Cpu::kXpsr, "", false},
                       {"msp", 26, Cpu::kMsp, "data_ptr", true},
                       {"psp", 27, Cpu::kPsp, "data_ptr", true},
                       {"primask", 28, Cpu::kPrimask, "", true},
                       {"basepri", 29, Cpu::kBasepri, "", true},
                       {"faultmask", 30, Cpu::kFaultmask, "", true},
                       {"control", 31, Cpu::kControl, "", true}});
    return t;
  }();
  return table;
}

// After its name, a row says whether arguments may follow, whether the packet changes the board,
// who handles it and what qSupported announces for it. A one-letter prefix such as "s" takes every
// payload that begins with it, so a longer name with the same first letter has to stand above it.
const std::vector<Stub::Packet> &Stub::packets() {
  // The first row that matches handles the packet.
  static const std::vector<Packet> table = {
      {"qSupported", true, false, &Stub::supported},
      {"QStartNoAckMode", false, false, &Stub::no_ack, "QStartNoAckMode+"},
      {"!", false, false, &Stub::extended_mode},
      {"?", false, false, &Stub::why_stopped},
      {"g", false, false, &Stub::read_registers},
      {"G", true, true, &Stub::write_registers},
      {"p", true, false, &Stub::read_one_register},
      {"P", true, true, &Stub::write_one_register},
      {"m", true, false, &Stub::read_memory},
      {"M", true, true, &Stub::write_memory_hex},
      {"X", true, true, &Stub::write_memory_binary},
      {"c", true, true, &Stub::continue_},
      {"s", true, true, &Stub::step},
      {"C", true, true, &Stub::continue_with},
      {"S", true, true, &Stub::step_with},
      {"bc", false, true, &Stub::reverse_continue, "ReverseContinue+"},
      {"bs", false, true, &Stub::reverse_step, "ReverseStep+"},
      {"vCont?", false, false, &Stub::vcont_actions, "vContSupported+"},
      {"vCont;", true, true, &Stub::vcont},
      {"Z", true, true, &Stub::insert_point, "swbreak+;hwbreak+"},
      {"z", true, true, &Stub::remove_point},
      {"H", true, false, &Stub::one_thread},
      {"T", true, false, &Stub::one_thread},
      {"D", true, false, &Stub::detach},
      {"k", true, true, &Stub::kill},
      {"vKill", true, true, &Stub::vkill},
      {"R", true, true, &Stub::restart},
      {"vRun", true, true, &Stub::run},
      {"vFlashErase:", true, true, &Stub::flash_erase},
      {"vFlashWrite:", true, true, &Stub::flash_write},
      {"vFlashDone", false, true, &Stub::flash_done},
      {"qXfer:features:read:target.xml:", true, false, &Stub::target_description, "qXfer:features:read+"},
      {"qXfer:memory-map:read::", true, false, &Stub::memory_map, "qXfer:memory-map:read+"},
      {"qAttached", true, false, &Stub::attached},
      {"qfThreadInfo", false, false, &Stub::first_thread, "multiprocess+"},
      {"qsThreadInfo", false, false, &Stub::next_thread},
      {"qC", false, false, &Stub::current_thread},
      {"qSymbol::", false, false, &Stub::symbols},
      {"qHostInfo", false, false, &Stub::host_info},
      {"qProcessInfo", false, false, &Stub::process_info},
      {"qMemoryRegionInfo:", true, false, &Stub::memory_region},
      {"qWatchpointSupportInfo", true, false, &Stub::watchpoint_info},
      {"qCRC:", true, false, &Stub::crc},
      {"qRcmd,", true, false, &Stub::monitor},  // each command says whether it changes the board
  };
  return table;
}

Stub::Action Stub::handle(const std::string &p, std::vector<std::string> &replies) {
  Exchange x{replies, {}};
  for (const Packet &row : packets()) {
    const std::size_t n = std::strlen(row.name);
    // An exact row needs the whole payload to match, which is why "qC" does not swallow "qCRC:".
    if (row.prefix ? p.compare(0, n, row.name) != 0 : p != row.name) continue;
    // The one check for read-only clients: handlers rely on it and do not look again, except
    // monitor(), whose row lets every command through.
    if (row.changes && read_only_) {
      refuse(row, x);
    } else {
      (this->*row.handler)(p.substr(n), x);
    }
    return x.action;
  }
  x.reply("");  // not supported
  return x.action;
}

void Stub::refuse(const Packet &packet, Exchange &x) {
  x.reply(std::string("E.another debugger holds the board: this connection only reads (") + packet.name + ")");
}

// A client that offers multiprocess names threads pPID.TID: one process, 1, with one thread.
void Stub::supported(const std::string &args, Exchange &x) {
  // Set anew by each qSupported. Until one arrives with the offer, threads go by their plain
  // names.
  multiprocess_ = args.find("multiprocess+") != std::string::npos;
  char b[32];
  // The protocol reads this number as hexadecimal, so 0x4000 goes out as "4000".
  std::snprintf(b, sizeof b, "PacketSize=%zx", Connection::kMaxPacket);
  std::string s = b;
  // One row's text may name several features, as that of "Z" does, already joined by ';'.
  for (const Packet &row : packets())
    if (row.features) s += std::string(";") + row.features;
  x.reply(s);
}

void Stub::no_ack(const std::string &, Exchange &x) {
  no_ack_ = true;
  x.reply("OK");
}

void Stub::extended_mode(const std::string &, Exchange &x) {
  extended_ = true;
  x.reply("OK");
}

// A program killed in extended mode is reported as exited, W00, until a restart or run clears
// killed_.
void Stub::why_stopped(const std::string &, Exchange &x) { x.reply(killed_ ? "W00" : threaded(last_stop_)); }

std::string Stub::threaded(std::string reply) const {
  const auto at = reply.find("thread:1;");
  // 9 is the length of "thread:1;". A reply without a thread field, such as "S05", passes
  // unchanged.
  if (multiprocess_ && at != std::string::npos) reply.replace(at, 9, "thread:p1.1;");
  return reply;
}

void Stub::read_registers(const std::string &, Exchange &x) {
  std::string s;
  for (const CoreRegister &r : core_registers()) s += Word(target_.read_register(r.reg));
  x.reply(s);
}

void Stub::write_registers(const std::string &args, Exchange &x) {
  const auto &regs = core_registers();
  // All 23 registers must come at once: 184 digits.
  if (args.size() != 8 * regs.size()) return x.reply("E01");
  // Every value is parsed before the first is written, so a malformed packet leaves the core as it
  // was.
  std::vector<std::uint32_t> values(regs.size());
  for (std::size_t i = 0; i < regs.size(); ++i)
    if (!ParseWord(args.substr(8 * i, 8), values[i])) return x.reply("E01");
  for (std::size_t i = 0; i < regs.size(); ++i) target_.write_register(regs[i].reg, values[i]);
  x.reply("OK");
}

namespace {
// Looks a register up by the client's number, not by its position: xpsr is number 25 but stands
// seventeenth. Numbers without a row, such as 16 to 24, give null, which the callers answer with
// E01.
const Stub::CoreRegister *Numbered(std::uint32_t n) {
  for (const Stub::CoreRegister &r : Stub::core_registers())
    if (static_cast<std::uint32_t>(r.number) == n) return &r;
  return nullptr;
}
}  // namespace

void Stub::read_one_register(const std::string &args, Exchange &x) {
  std::uint32_t n;
  const CoreRegister *r = Number(args, n) ? Numbered(n) : nullptr;
  x.reply(r ? Word(target_.read_register(r->reg)) : "E01");
}

void Stub::write_one_register(const std::string &args, Exchange &x) {
  // The number is plain hexadecimal, the value in byte order: "f=00010008" sets pc, register 15,
  // to 0x08000100.
  const auto eq = args.find('=');
  std::uint32_t n, value;
  const CoreRegister *r = eq != std::string::npos && Number(args.substr(0, eq), n) ? Numbered(n) : nullptr;
  if (!r || !ParseWord(args.substr(eq + 1), value)) return x.reply("E01");
  target_.write_register(r->reg, value);
  x.reply("OK");
}

void Stub::read_memory(const std::string &args, Exchange &x) {
  std::uint32_t address, length;
  std::string bytes;
  // A byte takes two digits in the reply, so 0x2000 bytes already fill a packet of 0x4000. The
  // limit is tested before the target reads anything.
  if (!AddressLength(args, address, length) || length > Connection::kMaxPacket / 2 ||
      !target_.read_memory(address, length, bytes))
    return x.reply("E01");
  x.reply(Hex(bytes));
}

void Stub::write_memory_hex(const std::string &args, Exchange &x) {
  std::uint32_t address, length;
  std::string rest, bytes;
  // The product is 64 bits wide: in 32 bits a length of 0x80000000 would double to 0 and match an
  // empty packet.
  if (!AddressLength(args, address, length, &rest) || rest.size() != 2ull * length || !Unhex(rest, bytes))
    return x.reply("E01");
  x.reply(target_.write_memory(address, bytes) ? "OK" : "E01");
}

void Stub::write_memory_binary(const std::string &args, Exchange &x) {
  std::uint32_t address, length;
  std::string rest;
  // Connection::next() has already undone the escapes, so the length counts raw bytes. The empty
  // write with which GDB probes for this packet passes the check and goes on to the target.
  if (!AddressLength(args, address, length, &rest) || rest.size() != length) return x.reply("E01");
  x.reply(target_.write_memory(address, rest) ? "OK" : "E01");
}

// No reply is given here: the protocol answers a resume with the stop reply, which the server
// sends once the board has stopped.
void Stub::continue_(const std::string &, Exchange &x) { x.resume(Action::Continue); }
void Stub::step(const std::string &, Exchange &x) { x.resume(Action::Step); }

// C<sig>[;addr] and S<sig>[;addr]
void Stub::continue_with(const std::string &args, Exchange &x) {
  std::uint32_t sig;
  // What stands before the ';' is the signal, or the whole text when there is none. "C0b" carries
  // 11 on to resume_with(), the same SIGSEGV that stop_text() reports for a memory fault.
  if (!Number(args.substr(0, args.find(';')), sig)) return x.reply("E01");
  x.resume(Action::Continue, static_cast<int>(sig));
}

void Stub::step_with(const std::string &args, Exchange &x) {
  std::uint32_t sig;
  if (!Number(args.substr(0, args.find(';')), sig)) return x.reply("E01");
  x.resume(Action::Step, static_cast<int>(sig));
}

// Backwards: the board keeps its history.
void Stub::reverse_continue(const std::string &, Exchange &x) { x.resume(Action::ReverseContinue); }
void Stub::reverse_step(const std::string &, Exchange &x) { x.resume(Action::ReverseStep); }

void Stub::vcont_actions(const std::string &, Exchange &x) { x.reply("vCont;c;C;s;S"); }

void Stub::vcont(const std::string &args, Exchange &x) {
  // One thread: the first action decides.
  const std::string act = args.substr(0, args.find_first_of(":;"));
  std::uint32_t sig;
  if (act == "c") return x.resume(Action::Continue);
  if (act == "s") return x.resume(Action::Step);
  if (act.size() > 1 && (act[0] == 'C' || act[0] == 'S') && Number(act.substr(1), sig))
    return x.resume(act[0] == 'S' ? Action::Step : Action::Continue, static_cast<int>(sig));
  x.reply("E01");
}

void Stub::insert_point(const std::string &args, Exchange &x) { x.reply(breakpoint(args, true)); }
void Stub::remove_point(const std::string &args, Exchange &x) { x.reply(breakpoint(args, false)); }

// H selects a thread and T asks whether one is alive; with a single thread both get OK for
// whatever they name.
void Stub::one_thread(const std::string &, Exchange &x) { x.reply("OK"); }

void Stub::detach(const std::string &, Exchange &x) {
  x.resume(Action::Detach);
  x.reply("OK");
}

// gdb reads no reply to 'k'; LLDB waits for the exit. In extended mode the connection stays: the
// client may run the program again.
void Stub::kill_program(Exchange &x, const char *reply) {
  // In extended mode the board is left as it is until R or vRun resets it. The server reads the
  // flag when the client goes away, and then ends the session as killed and not as detached.
  if (extended_) {
    killed_ = true;
  } else {
    x.resume(Action::Kill);
  }
  x.reply(reply);
}

// X09 reports an end by signal 9, SIGKILL; vKill expects a plain OK instead.
void Stub::kill(const std::string &, Exchange &x) { kill_program(x, "X09"); }
void Stub::vkill(const std::string &, Exchange &x) { kill_program(x, "OK"); }

// Extended mode's restart: no reply.
void Stub::restart(const std::string &, Exchange &x) {
  if (!extended_) return x.reply("");
  target_.reset();
  killed_ = false;
  // Later questions must not get the reason of a stop from before the reset.
  last_stop_ = "S05";
}

// The file name and arguments that vRun may carry are ignored: the program is what the board's
// memory holds. Unlike R, this packet needs a stop reply, so S05 is both stored and sent.
void Stub::run(const std::string &, Exchange &x) {
  if (!extended_) return x.reply("E01");
  target_.reset();
  killed_ = false;
  last_stop_ = "S05";
  x.reply("S05");
}

void Stub::flash_erase(const std::string &args, Exchange &x) {
  std::uint32_t address, length;
  // The range is tested before a string of `length` bytes is built, so a senseless length costs no
  // memory.
  if (!AddressLength(args, address, length) || !in_flash(address, length)) return x.reply("E01");
  // Erased flash reads as all ones, so an erase is a write of 0xFF over the range.
  x.reply(target_.write_memory(address, std::string(length, '\xFF')) ? "OK" : "E01");
}

void Stub::flash_write(const std::string &args, Exchange &x) {
  std::uint32_t address;
  // The first colon ends the address. The rest is raw data that may hold colons itself, and its
  // size is the length, since the packet names none.
  const auto colon = args.find(':');
  if (colon == std::string::npos || !Number(args.substr(0, colon), address)) return x.reply("E01");
  const std::string data = args.substr(colon + 1);
  if (!in_flash(address, data.size())) return x.reply("E01");
  x.reply(target_.write_memory(address, data) ? "OK" : "E01");
}

void Stub::flash_done(const std::string &, Exchange &x) {
  target_.flash_done();
  x.reply("OK");
}

void Stub::target_description(const std::string &args, Exchange &x) { x.reply(xfer(target_xml(), args)); }
void Stub::memory_map(const std::string &args, Exchange &x) { x.reply(xfer(memory_map_xml(), args)); }
void Stub::attached(const std::string &, Exchange &x) { x.reply("1"); }
void Stub::first_thread(const std::string &, Exchange &x) { x.reply(multiprocess_ ? "mp1.1" : "m1"); }
// first_thread() has already given the whole list, so the follow-up question ends it.
void Stub::next_thread(const std::string &, Exchange &x) { x.reply("l"); }
void Stub::current_thread(const std::string &, Exchange &x) { x.reply(multiprocess_ ? "QCp1.1" : "QC1"); }
void Stub::symbols(const std::string &, Exchange &x) { x.reply("OK"); }

// LLDB: what the host and the program are, the memory map region by region, the comparators.
void Stub::host_info(const std::string &, Exchange &x) {
  // LLDB expects the triple in hexadecimal and the other fields as plain text.
  x.reply("triple:" + Hex(kTriple) + ";endian:little;ptrsize:4;");
}

void Stub::process_info(const std::string &, Exchange &x) {
  x.reply("pid:1;parent-pid:1;triple:" + Hex(kTriple) + ";ostype:unknown;endian:little;ptrsize:4;");
}

void Stub::memory_region(const std::string &args, Exchange &x) {
  std::uint32_t address;
  x.reply(Number(args, address) ? region_info(address) : "E01");
}

// Asked with or without a trailing ':'.
void Stub::watchpoint_info(const std::string &args, Exchange &x) {
  // The row matches by prefix to allow for the colon; any other ending is a different packet and
  // counts as unsupported.
  if (!args.empty() && args != ":") return x.reply("");
  x.reply("num:" + std::to_string(target_.watchpoint_limit()) + ";");
}

void Stub::crc(const std::string &args, Exchange &x) {
  std::uint32_t address, length;
  std::string bytes;
  if (!AddressLength(args, address, length) || !target_.read_memory(address, length, bytes)) return x.reply("E01");
  char b[16];
  std::snprintf(b, sizeof b, "C%x", Crc32(bytes));
  x.reply(b);
}

void Stub::monitor(const std::string &args, Exchange &x) {
  std::string command;
  if (!Unhex(args, command)) return x.reply("E01");
  // Whether the client may change the board goes along with the command, because reading commands
  // stay open to a read-only client.
  const Target::Monitor m = target_.monitor(command, !read_only_);
  if (m.status == Target::Monitor::Unknown)
    return x.reply(Hex("unknown monitor command '" + command + "'; monitor help lists them\n"));
  // The reason for the last stop belongs to the place the board has left, so '?' now answers with
  // a plain trap.
  if (m.moved) last_stop_ = "S05";
  // A free run: the command still gets its OK below, and no stop reply is owed for it.
  if (m.runs) x.resume(Action::Run);
  if (m.halts) x.resume(Action::Halt);
  // Console output in pieces that fit a packet, then the end of the command.
  for (std::size_t i = 0; i < m.text.size(); i += 1024) x.reply("O" + Hex(m.text.substr(i, 1024)));
  // The text has gone out even for a failed command, so the user reads the reason before the
  // error.
  x.reply(m.status == Target::Monitor::Failed ? "E01" : "OK");
}

// Flash packets reach flash only.
bool Stub::in_flash(std::uint32_t address, std::size_t length) const {
  // The range must lie inside a single flash region. The room left is found by subtraction, so no
  // sum can wrap. With a region at 0x08000000 of length 0x100000, address 0x080fff00 leaves 0x100
  // bytes: a length of 0x100 passes and 0x101 fails. An address exactly at the region's end passes
  // with length 0 alone.
  for (const MemoryRegion &r : target_.memory_map())
    if (r.type == MemoryRegion::Flash && address >= r.start && address - r.start <= r.length &&
        length <= r.length - (address - r.start))
      return true;
  return false;
}

}  // namespace varnek::gdb
