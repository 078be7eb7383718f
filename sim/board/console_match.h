// What the console received, searched as the byte stream it is: a text or a pattern found
// wherever it lies, across lines and across however the characters came, with the virtual time of
// the character that completed it. The run command's expectations and the Python console both
// search through here.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/console.h"

namespace varnek {

struct ConsoleMatch {
  std::size_t begin, end;  // characters [begin, end) of what was received
  Ticks time;              // when character end - 1 ended its stop bit
};

class ConsoleMatcher {
 public:
  // `text` exactly as given.
  static ConsoleMatcher Literal(std::string text);
  // An ECMAScript regular expression; throws SimError for one that is not, naming `what`.
  static ConsoleMatcher Pattern(const std::string &re, const std::string &what);

  // The first match at or after character `from` that is complete by `by` (absolute; a match
  // needs at least one character). A garbled character is searched as '?', as a terminal shows it.
  std::optional<ConsoleMatch> find(const std::vector<ConsoleByte> &got, std::size_t from, Ticks by = kNever) const;

 private:
  struct Compiled;  // the regular expression, compiled where it is searched
  std::string literal_;
  std::shared_ptr<const Compiled> re_;
};

// Characters [begin, end) of what was received, as a terminal shows them (a garbled one as '?').
std::string Shown(const std::vector<ConsoleByte> &got, std::size_t begin, std::size_t end);

// What the console held by `by`: the last line it had begun (or ended, where nothing followed),
// and when its last character came; nothing when it held no character from `from` on.
struct ConsoleHeld {
  std::string text;
  Ticks time;
};
std::optional<ConsoleHeld> HeldBy(const std::vector<ConsoleByte> &got, std::size_t from, Ticks by);

}  // namespace varnek
