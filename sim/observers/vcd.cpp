#include "vcd.h"

#include "errors.h"

namespace varnek {

void VcdWriter::add(const std::string &name, Line &line) {
  if (started_) throw SimError("VCD: wire " + name + " added after the trace started");
  const std::string id(1, static_cast<char>('!' + wires_.size()));
  wires_.push_back(Wire{name, &line, id});
  line.watch([this, id](Ticks t, bool level) {
    if (!started_) return;
    stamp(t);
    out_ << (level ? '1' : '0') << id << '\n';
  });
}

// Time only moves forward in a dump: a change the core noticed late is written at the latest
// time already written.
void VcdWriter::stamp(Ticks t) {
  if (t <= last_) return;
  last_ = t;
  out_ << '#' << t * kUnitsPerTick << '\n';
}

void VcdWriter::start(Ticks now) {
  out_ << "$version varnek-run $end\n$timescale 100 ps $end\n$scope module board $end\n";
  for (const Wire &w : wires_) out_ << "$var wire 1 " << w.id << ' ' << w.name << " $end\n";
  out_ << "$upscope $end\n$enddefinitions $end\n";
  last_ = now;
  out_ << '#' << now * kUnitsPerTick << "\n$dumpvars\n";
  for (const Wire &w : wires_) out_ << (w.line->level() ? '1' : '0') << w.id << '\n';
  out_ << "$end\n";
  started_ = true;
}

void VcdWriter::finish(Ticks end) {
  stamp(end);
  out_.flush();
}

}  // namespace varnek
