#include <cstdio>
#include "board.h"
#include "errors.h"
int main(int argc, char **argv) {
  try {
    varnek::Board b(argc > 1 ? argv[1] : VARNEK_DEFAULT_FIRMWARE);
    auto r = b.run(5 * varnek::Board::kSecond);
    std::printf("%s", b.uart().console_text().c_str());
    std::printf("outcome %d where %s time %.1f us instr %llu irq %llu\n", (int)r.outcome, r.where.c_str(),
                varnek::TicksToMicroseconds(r.time), (unsigned long long)b.stats().instructions,
                (unsigned long long)b.stats().interrupts);
    for (auto &n : b.notes()) std::printf("note: %s\n", n.c_str());
  } catch (const varnek::SimError &e) {
    std::fprintf(stderr, "varnek-run: %s\n", e.what());
    return 1;
  }
}
