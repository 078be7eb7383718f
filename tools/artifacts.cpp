/*
 * Turns a run's results into files in two phases: each output is first written whole to its own
 * OutputFile, then commit() hands the finished ones to CommitOutputs together. The constructor
 * opens the waveform output early because the run streams into it. After the run, the caller takes
 * either write() for the full set or write_failure() for saved states alone, and both end in
 * commit(). An exception before that last step leaves no output in place.
 */
#include "tools/artifacts.h"

#include <cstdio>

#include "base/stop.h"
#include "board/board.h"
#include "board/sensor/machine_description.h"
#include "observers/svd.h"
#include "tools/plot.h"

namespace varnek {

void WriteSpectra(std::ostream &f, const std::array<std::vector<std::uint32_t>, 3> &axes) {
  f << "bin,x,y,z\n";
  // Reads 256 entries from each axis without a size check, so all three vectors must be at least
  // that long.
  for (std::size_t k = 0; k < 256; ++k) f << k << ',' << axes[0][k] << ',' << axes[1][k] << ',' << axes[2][k] << '\n';
}

void WriteLog(std::ostream &f, const std::vector<Access> &accesses) {
  f << "time_us,address,width,dir,value,note\n";
  for (const Access &a : accesses) {
    char line[96];
    // The width is given in bits: an access of 2 bytes prints 16. An access no model claimed is
    // noted as unclaimed even if it is also marked scripted.
    std::snprintf(line, sizeof line, "%.4f,0x%08X,%u,%c,0x%X,%s\n", TicksToMicroseconds(a.time), a.address, a.width * 8,
                  a.write ? 'W' : 'R', a.value,
                  !a.claimed   ? "unclaimed"
                  : a.scripted ? "scripted"
                               : "");
    f << line;
  }
}

// Only a reference to the plan is kept, so the plan must outlive this object.
Artifacts::Artifacts(const Plan &plan) : plan_(plan) {
  if (!plan.plot.empty()) plotter_ = std::make_unique<Plotter>(plan.plot_svg);
  try {
    if (!plan.vcd.empty()) vcd_ = &add(plan.vcd, "waveform trace");
  } catch (const SimError &e) {
    throw BadInput(e.what());
  }
}

OutputFile &Artifacts::add(const std::string &path, const char *what) {
  // Each OutputFile lives behind its own pointer, so the returned reference and vcd_ stay valid
  // when the vector grows.
  outputs_.push_back(std::make_unique<OutputFile>(path, what));
  return *outputs_.back();
}

void Artifacts::write_failure(const RunResult &result) {
  // A failing run keeps what helps find out why: its state at --save-at, if it got there, and
  // where it ended; nothing else.
  if (!plan_.save_state.empty() && !result.saved_state.empty())
    add_state(plan_.save_state, "saved state", result.saved_state);
  if (!plan_.save_on_failure.empty()) add_state(plan_.save_on_failure, "state of the failing run", result.final_state);
  commit();
}

void Artifacts::add_state(const std::string &path, const char *what, const std::vector<std::uint8_t> &bytes) {
  add(path, what)
      .stream()
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Artifacts::commit() {
  std::vector<OutputFile *> all;
  for (auto &o : outputs_) {
    // Only write() sets keep_vcd_, so after a failing run the waveform is neither finished nor put
    // in place.
    if (o.get() == vcd_ && !keep_vcd_) continue;
    o->finish();
    StopRequest::check();  // a stop while the outputs reach the disk puts none in place
    all.push_back(o.get());
  }
  CommitOutputs(all);
}

void Artifacts::write(const RunResult &result, const Report &report) {
  keep_vcd_ = true;
  WriteSpectra(add(plan_.out, "spectra").stream(), result.axes);
  if (!plan_.json.empty()) add(plan_.json, "JSON report").stream() << report.json().dump(1) << '\n';
  if (!plan_.log.empty()) WriteLog(add(plan_.log, "access log").stream(), result.accesses);
  if (!plan_.itm.empty()) add(plan_.itm, "ITM text").stream() << result.itm;
  // Dereferences the recording, so a plan that names a signal file must hold one.
  if (!plan_.write_signal.empty()) add(plan_.write_signal, "signal").stream() << RecordingAsWav(*plan_.recording);
  if (!plan_.coverage.empty()) add(plan_.coverage, "coverage tracefile").stream() << result.coverage;
  if (!plan_.profile.empty()) add(plan_.profile, "cycle profile").stream() << result.profile;
  if (!plan_.save_state.empty()) {
    // Throwing here skips commit(), so the spectra and reports already written are not put in
    // place either.
    if (result.saved_state.empty())
      throw SimError("the run ended at " + Ms(result.stop.time) + ", before --save-at " + Ms(plan_.save_at) +
                     ": no state was saved");
    add_state(plan_.save_state, "saved state", result.saved_state);
  }
  // A run whose expectation failed is a failing one.
  if (!plan_.save_on_failure.empty() && report.status() != kIdle)
    add_state(plan_.save_on_failure, "state of the failing run", result.final_state);
  if (!plan_.plot.empty()) {
    PlotData d;
    d.title = std::string("Spectra the firmware captured (") + Rig::kAxisBuffers[0] + ", " + Rig::kAxisBuffers[1] +
              ", " + Rig::kAxisBuffers[2] + ")";
    d.subtitle = "10 Hz bins (5120 Hz, 512-point FFT), Hann window, 4 blocks averaged; " +
                 (plan_.recording ? plan_.recording->source : std::string("spectra from ") + plan_.sensor_source);
    d.axes = result.axes;
    // The sensor's values go to the plot only when the readout disagrees with them, so that
    // differing bins can be flagged.
    if (report.readout() && !report.readout()->holds()) d.sent = result.sent;
    d.shaft_hz = plan_.shaft_hz;
    d.range = plan_.plot_range;
    d.log_scale = plan_.plot_log;
    // The plotter exists here because the constructor made it under the same condition, a plot
    // path in the plan.
    plotter_->draw(add(plan_.plot, "plot"), d);
  }
  commit();
}

void WriteRegisterMap(const std::string &path) {
  FilePlan files;
  files.output(path, "SVD file", true);
  // The path is checked before the board is built and the output opened.
  files.check();
  const Board board(QuelsorSensor::Config{});
  OutputFile out(path, "SVD file");
  WriteSvd(out.stream(), board.machine.bus());
  out.finish();
  CommitOutputs({&out});
}

}  // namespace varnek
