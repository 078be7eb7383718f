// The suite's coverage: with VARNEK_COVERAGE_DIR set, every board a test makes counts what runs
// and, as it goes, leaves an lcov tracefile of the firmware in that directory (one file a board,
// named for the process). scripts/coverage.sh merges them. Without it, nothing is counted.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "base/errors.h"
#include "observers/execution_counter.h"
#include "observers/lcov.h"
#include "observers/line_table.h"
#include "rig/rig.h"

namespace varnek::test {
namespace {

struct Covered {
  std::shared_ptr<const LineTable> lines;
  std::unique_ptr<ExecutionCounter> counter;
};

std::mutex g_mutex;
std::map<const Rig *, Covered> g_boards;

void Made(Rig &b) {
  Covered c;
  try {
    c.lines = LineTable::Read(b.image().path());
  } catch (const SimError &) {
    return;  // an image without a line table (a stripped one) has no coverage to give
  }
  c.counter = std::make_unique<ExecutionCounter>(b.cpu(), false, false);
  b.machine().observe(c.counter.get());
  std::lock_guard<std::mutex> lock(g_mutex);
  g_boards[&b] = std::move(c);
}

void Gone(Rig &b, const std::string &dir) {
  Covered c;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_boards.find(&b);
    if (it == g_boards.end()) return;
    c = std::move(it->second);
    g_boards.erase(it);
  }
  b.machine().observe(nullptr);
  static std::atomic<unsigned> boards{0};
  std::ostringstream lcov;
  WriteLcov(lcov, *c.lines, b.image(), c.counter->counts(), b.cpu(), "varnek");
  const std::string path = dir + "/varnek-" + std::to_string(getpid()) + "-" + std::to_string(boards++) + ".info";
  std::ofstream(path) << lcov.str();
}

const bool g_installed = [] {
  const char *dir = std::getenv("VARNEK_COVERAGE_DIR");
  if (!dir || !*dir) return false;
  const std::string where = dir;
  Rig::on_lifetime(Made, [where](Rig &b) { Gone(b, where); });
  return true;
}();

}  // namespace
}  // namespace varnek::test
