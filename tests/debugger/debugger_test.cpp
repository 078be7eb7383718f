// The debugger's side of the remote protocol, below gdb: how a reply is framed on the wire, and
// writes whose data and length disagree.
#include <sys/socket.h>
#include <unistd.h>

#include "harness.h"
#include "observers/gdb/board_target.h"
#include "observers/gdb/rsp.h"
#include "observers/gdb/stub.h"

namespace varnek::test {
namespace {

// What the client reads for one reply: its bytes as they cross the socket.
std::string OnTheWire(const std::string &payload) {
  int pair[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  {
    gdb::Connection c(pair[1]);
    c.send(payload);
  }
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(pair[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(pair[0]);
  return got;
}

// The checksum is the sum of the bytes between '$' and '#' as sent, escapes included; '}', '#',
// '$' and '*' go as '}' and the byte XOR 0x20.
TEST(Rsp, ARepliesChecksumCoversItsEscapes) {
  const struct {
    std::string payload, framed;
  } cases[] = {
      {"OK", "$OK"},
      {"a}b", "$a}]b"},
      {"#$*", "$}\x03}\x04}\x0a"},
      {std::string("\x7d\x23", 2), "$}]}\x03"},
  };
  for (const auto &c : cases) {
    const std::string wire = OnTheWire(c.payload);
    ASSERT_GE(wire.size(), 3u);
    EXPECT_EQ(wire.substr(0, wire.size() - 2), c.framed + "#") << c.payload;
    unsigned sum = 0;
    for (std::size_t i = 1; i + 3 < wire.size(); ++i) sum += static_cast<unsigned char>(wire[i]);
    char cs[3];
    std::snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
    EXPECT_EQ(wire.substr(wire.size() - 2), cs) << c.payload;
  }
}

// A write that carries more or fewer bytes than its length says is refused, and writes nothing.
TEST(Stub, AWriteWhoseDataAndLengthDisagreeIsRefusedWhole) {
  Rig board(Image("firmware.elf"));
  gdb::BoardTarget target(board);
  gdb::Stub stub(target);
  const std::uint32_t at = memory::kRamBase + 0x400;
  auto ask = [&](const std::string &packet) {
    std::vector<std::string> replies;
    stub.handle(packet, replies);
    return replies.empty() ? std::string() : replies.back();
  };
  const struct {
    std::string packet, reply;
    std::vector<std::uint8_t> after;  // the four bytes at `at` afterwards
  } cases[] = {
      {"M20000400,2:aabbcc", "E01", {0, 0, 0, 0}},   {"M20000400,3:aabb", "E01", {0, 0, 0, 0}},
      {"X20000400,1:xy", "E01", {0, 0, 0, 0}},       {"M20000400,2:aabb", "OK", {0xAA, 0xBB, 0, 0}},
      {"X20000402,1:z", "OK", {0xAA, 0xBB, 'z', 0}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ask(c.packet), c.reply) << c.packet;
    EXPECT_EQ(board.read(at, 4), c.after) << c.packet;
  }
}

// monitor regs decodes each field from the register's value as the firmware programmed it: SPI0
// a master in mode 3, transfer on write, zero when empty, its divider 7; the UART 8N1 with the
// fractional divider; SPI0's pins on port 1 in function 2. Two field masks swapped in a model's
// declaration change a line.
TEST(Stub, MonitorRegsDecodesTheFieldsTheFirmwareProgrammed) {
  Rig board(Image("firmware.elf"));
  ASSERT_EQ(board.run_to("QuelsorReadFFTData", Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
  gdb::BoardTarget target(board);
  auto line = [&](const std::string &block, const std::string &reg) {
    const std::string all = target.monitor("regs " + block, true).text;
    const auto at = all.find(reg + " ");
    return at == std::string::npos ? all : all.substr(at, all.find('\n', at) - at);
  };
  EXPECT_EQ(line("spi0", "SPICON"),
            "SPICON    0x40004010  0xC9CF  MOD=3  TFLUSH=0  RFLUSH=0  CON=1  LOOPBACK=0  SOEN=0  RXOF=1  ZEN=1  TIM=1  "
            "LSB=0  WOM=0  CPOL=1  CPHA=1  MASEN=1  ENABLE=1");
  EXPECT_EQ(line("spi0", "SPIDIV"), "SPIDIV    0x4000400C  0x0087  BCRST=1  DIV=7");
  EXPECT_EQ(line("uart", "COMLCR"), "COMLCR    0x4000500C  0x03  BRK=0  SP=0  EPS=0  PEN=0  STOP=0  WLS=3");
  EXPECT_EQ(line("uart", "COMFBR"), "COMFBR    0x40005024  0x88AE  ENABLE=1  DIVM=1  DIVN=AE");
  EXPECT_EQ(line("gp1", "GPCON"),
            "GPCON     0x40006030  0xAA00  CON7=2  CON6=2  CON5=2  CON4=2  CON3=0  CON2=0  CON1=0  CON0=0");
  EXPECT_EQ(line("clk", "CLKCON1"), "CLKCON1   0x40002004  0x7000  PWMCD=7  UARTCD=0  I2CCD=0  SPI1CD=0  SPI0CD=0");
  EXPECT_EQ(line("uart", "COMLSR"), "COMLSR    0x40005014  0x60  TEMT=1  THRE=1  BI=0  FE=0  PE=0  OE=0  DR=0");
}

}  // namespace
}  // namespace varnek::test
