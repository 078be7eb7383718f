#include "board/console_match.h"

// GCC 12 sees a std::function in the regex compiler's states as maybe uninitialized at -O1 with
// the sanitizers; the library's code, not this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "base/errors.h"

namespace varnek {

struct ConsoleMatcher::Compiled {
  std::regex re;
};

namespace {

// The end of what had been received from `from` on by `by` (absolute).
std::size_t CompleteBy(const std::vector<ConsoleByte> &got, std::size_t from, Ticks by) {
  std::size_t end = from;
  while (end < got.size() && got[end].time <= by) ++end;
  return end;
}

}  // namespace

std::string Shown(const std::vector<ConsoleByte> &got, std::size_t begin, std::size_t end) {
  std::string s;
  s.reserve(end > begin ? end - begin : 0);
  for (std::size_t k = begin; k < end; ++k) s.push_back(got[k].shown());
  return s;
}

ConsoleMatcher ConsoleMatcher::Literal(std::string text) {
  ConsoleMatcher m;
  m.literal_ = std::move(text);
  return m;
}

ConsoleMatcher ConsoleMatcher::Pattern(const std::string &re, const std::string &what) {
  ConsoleMatcher m;
  try {
    m.re_ = std::make_shared<const Compiled>(Compiled{std::regex(re, std::regex::ECMAScript)});
  } catch (const std::regex_error &e) {
    throw SimError(what + " '" + re + "' is not a regular expression: " + e.what());
  }
  return m;
}

std::optional<ConsoleMatch> ConsoleMatcher::find(const std::vector<ConsoleByte> &got, std::size_t from,
                                                 Ticks by) const {
  const std::size_t end = CompleteBy(got, from, by);
  if (from >= end) return std::nullopt;
  const std::string text = Shown(got, from, end);
  std::size_t at = 0, length = 0;
  if (re_) {
    // The first match that takes a character: an empty one says nothing came.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re_->re); it != std::sregex_iterator(); ++it)
      if (it->length(0) > 0) {
        at = static_cast<std::size_t>(it->position(0));
        length = static_cast<std::size_t>(it->length(0));
        break;
      }
    if (length == 0) return std::nullopt;
  } else {
    if (literal_.empty() || (at = text.find(literal_)) == std::string::npos) return std::nullopt;
    length = literal_.size();
  }
  const std::size_t last = from + at + length;
  return ConsoleMatch{from + at, last, got[last - 1].time};
}

std::optional<ConsoleHeld> HeldBy(const std::vector<ConsoleByte> &got, std::size_t from, Ticks by) {
  const std::size_t end = CompleteBy(got, from, by);
  if (from >= end) return std::nullopt;
  // The line under way, or the one just ended where none has begun since.
  std::size_t begin = end - 1;
  while (begin > from && got[begin - 1].value != '\n') --begin;
  if (begin == end - 1 && got[begin].value == '\n' && begin > from) {
    --begin;
    while (begin > from && got[begin - 1].value != '\n') --begin;
  }
  return ConsoleHeld{Shown(got, begin, end), got[end - 1].time};
}

}  // namespace varnek
