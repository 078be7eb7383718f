// A register block on the bus. Models see whole-register accesses at register offsets; the bus
// splits and merges narrower or wider accesses.
#pragma once

#include <cstdint>
#include <string>

namespace varnek {

class Peripheral {
 public:
  Peripheral(std::string name, std::uint32_t base, std::uint32_t size)
      : name_(std::move(name)), base_(base), size_(size) {}
  virtual ~Peripheral() = default;
  Peripheral(const Peripheral &) = delete;
  Peripheral &operator=(const Peripheral &) = delete;

  const std::string &name() const { return name_; }
  std::uint32_t base() const { return base_; }
  std::uint32_t size() const { return size_; }

  // Width in bytes of the register that starts at `offset`, 0 where none does (reserved).
  virtual unsigned width(std::uint32_t offset) const = 0;
  virtual std::uint32_t read(std::uint32_t offset) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
  virtual void reset() = 0;

 private:
  std::string name_;
  std::uint32_t base_;
  std::uint32_t size_;
};

}  // namespace varnek
