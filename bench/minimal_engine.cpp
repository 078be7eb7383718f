// The floor for the tool's start-up: a program that only links the engine as the tool does, and
// asks its version. Timed side by side with the tool's own start:
//   farm-bench -n 21 --pin 9 --vs build/bench/minimal_engine -- build/tools/varnek-run --help
#include <unicorn/unicorn.h>

int main() { return uc_version(nullptr, nullptr) == 0; }
