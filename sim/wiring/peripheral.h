// A register block. Each model declares each of its registers once: offset (from the firmware's
// own device header), width, reset value, how a read and a write behave, and a peek that tells
// the value without side effects. The bus serves any access from that list: a register the access
// covers whole is read or written; one it covers only in part is peeked, and a partial write is
// merged with the peeked value, so bytes outside the access are never disturbed. The model never
// knows its base address: the board assigns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "wiring/state.h"

namespace varnek {

// A register as the device header lays it out: VARNEK_REG(ORV_SPI_TypeDef, SPICON).
#define VARNEK_REG(block, member) \
  ::varnek::RegisterLayout { offsetof(block, member), sizeof(block::member), #member }

struct RegisterLayout {
  std::uint32_t offset;
  unsigned width;  // bytes
  const char *name;
};

// A named field of a register, by its mask in the device header, and how it behaves when that
// differs from plain storage.
struct Field {
  enum class Kind : std::uint8_t {
    Plain,
    ReadOnly,
    WriteOnly,
    OneToClear,  // a 1 written clears it
    OneToSet,    // a 1 written sets it; a 0 does nothing
    Keyed,       // written only together with the register's key
  };
  const char *name;
  std::uint32_t mask;
  Kind kind = Kind::Plain;
};

class Register {
 public:
  enum class Access { ReadWrite, ReadOnly, WriteOnly };

  Register(RegisterLayout layout, std::uint32_t reset) : layout_(layout), reset_(reset), value_(reset) {}

  // Builders. Without them a register stores what is written to its `writable` bits.
  Register &writable(std::uint32_t mask) {
    writable_ = mask;
    return *this;
  }
  Register &read_only() {
    access_ = Access::ReadOnly;
    writable_ = 0;
    write_ = [](std::uint32_t) {};
    return *this;
  }
  // Writes act; a read gives 0.
  Register &write_only() {
    access_ = Access::WriteOnly;
    peek_ = [] { return 0u; };
    return *this;
  }
  // Its fields, as the device header names them, most significant first.
  Register &fields(std::vector<Field> f) {
    fields_ = std::move(f);
    return *this;
  }
  Register &peek(std::function<std::uint32_t()> f) {
    peek_ = std::move(f);
    return *this;
  }
  // A read's side effect, after its value was taken.
  Register &on_read(std::function<void()> f) {
    on_read_ = std::move(f);
    return *this;
  }
  // Replaces storing: the model takes the written value itself.
  Register &on_write(std::function<void(std::uint32_t)> f) {
    write_ = std::move(f);
    return *this;
  }
  // After the value is stored: the model reacts to the new contents.
  Register &after_write(std::function<void(std::uint32_t)> f) {
    after_write_ = std::move(f);
    return *this;
  }
  // When a read with a side effect has none now (a sticky flag already clear).
  Register &quiet_when(std::function<bool()> f) {
    quiet_when_ = std::move(f);
    return *this;
  }
  // Its value changes as time passes, with no event to mark it.
  Register &moves_with_time() {
    moves_ = true;
    return *this;
  }

  const RegisterLayout &layout() const { return layout_; }
  const std::vector<Field> &fields() const { return fields_; }
  Access access() const { return access_; }
  // A read changes the model (clears a flag, takes a byte).
  bool read_acts() const { return static_cast<bool>(on_read_); }
  std::uint32_t offset() const { return layout_.offset; }
  unsigned width() const { return layout_.width; }
  std::uint32_t mask() const { return layout_.width == 4 ? 0xFFFFFFFFu : (1u << (8 * layout_.width)) - 1; }

  std::uint32_t peek() const { return (peek_ ? peek_() : value_) & mask(); }
  // As a debugger shows it: a write-only register holds the last value written for it to see.
  std::uint32_t look() const { return access_ == Access::WriteOnly ? written_ : peek(); }
  std::uint32_t read() {
    const std::uint32_t v = peek();
    if (on_read_) on_read_();
    return v;
  }
  void write(std::uint32_t v) {
    v &= mask();
    if (access_ == Access::WriteOnly) written_ = v;
    if (write_) {
      write_(v);
    } else {
      value_ = (value_ & ~writable_) | (v & writable_);
    }
    if (after_write_) after_write_(v);
  }
  // A read now changes nothing, and returns the same value until the next scheduled event.
  bool quiet() const { return !moves_ && (!on_read_ || (quiet_when_ && quiet_when_())); }
  bool moves() const { return moves_; }
  void reset() {
    value_ = reset_;
    written_ = 0;
  }
  // The stored contents, for models whose registers hold plain values.
  std::uint32_t value() const { return value_; }
  void set_value(std::uint32_t v) { value_ = v & mask(); }

 private:
  RegisterLayout layout_;
  std::vector<Field> fields_;
  Access access_ = Access::ReadWrite;
  std::uint32_t reset_;
  std::uint32_t value_;
  std::uint32_t written_ = 0;  // write-only: for a debugger, not part of the state
  std::uint32_t writable_ = 0xFFFFFFFFu;
  std::function<std::uint32_t()> peek_;
  std::function<void()> on_read_;
  std::function<bool()> quiet_when_;
  bool moves_ = false;
  std::function<void(std::uint32_t)> write_, after_write_;
};

class Peripheral {
 public:
  Peripheral(std::string name, std::uint32_t size) : name_(std::move(name)), size_(size) {}
  virtual ~Peripheral() = default;
  Peripheral(const Peripheral &) = delete;
  Peripheral &operator=(const Peripheral &) = delete;

  const std::string &name() const { return name_; }
  std::uint32_t size() const { return size_; }
  std::deque<Register> &registers() { return regs_; }
  const std::deque<Register> &registers() const { return regs_; }
  // The register holding byte `offset`, if any.
  Register *at(std::uint32_t offset);
  const Register *at(std::uint32_t offset) const { return const_cast<Peripheral *>(this)->at(offset); }

  // Back to the reset state: every register's declared value, then the model's own state.
  void reset() {
    for (Register &r : regs_) r.reset();
    reset_state();
  }
  // Saves or restores, as a section under the model's name, every register's stored contents,
  // then the model's own state.
  void state(StateIo &io) {
    io.section(name_, state_version(), [this](StateIo &io) {
      for (Register &r : regs_) {
        std::uint32_t v = r.value();
        io(r.layout().name, v, r.mask());
        if (io.loading()) r.set_value(v);
      }
      own_state(io);
    });
  }

 protected:
  Register &define(RegisterLayout layout, std::uint32_t reset = 0);
  virtual void reset_state() {}
  // What the model keeps beside its registers: FIFOs, shift registers, timers, line levels. A
  // model that keeps any overrides both, and its version goes up whenever own_state changes.
  virtual void own_state(StateIo &) {}
  virtual std::uint32_t state_version() const { return 1; }

 private:
  std::string name_;
  std::uint32_t size_;
  std::deque<Register> regs_;  // stable: models keep references
  std::vector<int> index_;     // register covering each byte of the block, -1 for none
};

}  // namespace varnek
