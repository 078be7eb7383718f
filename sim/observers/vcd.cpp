/*
 * Records the level changes of watched lines as VCD text. The callbacks that add() and also() hook
 * up write nothing until start() has put out the header and first levels; after that they go
 * through stamp(), which keeps the time lines rising. Memory mode has to be chosen before start(),
 * as the text and its stamps' offsets are then kept for cutting until finish() copies the text
 * out.
 */
#include "observers/vcd.h"

#include <algorithm>

#include "base/errors.h"

namespace varnek {

void VcdWriter::add(const std::string &name, Line &line) {
  if (started_) throw SimError("VCD: wire " + name + " added after the trace started");
  const std::string id(1, static_cast<char>('!' + wires_.size()));
  wires_.push_back(Wire{name, &line, id});
  line.watch([this, id](Ticks t, bool level) {
    if (!started_ || (through_ && t <= *through_)) return;
    stamp(t);
    out() << (level ? '1' : '0') << id << '\n';
  });
}

void VcdWriter::also(const std::string &name, Line &line) {
  const auto w = std::find_if(wires_.begin(), wires_.end(), [&](const Wire &x) { return x.name == name; });
  if (w == wires_.end()) throw SimError("VCD: no wire " + name);
  line.watch([this, id = w->id](Ticks t, bool level) {
    if (!started_ || (through_ && t <= *through_)) return;
    stamp(t);
    out() << (level ? '1' : '0') << id << '\n';
  });
}

// Time only moves forward in a dump: a change the core noticed late is written at the latest
// time already written.
void VcdWriter::stamp(Ticks t) {
  if (t <= last_) return;
  last_ = t;
  // The offset is taken before the time line is written, so a cut there removes the stamp along
  // with its changes.
  if (memory_) stamps_.emplace_back(t, kept_.tellp());
  out() << '#' << t * kUnitsPerTick << '\n';
}

void VcdWriter::start(Ticks now) {
  started_at_ = now;
  out() << "$version varnek-run $end\n$timescale 100 ps $end\n$scope module board $end\n";
  for (const Wire &w : wires_) out() << "$var wire 1 " << w.id << ' ' << w.name << " $end\n";
  out() << "$upscope $end\n$enddefinitions $end\n";
  last_ = now;
  out() << '#' << now * kUnitsPerTick << "\n$dumpvars\n";
  for (const Wire &w : wires_) out() << (w.line->level() ? '1' : '0') << w.id << '\n';
  out() << "$end\n";
  started_ = true;
}

void VcdWriter::finish(Ticks end) {
  stamp(end);
  if (memory_) out_ << kept_.str();
  out_.flush();
}

void VcdWriter::take_back_after(Ticks t) {
  // Set outright, not to the larger value, so that changes after `t` are written again.
  through_ = t;
  if (!memory_) return;
  const auto after = std::upper_bound(stamps_.begin(), stamps_.end(), t,
                                      [](Ticks v, const std::pair<Ticks, std::streamoff> &s) { return v < s.first; });
  if (after == stamps_.end()) return;
  std::string kept = kept_.str();
  kept.resize(static_cast<std::size_t>(after->second));
  kept_.str(kept);
  // str() leaves the write position at the start, where the next change would overwrite the
  // header.
  kept_.seekp(0, std::ios::end);
  stamps_.erase(after, stamps_.end());
  last_ = stamps_.empty() ? started_at_ : stamps_.back().first;
}

}  // namespace varnek
