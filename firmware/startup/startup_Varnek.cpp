// Vector table, reset entry, default handlers, stack and heap reservation.
//
// Every handler here is weak: a function of the same name elsewhere takes its slot.
#include <cstdint>

namespace {

constexpr std::uint32_t kStackSize = 0x400;
constexpr std::uint32_t kHeapSize = 0x200;

}  // namespace

// Zeroed by start-up along with the rest of RAM in use; the stack ends the RAM in use.
[[gnu::used, gnu::section(".heap")]] alignas(8) static unsigned char Heap_Mem[kHeapSize] __asm__("Heap_Mem");
[[gnu::used, gnu::section(".stack")]] alignas(8) static unsigned char Stack_Mem[kStackSize] __asm__("Stack_Mem");

#include "VarnekVectors.h"

extern "C" {

[[noreturn]] void __main(void);

// Hands over to the run-time start-up; touches no device register.
void Reset_Handler(void) __attribute__((weak, naked, noreturn));
void Reset_Handler(void) { __asm volatile("ldr r0, =__main\n\tbx r0\n\t.ltorg"); }

// Each system exception stays in its own loop until the next reset.
#define VARNEK_SYSTEM_HANDLER(name)                       \
  void name(void) __attribute__((weak, naked, noreturn)); \
  void name(void) { __asm volatile("b ."); }
// The one loop every device interrupt the firmware does not serve shares.
[[gnu::naked]] void Default_Handler(void) { __asm volatile("b ."); }
#define VARNEK_DEVICE_HANDLER(name) void name(void) noexcept __attribute__((weak, alias("Default_Handler")));

#define VARNEK_HANDLER_STACK(name)
#define VARNEK_HANDLER_RESERVED(name)
#define VARNEK_HANDLER_RESET(name)
#define VARNEK_HANDLER_SYSTEM(name) VARNEK_SYSTEM_HANDLER(name)
#define VARNEK_HANDLER_DEVICE(name) VARNEK_DEVICE_HANDLER(name)
#define VARNEK_HANDLER(pos, kind, name, irq) VARNEK_HANDLER_##kind(name)
VARNEK_VECTOR_TABLE(VARNEK_HANDLER)
#undef VARNEK_HANDLER

// Stack and heap bounds for the run-time start-up, returned in r0..r3: heap base, stack base
// (the initial top of stack), heap limit, stack limit. The stack starts where the heap ends, as
// the linker script checks, so one address gives all four.
[[gnu::naked]] void __user_initial_stackheap(void) {
  __asm volatile(
      "ldr  r0, =Heap_Mem\n\t"
      "add  r2, r0, #0x200\n\t"
      "mov  r3, r2\n\t"
      "add  r1, r3, #0x400\n\t"
      "bx   lr\n\t"
      ".ltorg");
}

}  // extern "C"

namespace {

using Handler = void (*)(void);

union Vector {
  Handler handler;
  const void *stack;
  std::uintptr_t reserved;
};

}  // namespace

extern "C" {

// Word 16 + n serves device interrupt n. Reserved words hold 0. One word a row of the list, in
// its order: the count is the list's, so a row missing or added is caught here.
#define VARNEK_WORD_STACK(name) {.stack = Stack_Mem + kStackSize},
#define VARNEK_WORD_RESERVED(name) {.reserved = 0},
#define VARNEK_WORD_RESET(name) {.handler = name},
#define VARNEK_WORD_SYSTEM(name) {.handler = name},
#define VARNEK_WORD_DEVICE(name) {.handler = name},
#define VARNEK_WORD(pos, kind, name, irq) VARNEK_WORD_##kind(name)
extern const Vector __Vectors[];
[[gnu::used, gnu::section(".vectors")]] const Vector __Vectors[] = {VARNEK_VECTOR_TABLE(VARNEK_WORD)};
#undef VARNEK_WORD
static_assert(sizeof(__Vectors) / sizeof(Vector) == VARNEK_VECTOR_WORDS && sizeof(Vector) == 4);

}  // extern "C"

// Table bounds, and the run-time library's two-region memory model (heap and stack apart).
__asm__(
    "  .global __Vectors_End\n"
    "  .set __Vectors_End, __Vectors + 0xE0\n"
    "  .global __Vectors_Size\n"
    "  .set __Vectors_Size, 0xE0\n"
    "  .global __use_two_region_memory\n"
    "  .section .vectors,\"a\"\n"
    "  .reloc 0, R_ARM_NONE, __use_two_region_memory\n"
    "  .previous\n");
