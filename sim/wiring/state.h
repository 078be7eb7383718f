// A board's state as bytes, and back. Each part names its fields once, in one function that both
// saves and restores them (`io(field)`), so the two directions cannot drift apart. Lines and clocks
// take their saved level or rate without telling their listeners: every listener's own state is
// restored with it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "errors.h"
#include "wires.h"

namespace varnek {

class StateIo {
 public:
  // Saving appends to `out`.
  explicit StateIo(std::vector<std::uint8_t> &out) : out_(&out) {}
  // Loading reads `in` from its start; running past its end throws SimError.
  explicit StateIo(std::span<const std::uint8_t> in) : in_(in) {}

  bool loading() const { return out_ == nullptr; }
  // Everything that was saved has been read back.
  bool at_end() const { return pos_ == in_.size(); }

  void bytes(void *p, std::size_t n) {
    if (n == 0) return;
    if (!loading()) {
      const auto *b = static_cast<const std::uint8_t *>(p);
      out_->insert(out_->end(), b, b + n);
      return;
    }
    if (in_.size() - pos_ < n) throw SimError("the saved state ends early");
    std::memcpy(p, in_.data() + pos_, n);
    pos_ += n;
  }

  template <class T>
    requires std::is_trivially_copyable_v<T>
  void operator()(T &v) {
    bytes(&v, sizeof v);
  }
  template <class T>
  void operator()(std::vector<T> &v) {
    sequence(v);
  }
  template <class T>
  void operator()(std::deque<T> &v) {
    sequence(v);
  }
  void operator()(std::string &s) { sequence(s); }
  template <class T>
  void operator()(std::optional<T> &v) {
    bool has = v.has_value();
    (*this)(has);
    if (loading()) {
      if (has) v.emplace(); else v.reset();
    }
    if (has) (*this)(*v);
  }
  template <class K, class V>
  void operator()(std::multimap<K, V> &m) {
    std::uint64_t n = m.size();
    (*this)(n);
    if (!loading()) {
      for (auto &[k, v] : m) {
        K key = k;
        (*this)(key);
        (*this)(v);
      }
      return;
    }
    m.clear();
    for (std::uint64_t i = 0; i < n; ++i) {
      K key{};
      V value{};
      (*this)(key);
      (*this)(value);
      m.emplace(key, value);
    }
  }
  void operator()(Line &line) {
    bool level = line.level();
    (*this)(level);
    if (loading()) line.restore(level);
  }
  void operator()(Clock &clock) {
    double hz = clock.hz();
    bool gated = clock.gated();
    (*this)(hz);
    (*this)(gated);
    if (loading()) clock.restore(hz, gated);
  }

 private:
  template <class C>
  void sequence(C &c) {
    std::uint64_t n = c.size();
    (*this)(n);
    if (loading()) {
      if (n > in_.size() - pos_) throw SimError("the saved state ends early");
      c.resize(n);
    }
    using T = typename C::value_type;
    if constexpr (std::is_trivially_copyable_v<T> && !std::is_same_v<C, std::deque<T>>) {
      bytes(c.data(), c.size() * sizeof(T));
    } else {
      for (auto &e : c) (*this)(e);
    }
  }

  std::vector<std::uint8_t> *out_ = nullptr;
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

}  // namespace varnek
