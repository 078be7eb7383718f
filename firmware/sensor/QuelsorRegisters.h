// The Quelsor sensor's register map, as its maker documents it: the one list that the driver, the
// capture test and the board's model of the sensor read. Registers are 16 bits at even addresses
// (the even byte the low half); a frame's first byte is the address, bit 7 set for a write.
#pragma once

namespace quelsor {

inline constexpr unsigned char kWriteFlag = 0x80;
inline constexpr unsigned char kIndexLow = 0x10;   // spectrum index, low byte
inline constexpr unsigned char kIndexHigh = 0x11;  // and high byte
inline constexpr unsigned char kXAxis = 0x14;      // a read returns the indexed X entry
inline constexpr unsigned char kYAxis = 0x16;
inline constexpr unsigned char kZAxis = 0x18;
inline constexpr unsigned char kCommandHigh = 0x3F;   // command register, high byte
inline constexpr unsigned char kStartCapture = 0x08;  // command: start a capture
inline constexpr unsigned char kProductId = 0x56;

}  // namespace quelsor
