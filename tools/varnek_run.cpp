// varnek-run: runs a firmware image on the simulated board. The console goes to standard output
// exactly as the firmware sent it; the report goes to standard error; the spectra the firmware
// captured, read from its own arrays, go to a CSV file (and JSON if asked).
//
// Four steps, each handing on to the next: the options become a plan, a session runs the board
// the plan describes, a report renders its result, and the outputs are put in place together.
#include <csignal>
#include <cstdio>

#include "base/stop.h"
#include "tools/artifacts.h"
#include "tools/plan.h"
#include "tools/report.h"
#include "tools/session.h"

int main(int argc, char **argv) {
  using namespace varnek;
  try {
    StopSignals::install();
    // A full disk or a file-size limit shows as a failed write, not as a signal that kills the run.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    const Plan plan = MakePlan(argc, argv);
    StopRequest::check();

    Artifacts artifacts(plan);
    Session session(plan);
    const RunResult result = session.run(artifacts.vcd());

    const Report report(plan, result);
    if (result.end != RunResult::End::Killed) report.console(stdout);
    report.table(stderr);
    try {
      // A failed expectation is the run's verdict, not the firmware's: the outputs show why. A run
      // a --fail-on ended is cut short, and has only its state to show.
      const bool whole =
          report.status() == kIdle || (report.status() == kExpectationFailed && result.end != RunResult::End::FailedOn);
      if (!whole) {  // nothing is put in place but the states that help see why
        if (!result.signal && result.end != RunResult::End::Killed) {
          artifacts.write_failure(result);
          report.state_files(stderr);
        }
        return report.status();
      }
      artifacts.write(result, report);
    } catch (const SimError &e) {
      throw BadInput(e.what());
    }
    report.files(stderr);
    return report.status();
  } catch (const StopRequested &e) {
    std::fprintf(stderr, "varnek-run: stopped by %s before the outputs were in place: none was written or replaced\n",
                 e.signal == SIGINT    ? "SIGINT"
                 : e.signal == SIGTERM ? "SIGTERM"
                                       : "SIGHUP");
    return kSignalled + e.signal;
  } catch (const PlanExit &e) {
    return e.status;
  } catch (const BadInput &e) {
    std::fprintf(stderr, "varnek-run: %s\n", e.what());
    return kBadInput;
  } catch (const std::bad_alloc &) {  // the machine's limit, not the firmware's fault
    std::fprintf(stderr, "varnek-run: out of memory (an input too large for this machine?)\n");
    return kBadInput;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "varnek-run: %s\n", e.what());
    return kFirmwareFailed;
  }
}
