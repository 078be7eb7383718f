// Vector table, reset entry, default handlers, stack and heap reservation.
//
// Every handler here is weak: a function of the same name elsewhere takes its slot.
#include <cstdint>

namespace {

constexpr std::uint32_t kStackSize = 0x400;
constexpr std::uint32_t kHeapSize = 0x200;

}  // namespace

// Zeroed by start-up along with the rest of RAM in use; the stack ends the RAM in use.
[[gnu::used, gnu::section(".heap")]] alignas(8) static unsigned char Heap_Mem[kHeapSize] __asm__(
    "Heap_Mem");
[[gnu::used, gnu::section(".stack")]] alignas(8) static unsigned char Stack_Mem[kStackSize] __asm__(
    "Stack_Mem");

extern "C" {

[[noreturn]] void __main(void);

void Reset_Handler(void) __attribute__((weak, naked, noreturn));
void NMI_Handler(void) __attribute__((weak, naked, noreturn));
void HardFault_Handler(void) __attribute__((weak, naked, noreturn));
void MemManage_Handler(void) __attribute__((weak, naked, noreturn));
void BusFault_Handler(void) __attribute__((weak, naked, noreturn));
void UsageFault_Handler(void) __attribute__((weak, naked, noreturn));
void SVC_Handler(void) __attribute__((weak, naked, noreturn));
void DebugMon_Handler(void) __attribute__((weak, naked, noreturn));
void PendSV_Handler(void) __attribute__((weak, naked, noreturn));
void SysTick_Handler(void) __attribute__((weak, naked, noreturn));

// Hands over to the run-time start-up; touches no device register.
void Reset_Handler(void) { __asm volatile("ldr r0, =__main\n\tbx r0\n\t.ltorg"); }

// Each system exception stays in its own loop until the next reset.
void NMI_Handler(void) { __asm volatile("b ."); }
void HardFault_Handler(void) { __asm volatile("b ."); }
void MemManage_Handler(void) { __asm volatile("b ."); }
void BusFault_Handler(void) { __asm volatile("b ."); }
void UsageFault_Handler(void) { __asm volatile("b ."); }
void SVC_Handler(void) { __asm volatile("b ."); }
void DebugMon_Handler(void) { __asm volatile("b ."); }
void PendSV_Handler(void) { __asm volatile("b ."); }
void SysTick_Handler(void) { __asm volatile("b ."); }

// The one loop every device interrupt the firmware does not serve shares.
[[gnu::naked]] void Default_Handler(void) { __asm volatile("b ."); }

#define VARNEK_DEVICE_HANDLER(name) \
  void name(void) noexcept __attribute__((weak, alias("Default_Handler")))
VARNEK_DEVICE_HANDLER(WakeUp_Int_Handler);
VARNEK_DEVICE_HANDLER(Ext_Int0_Handler);
VARNEK_DEVICE_HANDLER(Ext_Int1_Handler);
VARNEK_DEVICE_HANDLER(Ext_Int2_Handler);
VARNEK_DEVICE_HANDLER(Ext_Int3_Handler);
VARNEK_DEVICE_HANDLER(Ext_Int4_Handler);
VARNEK_DEVICE_HANDLER(Ext_Int5_Handler);
VARNEK_DEVICE_HANDLER(Ext_Int6_Handler);
VARNEK_DEVICE_HANDLER(Ext_Int7_Handler);
VARNEK_DEVICE_HANDLER(WDog_Tmr_Int_Handler);
VARNEK_DEVICE_HANDLER(GP_Tmr0_Int_Handler);
VARNEK_DEVICE_HANDLER(GP_Tmr1_Int_Handler);
VARNEK_DEVICE_HANDLER(ADC0_Int_Handler);
VARNEK_DEVICE_HANDLER(ADC1_Int_Handler);
VARNEK_DEVICE_HANDLER(SINC2_Int_Handler);
VARNEK_DEVICE_HANDLER(Flsh_Int_Handler);
VARNEK_DEVICE_HANDLER(UART_Int_Handler);
VARNEK_DEVICE_HANDLER(SPI0_Int_Handler);
VARNEK_DEVICE_HANDLER(SPI1_Int_Handler);
VARNEK_DEVICE_HANDLER(I2C0_Slave_Int_Handler);
VARNEK_DEVICE_HANDLER(I2C0_Master_Int_Handler);
VARNEK_DEVICE_HANDLER(DMA_Err_Int_Handler);
VARNEK_DEVICE_HANDLER(DMA_SPI1_TX_Int_Handler);
VARNEK_DEVICE_HANDLER(DMA_SPI1_RX_Int_Handler);
VARNEK_DEVICE_HANDLER(DMA_UART_TX_Int_Handler);
VARNEK_DEVICE_HANDLER(DMA_UART_RX_Int_Handler);
VARNEK_DEVICE_HANDLER(DMA_I2C0_STX_Int_Handler);
VARNEK_DEVICE_HANDLER(DMA_I2C0_SRX_Int_Handler);
VARNEK_DEVICE_HANDLER(DMA_I2C0_MTX_Int_Handler);
VARNEK_DEVICE_HANDLER(DMA_I2C0_MRX_Int_Handler);
VARNEK_DEVICE_HANDLER(DMA_DAC_Out_Int_Handler);
VARNEK_DEVICE_HANDLER(DMA_ADC0_Int_Handler);
VARNEK_DEVICE_HANDLER(DMA_ADC1_Int_Handler);
VARNEK_DEVICE_HANDLER(DMA_SINC2_Int_Handler);
VARNEK_DEVICE_HANDLER(PWMTRIP_Int_Handler);
VARNEK_DEVICE_HANDLER(PWM0_Int_Handler);
VARNEK_DEVICE_HANDLER(PWM1_Int_Handler);
VARNEK_DEVICE_HANDLER(PWM2_Int_Handler);
#undef VARNEK_DEVICE_HANDLER

// Stack and heap bounds for the run-time start-up, returned in r0..r3: heap base, stack base
// (the initial top of stack), heap limit, stack limit.
[[gnu::naked]] void __user_initial_stackheap(void) {
  __asm volatile(
      "movw r0, #:lower16:Heap_Mem\n\t"
      "movt r0, #:upper16:Heap_Mem\n\t"
      "movw r1, #:lower16:Stack_Mem + 0x400\n\t"
      "movt r1, #:upper16:Stack_Mem + 0x400\n\t"
      "add  r2, r0, #0x200\n\t"
      "movw r3, #:lower16:Stack_Mem\n\t"
      "movt r3, #:upper16:Stack_Mem\n\t"
      "bx   lr");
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

// Word 16 + n serves device interrupt n. Reserved words hold 0.
extern const Vector __Vectors[56];
[[gnu::used, gnu::section(".vectors")]] const Vector __Vectors[56] = {
    {.stack = Stack_Mem + kStackSize},     //  0 0x00 initial stack pointer, __initial_sp
    {.handler = Reset_Handler},            //  1 0x04 Reset_IRQn
    {.handler = NMI_Handler},              //  2 0x08 NonMaskableInt_IRQn
    {.handler = HardFault_Handler},        //  3 0x0C HardFault_IRQn
    {.handler = MemManage_Handler},        //  4 0x10 MemoryManagement_IRQn
    {.handler = BusFault_Handler},         //  5 0x14 BusFault_IRQn
    {.handler = UsageFault_Handler},       //  6 0x18 UsageFault_IRQn
    {.reserved = 0},                       //  7 0x1C
    {.reserved = 0},                       //  8 0x20
    {.reserved = 0},                       //  9 0x24
    {.reserved = 0},                       // 10 0x28
    {.handler = SVC_Handler},              // 11 0x2C SVCall_IRQn
    {.handler = DebugMon_Handler},         // 12 0x30 DebugMonitor_IRQn
    {.reserved = 0},                       // 13 0x34
    {.handler = PendSV_Handler},           // 14 0x38 PendSV_IRQn
    {.handler = SysTick_Handler},          // 15 0x3C SysTick_IRQn
    {.handler = WakeUp_Int_Handler},       // 16 0x40 WUT_IRQn
    {.handler = Ext_Int0_Handler},         // 17 0x44 EINT0_IRQn
    {.handler = Ext_Int1_Handler},         // 18 0x48 EINT1_IRQn
    {.handler = Ext_Int2_Handler},         // 19 0x4C EINT2_IRQn
    {.handler = Ext_Int3_Handler},         // 20 0x50 EINT3_IRQn
    {.handler = Ext_Int4_Handler},         // 21 0x54 EINT4_IRQn
    {.handler = Ext_Int5_Handler},         // 22 0x58 EINT5_IRQn
    {.handler = Ext_Int6_Handler},         // 23 0x5C EINT6_IRQn
    {.handler = Ext_Int7_Handler},         // 24 0x60 EINT7_IRQn
    {.handler = WDog_Tmr_Int_Handler},     // 25 0x64 WDT_IRQn
    {.reserved = 0},                       // 26 0x68 (no interrupt 10)
    {.handler = GP_Tmr0_Int_Handler},      // 27 0x6C TIMER0_IRQn
    {.handler = GP_Tmr1_Int_Handler},      // 28 0x70 TIMER1_IRQn
    {.handler = ADC0_Int_Handler},         // 29 0x74 ADC0_IRQn
    {.handler = ADC1_Int_Handler},         // 30 0x78 ADC1_IRQn
    {.handler = SINC2_Int_Handler},        // 31 0x7C SINC2_IRQn
    {.handler = Flsh_Int_Handler},         // 32 0x80 FLASH_IRQn
    {.handler = UART_Int_Handler},         // 33 0x84 UART_IRQn
    {.handler = SPI0_Int_Handler},         // 34 0x88 SPI0_IRQn
    {.handler = SPI1_Int_Handler},         // 35 0x8C SPI1_IRQn
    {.handler = I2C0_Slave_Int_Handler},   // 36 0x90 I2CS_IRQn
    {.handler = I2C0_Master_Int_Handler},  // 37 0x94 I2CM_IRQn
    {.handler = DMA_Err_Int_Handler},      // 38 0x98 DMA_ERR_IRQn
    {.handler = DMA_SPI1_TX_Int_Handler},  // 39 0x9C DMA_SPI1_TX_IRQn
    {.handler = DMA_SPI1_RX_Int_Handler},  // 40 0xA0 DMA_SPI1_RX_IRQn
    {.handler = DMA_UART_TX_Int_Handler},  // 41 0xA4 DMA_UART_TX_IRQn
    {.handler = DMA_UART_RX_Int_Handler},  // 42 0xA8 DMA_UART_RX_IRQn
    {.handler = DMA_I2C0_STX_Int_Handler}, // 43 0xAC DMA_I2CS_TX_IRQn
    {.handler = DMA_I2C0_SRX_Int_Handler}, // 44 0xB0 DMA_I2CS_RX_IRQn
    {.handler = DMA_I2C0_MTX_Int_Handler}, // 45 0xB4 DMA_I2CM_TX_IRQn
    {.handler = DMA_I2C0_MRX_Int_Handler}, // 46 0xB8 DMA_I2CM_RX_IRQn
    {.handler = DMA_DAC_Out_Int_Handler},  // 47 0xBC DMA_DAC_IRQn
    {.handler = DMA_ADC0_Int_Handler},     // 48 0xC0 DMA_ADC0_IRQn
    {.handler = DMA_ADC1_Int_Handler},     // 49 0xC4 DMA_ADC1_IRQn
    {.handler = DMA_SINC2_Int_Handler},    // 50 0xC8 DMA_SINC2_IRQn
    {.handler = PWMTRIP_Int_Handler},      // 51 0xCC PWM_TRIP_IRQn
    {.handler = PWM0_Int_Handler},         // 52 0xD0 PWM_PAIR0_IRQn
    {.handler = PWM1_Int_Handler},         // 53 0xD4 PWM_PAIR1_IRQn
    {.handler = PWM2_Int_Handler},         // 54 0xD8 PWM_PAIR2_IRQn
    {.reserved = 0},                       // 55 0xDC (no interrupt 39)
};
static_assert(sizeof(__Vectors) == 56 * 4 && sizeof(Vector) == 4);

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
