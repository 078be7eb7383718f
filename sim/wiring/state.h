// A board's state as bytes, and back. Each part names its fields once, in one function that both
// saves and restores them, so the two directions cannot drift apart. Lines and clocks take their
// saved level or rate without telling their listeners: every listener's own state is restored with
// it.
//
// The bytes name themselves. Each part writes a section: its name, the version of its field list,
// a digest of that list (the fields' names and sizes, in order) and its length. A load refuses a
// section of another name, of a version it does not know or whose fields are laid out otherwise,
// and reads no further than the section's length. Every value is checked as it is read: a flag is
// 0 or 1, a count fits in the bytes left, an index or a level within what the part can hold, a time
// within the longest run; a refusal names the part and the field.
//
// A part's version goes up whenever its field list changes (a field added, removed, resized or
// moved); the digest refuses a state of the same version whose list differs all the same.
#pragma once

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/errors.h"
#include "wiring/ticks.h"
#include "wiring/wires.h"

namespace varnek {

// The latest instant a saved state may hold: twice the longest run, so that a capture as long as
// the longest run, started at its end, still falls due.
inline constexpr Ticks kLatestSavedTime = 2 * kLongestRun;

// FNV-1a, 64 bits: tells contents apart (a damaged byte, another layout), not for security.
struct Digest {
  std::uint64_t h = 0xcbf29ce484222325ull;
  Digest &add(const void *p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const std::uint8_t *>(p)[i]) * 0x100000001b3ull;
    return *this;
  }
  Digest &add(std::string_view s) { return add(s.data(), s.size()); }
  template <class T>
  requires std::is_arithmetic_v<T> Digest &add(T v) { return add(&v, sizeof v); }
};

template <class T>
concept StateScalar = std::is_integral_v<T> && !std::is_same_v<T, bool>;

class StateIo {
 public:
  // Saving appends to `out`.
  explicit StateIo(std::vector<std::uint8_t> &out) : out_(&out) {}
  // Loading reads `in` from its start; anything that does not fit throws SimError.
  explicit StateIo(std::span<const std::uint8_t> in) : in_(in), end_(in.size()) {}

  bool loading() const { return out_ == nullptr; }
  // Everything that was saved has been read back.
  bool at_end() const { return pos_ == in_.size(); }
  // How far a load has read.
  std::size_t position() const { return pos_; }

  // Where each field lies in what a save writes: its section, name and bytes (for a test that
  // damages them one by one).
  struct Span {
    // What the bytes are: a section's header, a count of what follows, a flag, one of a few
    // values, a number bounded below its type's range, a time, or a value of the board's own.
    enum class Kind { Header, Count, Flag, Choice, Bounded, Time, Value };
    std::string field;  // section.field; "section" alone for a section's header
    std::size_t offset, size;
    Kind kind;
  };
  void map_to(std::vector<Span> *spans) { spans_ = spans; }

  // Refuses the state: `field` of the section being read, and why.
  [[noreturn]] void refuse(std::string_view field, const std::string &why) const {
    std::string where =
        section_.empty() ? std::string(field) : section_ + (field.empty() ? "" : "." + std::string(field));
    throw SimError("the saved state's " + where + " " + why);
  }

  // A part's section: `fields(io)` saves or restores its fields.
  template <class F>
  void section(std::string_view name, std::uint32_t version, F &&fields) {
    const std::string outer = section_;
    const Digest outer_layout = layout_;
    const unsigned outer_depth = depth_;
    const std::size_t outer_end = end_;
    const std::string outer_prefix = prefix_;
    prefix_.clear();
    section_ = std::string(name);
    layout_ = Digest{};
    depth_ = 0;
    if (!loading()) {
      if (spans_) spans_->push_back(Span{section_, out_->size(), 1 + name.size() + 4 + 8 + 8, Span::Kind::Header});
      put_string(name);
      put(version);
      const std::size_t header = out_->size();
      put(std::uint64_t{0});  // layout, then length, filled in below
      put(std::uint64_t{0});
      const std::size_t start = out_->size();
      fields(*this);
      const std::uint64_t layout = layout_.h, length = out_->size() - start;
      std::memcpy(out_->data() + header, &layout, 8);
      std::memcpy(out_->data() + header + 8, &length, 8);
    } else {
      std::string saved;
      get_string(saved, 64, "name");
      if (saved != name) {
        section_ = outer;
        refuse("", "holds a section \"" + printable(saved) + "\" where this board has \"" + std::string(name) + "\"");
      }
      std::uint32_t saved_version = 0;
      std::uint64_t saved_layout = 0, length = 0;
      get(saved_version);
      get(saved_layout);
      get(length);
      if (saved_version != version)
        refuse("", "is version " + std::to_string(saved_version) + "; this simulator reads version " +
                       std::to_string(version));
      if (length > end_ - pos_) refuse("", "is longer than the bytes left");
      end_ = pos_ + static_cast<std::size_t>(length);
      fields(*this);
      if (layout_.h != saved_layout) refuse("", "lays out its fields otherwise than this simulator does");
      if (pos_ != end_) refuse("", "holds bytes after its last field");
    }
    end_ = outer_end;
    prefix_ = outer_prefix;
    section_ = outer;
    layout_ = outer_layout;
    depth_ = outer_depth;
  }

  // ----- fields

  void operator()(const char *name, bool &v) {
    std::uint8_t b = v ? 1 : 0;
    field(name, 1, &b, Span::Kind::Flag);
    if (!loading()) return;
    if (b > 1) refuse(name, "is " + std::to_string(b) + ", not a flag (0 or 1)");
    v = b != 0;
  }
  // An integer; `most` is the largest value the part can hold there.
  template <StateScalar T>
  void operator()(const char *name, T &v, T most = std::numeric_limits<T>::max()) {
    T x = v;
    field(name, sizeof x, &x, most == std::numeric_limits<T>::max() ? Span::Kind::Value : Span::Kind::Bounded);
    if (!loading()) return;
    if (x > most) refuse(name, "is " + std::to_string(x) + ", beyond " + std::to_string(most));
    v = x;
  }
  // An enumeration whose values run from 0 to `last`.
  template <class E>
  requires std::is_enum_v<E>
  void operator()(const char *name, E &v, E last) {
    using U = std::make_unsigned_t<std::underlying_type_t<E>>;
    U x = static_cast<U>(v);
    field(name, sizeof x, &x, Span::Kind::Choice);
    if (!loading()) return;
    if (x > static_cast<U>(last))
      refuse(name,
             "is " + std::to_string(x) + ", not one of its " + std::to_string(static_cast<U>(last) + 1) + " values");
    v = static_cast<E>(x);
  }
  // A real number, finite and within [least, most].
  void operator()(const char *name, double &v, double least, double most) {
    double x = v;
    field(name, sizeof x, &x, Span::Kind::Bounded);
    if (!loading()) return;
    if (!std::isfinite(x) || x < least || x > most) refuse(name, "is " + std::to_string(x) + ", out of its range");
    v = x;
  }
  // An instant or a span of virtual time, within the longest run.
  void time(const char *name, Ticks &t) {
    field(name, sizeof t, &t, Span::Kind::Time);
    if (loading() && t > kLatestSavedTime)
      refuse(name, "is " + std::to_string(t) + " ticks, later than any run reaches");
  }
  void time(const char *name, std::optional<Ticks> &t) {
    group(name, [&] {
      bool has = t.has_value();
      (*this)("has", has);
      Ticks v = t.value_or(0);
      time("at", v);
      if (loading()) t = has ? std::optional<Ticks>(v) : std::nullopt;
    });
  }
  // An optional integer.
  template <StateScalar T>
  void operator()(const char *name, std::optional<T> &v, T most = std::numeric_limits<T>::max()) {
    group(name, [&] {
      bool has = v.has_value();
      (*this)("has", has);
      T x = v.value_or(T{});
      (*this)("value", x, most);
      if (loading()) v = has ? std::optional<T>(x) : std::nullopt;
    });
  }
  // Integers in a fixed array, each at most `most`.
  template <StateScalar T, std::size_t N>
  void operator()(const char *name, std::array<T, N> &a, T most = std::numeric_limits<T>::max()) {
    field(name, sizeof a, a.data(), most == std::numeric_limits<T>::max() ? Span::Kind::Value : Span::Kind::Bounded);
    if (!loading()) return;
    for (const T &x : a)
      if (x > most) refuse(name, "holds " + std::to_string(x) + ", beyond " + std::to_string(most));
  }
  // Integers in a sequence of at most `longest` entries (bytes in a FIFO, RAM, text).
  template <class C>
  requires StateScalar<typename C::value_type>
  void operator()(const char *name, C &c, std::size_t longest) {
    using T = typename C::value_type;
    std::uint64_t n = c.size();
    declare(name, 0x80 | sizeof(T));  // the number of entries, then the entries
    mark(name, 8, Span::Kind::Count);
    raw(&n, 8);
    mark(name, n * sizeof(T), Span::Kind::Value);
    if (loading()) {
      if (n > longest)
        refuse(name, "holds " + std::to_string(n) + " entries, more than its " + std::to_string(longest));
      if (n * sizeof(T) > end_ - pos_) refuse(name, "holds more entries than the bytes left");
      c.resize(static_cast<std::size_t>(n));
    }
    if constexpr (requires { c.data(); }) {
      raw(c.data(), c.size() * sizeof(T));
    } else {
      for (T &e : c) raw(&e, sizeof e);
    }
  }
  void operator()(const char *name, Line &line) {
    bool level = line.level();
    (*this)(name, level);
    if (loading()) line.restore(level);
  }
  // A clock: its rate (0 to 1 GHz) and its gate.
  void operator()(const char *name, Clock &clock) {
    group(name, [&] {
      double hz = clock.hz();
      bool gated = clock.gated();
      (*this)("hz", hz, 0.0, 1e9);
      (*this)("gated", gated);
      if (loading()) clock.restore(hz, gated);
    });
  }
  // A string of at most `longest` bytes (a note, a fault's description).
  void text(const char *name, std::string &s, std::size_t longest = 4096) {
    std::uint64_t n = s.size();
    declare(name, 8);
    mark(name, 8, Span::Kind::Count);
    raw(&n, 8);
    mark(name, n, Span::Kind::Value);
    if (loading()) {
      if (n > longest || n > end_ - pos_)
        refuse(name, "is a text of " + std::to_string(n) + " bytes, longer than its " + std::to_string(longest));
      s.resize(static_cast<std::size_t>(n));
    }
    raw(s.data(), s.size());
  }
  // A count of entries that follow, each at least `each_bytes` long: it must fit in the bytes left.
  void count(const char *name, std::uint64_t &n, std::size_t each_bytes) {
    field(name, 8, &n, Span::Kind::Count);
    if (loading() && (each_bytes == 0 ? n != 0 : n > (end_ - pos_) / each_bytes))
      refuse(name, "counts " + std::to_string(n) + " entries, more than the bytes left hold");
  }
  // Fields that are there or not, or repeated: their names are no part of the section's layout,
  // which stays the same whatever the values.
  template <class F>
  void group(const char *name, F &&fields) {
    if (depth_ == 0) layout_.add(std::string_view(name)).add('{');
    ++depth_;
    const std::size_t prefix = prefix_.size();
    prefix_ += name;
    prefix_ += '.';
    fields();
    prefix_.resize(prefix);
    --depth_;
    if (depth_ == 0) layout_.add('}');
  }

  // Where a loaded value was found wanting after its fields were read.
  std::string where(std::string_view field) const { return section_ + "." + std::string(field); }

 private:
  static std::string printable(const std::string &s) {
    std::string out;
    for (char c : s) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    return out;
  }
  void declare(const char *name, std::size_t size) {
    if (depth_ == 0) layout_.add(std::string_view(name)).add(static_cast<std::uint8_t>(size));
  }
  void field(const char *name, std::size_t size, void *p, Span::Kind kind) {
    declare(name, size);
    mark(name, size, kind);
    raw(p, size);
  }
  void mark(std::string_view name, std::size_t size, Span::Kind kind) {
    if (spans_ && !loading())
      spans_->push_back(Span{section_ + "." + prefix_ + std::string(name), out_->size(), size, kind});
  }
  void raw(void *p, std::size_t n) {
    if (n == 0) return;
    if (!loading()) {
      const auto *b = static_cast<const std::uint8_t *>(p);
      out_->insert(out_->end(), b, b + n);
      return;
    }
    if (end_ - pos_ < n) {
      if (section_.empty()) throw SimError("the saved state ends early");
      refuse("", "ends early");
    }
    std::memcpy(p, in_.data() + pos_, n);
    pos_ += n;
  }
  template <class T>
  void put(T v) {
    raw(&v, sizeof v);
  }
  template <class T>
  void get(T &v) {
    raw(&v, sizeof v);
  }
  void put_string(std::string_view s) {
    const std::uint8_t n = static_cast<std::uint8_t>(s.size());
    put(n);
    out_->insert(out_->end(), s.begin(), s.end());
  }
  void get_string(std::string &s, std::size_t longest, const char *what) {
    std::uint8_t n = 0;
    get(n);
    if (n > longest || n > end_ - pos_) refuse(what, "is too long");
    s.resize(n);
    raw(s.data(), n);
  }

  std::vector<std::uint8_t> *out_ = nullptr;
  std::vector<Span> *spans_ = nullptr;
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0, end_ = 0;
  std::string section_, prefix_;
  Digest layout_;
  unsigned depth_ = 0;
};

}  // namespace varnek
