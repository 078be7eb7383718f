#include "machine/symbols.h"

#include "base/format.h"
#include "firmware/device/Varnek.h"
#include "machine/cpu.h"

namespace varnek {

namespace {

// The vector table's handler names, from the firmware's own list; "" for the stack and reserved words.
#define VARNEK_NAME_STACK(name) ""
#define VARNEK_NAME_RESERVED(name) ""
#define VARNEK_NAME_RESET(name) #name
#define VARNEK_NAME_SYSTEM(name) #name
#define VARNEK_NAME_DEVICE(name) #name
#define VARNEK_NAME(pos, kind, name, irq) VARNEK_NAME_##kind(name),
const char *const kVectorNames[] = {VARNEK_VECTOR_TABLE(VARNEK_NAME)};
#undef VARNEK_NAME
static_assert(std::size(kVectorNames) == VARNEK_VECTOR_WORDS);

}  // namespace

std::string Symbols::exception_name(unsigned number) {
  if (number < VARNEK_VECTOR_WORDS && *kVectorNames[number]) return kVectorNames[number];
  return "exception " + std::to_string(number);
}

std::string Symbols::where(std::uint32_t pc, unsigned exception) const {
  if (exception != 0) {
    // A shared loop is named after the exception it serves.
    if (auto f = image_.function_at(pc); f && f->name != "Default_Handler") return f->name;
    return exception_name(exception);
  }
  if (auto f = image_.function_at(pc)) return f->name;
  return Hex8(pc);
}

}  // namespace varnek
