// Cortex-M3 core definitions: the interrupt controller, SysTick, the system control block, the
// debug control block, the cycle counter (DWT) and the instrumentation trace (ITM), with the
// intrinsics firmware reaches the core's special registers through. Included by the device header
// once it has declared IRQn_Type.
#pragma once

#include <cstddef>
#include <cstdint>

// Interrupt controller, from 0xE000E100 in the system control space.
struct NVIC_Type {
  volatile std::uint32_t ISER[8];              // 0x000 set-enable: a 1 enables that interrupt
  const volatile std::uint32_t RESERVED0[24];  // 0x020
  volatile std::uint32_t ICER[8];              // 0x080 clear-enable
  const volatile std::uint32_t RESERVED1[24];  // 0x0A0
  volatile std::uint32_t ISPR[8];              // 0x100 set-pending
  const volatile std::uint32_t RESERVED2[24];  // 0x120
  volatile std::uint32_t ICPR[8];              // 0x180 clear-pending
  const volatile std::uint32_t RESERVED3[24];  // 0x1A0
  const volatile std::uint32_t IABR[8];        // 0x200 active bits
  const volatile std::uint32_t RESERVED4[56];  // 0x220
  volatile std::uint8_t IP[240];               // 0x300 priority, one byte per interrupt
};
static_assert(offsetof(NVIC_Type, ISER) == 0x000);
static_assert(offsetof(NVIC_Type, ICER) == 0x080);
static_assert(offsetof(NVIC_Type, ISPR) == 0x100);
static_assert(offsetof(NVIC_Type, ICPR) == 0x180);
static_assert(offsetof(NVIC_Type, IABR) == 0x200);
static_assert(offsetof(NVIC_Type, IP) == 0x300);
static_assert(sizeof(NVIC_Type) == 0x3F0);

// Interrupt controller type, 0xE000E004: INTLINESNUM says how many groups of 32 lines exist.
struct SCnSCB_Type {
  const volatile std::uint32_t RESERVED0;  // 0x000
  const volatile std::uint32_t ICTR;       // 0x004
};

// SysTick, 0xE000E010: a 24-bit counter down on the core clock, reloaded from RVR after zero.
struct SysTick_Type {
  volatile std::uint32_t CSR;          // 0x000 control and status
  volatile std::uint32_t RVR;          // 0x004 reload value
  volatile std::uint32_t CVR;          // 0x008 current value: any write clears it
  const volatile std::uint32_t CALIB;  // 0x00C calibration
};
static_assert(sizeof(SysTick_Type) == 0x10);
inline constexpr std::uint32_t SYST_CSR_ENABLE = 1u << 0, SYST_CSR_TICKINT = 1u << 1, SYST_CSR_CLKSOURCE = 1u << 2,
                               SYST_CSR_COUNTFLAG = 1u << 16;
inline constexpr std::uint32_t SYST_RVR_MSK = 0x00FFFFFF;
inline constexpr std::uint32_t SYST_CALIB_NOREF = 1u << 31, SYST_CALIB_SKEW = 1u << 30,
                               SYST_CALIB_TENMS_MSK = 0x00FFFFFF;

// System control block, 0xE000ED00.
struct SCB_Type {
  const volatile std::uint32_t CPUID;          // 0x000 implementer, variant, part number, revision
  volatile std::uint32_t ICSR;                 // 0x004 interrupt control and state
  volatile std::uint32_t VTOR;                 // 0x008 vector table offset
  volatile std::uint32_t AIRCR;                // 0x00C application interrupt and reset control
  volatile std::uint32_t SCR;                  // 0x010 system control (sleep)
  volatile std::uint32_t CCR;                  // 0x014 configuration and control
  volatile std::uint8_t SHPR[12];              // 0x018 priorities of exceptions 4 to 15
  volatile std::uint32_t SHCSR;                // 0x024 system handler control and state
  volatile std::uint32_t CFSR;                 // 0x028 configurable fault status: MMFSR, BFSR, UFSR
  volatile std::uint32_t HFSR;                 // 0x02C hard fault status
  volatile std::uint32_t DFSR;                 // 0x030 debug fault status
  volatile std::uint32_t MMFAR;                // 0x034 memory management fault address
  volatile std::uint32_t BFAR;                 // 0x038 bus fault address
  volatile std::uint32_t AFSR;                 // 0x03C auxiliary fault status
  const volatile std::uint32_t RESERVED0[20];  // 0x040 feature registers
  const volatile std::uint32_t MPU_TYPE;       // 0x090 0: no memory protection unit
};
static_assert(offsetof(SCB_Type, SHPR) == 0x018);
static_assert(offsetof(SCB_Type, AFSR) == 0x03C);
static_assert(offsetof(SCB_Type, MPU_TYPE) == 0x090);

inline constexpr std::uint32_t SCB_ICSR_NMIPENDSET = 1u << 31, SCB_ICSR_PENDSVSET = 1u << 28,
                               SCB_ICSR_PENDSVCLR = 1u << 27, SCB_ICSR_PENDSTSET = 1u << 26,
                               SCB_ICSR_PENDSTCLR = 1u << 25, SCB_ICSR_ISRPENDING = 1u << 22,
                               SCB_ICSR_VECTPENDING_MSK = 0x1FFu << 12, SCB_ICSR_RETTOBASE = 1u << 11,
                               SCB_ICSR_VECTACTIVE_MSK = 0x1FFu;
inline constexpr std::uint32_t SCB_VTOR_TBLOFF_MSK = 0x3FFFFF80;
inline constexpr std::uint32_t SCB_AIRCR_VECTKEY = 0x05FAu << 16, SCB_AIRCR_VECTKEY_MSK = 0xFFFFu << 16,
                               SCB_AIRCR_ENDIANNESS = 1u << 15, SCB_AIRCR_PRIGROUP_MSK = 7u << 8,
                               SCB_AIRCR_SYSRESETREQ = 1u << 2, SCB_AIRCR_VECTCLRACTIVE = 1u << 1,
                               SCB_AIRCR_VECTRESET = 1u << 0;
inline constexpr std::uint32_t SCB_SCR_SEVONPEND = 1u << 4, SCB_SCR_SLEEPDEEP = 1u << 2, SCB_SCR_SLEEPONEXIT = 1u << 1;
inline constexpr std::uint32_t SCB_CCR_STKALIGN = 1u << 9, SCB_CCR_BFHFNMIGN = 1u << 8, SCB_CCR_DIV_0_TRP = 1u << 4,
                               SCB_CCR_UNALIGN_TRP = 1u << 3, SCB_CCR_USERSETMPEND = 1u << 1,
                               SCB_CCR_NONBASETHRDENA = 1u << 0;
inline constexpr std::uint32_t SCB_SHCSR_USGFAULTENA = 1u << 18, SCB_SHCSR_BUSFAULTENA = 1u << 17,
                               SCB_SHCSR_MEMFAULTENA = 1u << 16, SCB_SHCSR_SVCALLPENDED = 1u << 15,
                               SCB_SHCSR_BUSFAULTPENDED = 1u << 14, SCB_SHCSR_MEMFAULTPENDED = 1u << 13,
                               SCB_SHCSR_USGFAULTPENDED = 1u << 12, SCB_SHCSR_SYSTICKACT = 1u << 11,
                               SCB_SHCSR_PENDSVACT = 1u << 10, SCB_SHCSR_MONITORACT = 1u << 8,
                               SCB_SHCSR_SVCALLACT = 1u << 7, SCB_SHCSR_USGFAULTACT = 1u << 3,
                               SCB_SHCSR_BUSFAULTACT = 1u << 1, SCB_SHCSR_MEMFAULTACT = 1u << 0;
// CFSR: MMFSR in bits 0-7, BFSR 8-15, UFSR 16-31.
inline constexpr std::uint32_t SCB_CFSR_IACCVIOL = 1u << 0, SCB_CFSR_DACCVIOL = 1u << 1, SCB_CFSR_MUNSTKERR = 1u << 3,
                               SCB_CFSR_MSTKERR = 1u << 4, SCB_CFSR_MMARVALID = 1u << 7, SCB_CFSR_IBUSERR = 1u << 8,
                               SCB_CFSR_PRECISERR = 1u << 9, SCB_CFSR_IMPRECISERR = 1u << 10,
                               SCB_CFSR_UNSTKERR = 1u << 11, SCB_CFSR_STKERR = 1u << 12, SCB_CFSR_BFARVALID = 1u << 15,
                               SCB_CFSR_UNDEFINSTR = 1u << 16, SCB_CFSR_INVSTATE = 1u << 17, SCB_CFSR_INVPC = 1u << 18,
                               SCB_CFSR_NOCP = 1u << 19, SCB_CFSR_UNALIGNED = 1u << 24, SCB_CFSR_DIVBYZERO = 1u << 25;
inline constexpr std::uint32_t SCB_HFSR_DEBUGEVT = 1u << 31, SCB_HFSR_FORCED = 1u << 30, SCB_HFSR_VECTTBL = 1u << 1;

// Debug control block, 0xE000EDF0: DEMCR's TRCENA powers the DWT and the ITM.
struct DCB_Type {
  volatile std::uint32_t DHCSR;  // 0x000 halting control and status
  volatile std::uint32_t DCRSR;  // 0x004 core register selector
  volatile std::uint32_t DCRDR;  // 0x008 core register data
  volatile std::uint32_t DEMCR;  // 0x00C exception and monitor control
};
inline constexpr std::uint32_t DCB_DEMCR_TRCENA = 1u << 24;

// Software trigger interrupt, 0xE000EF00: writing n pends device interrupt n.
struct STIR_Type {
  volatile std::uint32_t STIR;
};

// Data watchpoint and trace, 0xE0001000: the cycle counter.
struct DWT_Type {
  volatile std::uint32_t CTRL;                   // 0x000 NUMCOMP in 31:28, CYCCNTENA in bit 0
  volatile std::uint32_t CYCCNT;                 // 0x004 core cycles while enabled
  volatile std::uint32_t CPICNT;                 // 0x008
  volatile std::uint32_t EXCCNT;                 // 0x00C
  volatile std::uint32_t SLEEPCNT;               // 0x010
  volatile std::uint32_t LSUCNT;                 // 0x014
  volatile std::uint32_t FOLDCNT;                // 0x018
  const volatile std::uint32_t PCSR;             // 0x01C
  const volatile std::uint32_t RESERVED0[1004];  // 0x020
  const volatile std::uint32_t PID[8];           // 0xFD0 PID4 to PID7, then PID0 to PID3
  const volatile std::uint32_t CID[4];           // 0xFF0
};
static_assert(offsetof(DWT_Type, PID) == 0xFD0 && sizeof(DWT_Type) == 0x1000);
inline constexpr std::uint32_t DWT_CTRL_CYCCNTENA = 1u << 0;

// Instrumentation trace macrocell, 0xE0000000: stimulus ports written by the firmware.
struct ITM_Type {
  volatile std::uint32_t STIM[32];              // 0x000 a write sends; a read gives 1 when ready
  const volatile std::uint32_t RESERVED0[864];  // 0x080
  volatile std::uint32_t TER;                   // 0xE00 a bit per port enabled
  const volatile std::uint32_t RESERVED1[15];   // 0xE04
  volatile std::uint32_t TPR;                   // 0xE40 unprivileged access per group of 8 ports
  const volatile std::uint32_t RESERVED2[15];   // 0xE44
  volatile std::uint32_t TCR;                   // 0xE80 ITMENA in bit 0
  const volatile std::uint32_t RESERVED3[75];   // 0xE84
  volatile std::uint32_t LAR;                   // 0xFB0 lock access
  const volatile std::uint32_t LSR;             // 0xFB4 lock status: 0, no lock
  const volatile std::uint32_t RESERVED4[6];    // 0xFB8
  const volatile std::uint32_t PID[8];          // 0xFD0
  const volatile std::uint32_t CID[4];          // 0xFF0
};
static_assert(offsetof(ITM_Type, TER) == 0xE00 && offsetof(ITM_Type, TCR) == 0xE80 &&
              offsetof(ITM_Type, PID) == 0xFD0 && sizeof(ITM_Type) == 0x1000);
inline constexpr std::uint32_t ITM_TCR_ITMENA = 1u << 0;

inline constexpr std::uintptr_t ITM_BASE = 0xE0000000, DWT_BASE = 0xE0001000;
inline constexpr std::uintptr_t SCS_BASE = 0xE000E000;
inline constexpr std::uintptr_t SCnSCB_BASE = SCS_BASE, SysTick_BASE = SCS_BASE + 0x010;
inline constexpr std::uintptr_t NVIC_BASE = SCS_BASE + 0x100;
inline constexpr std::uintptr_t SCB_BASE = SCS_BASE + 0xD00, DCB_BASE = SCS_BASE + 0xDF0;
inline constexpr std::uintptr_t STIR_BASE = SCS_BASE + 0xF00;

#define NVIC (reinterpret_cast<NVIC_Type *>(NVIC_BASE))
#define SCnSCB (reinterpret_cast<SCnSCB_Type *>(SCnSCB_BASE))
#define SysTick (reinterpret_cast<SysTick_Type *>(SysTick_BASE))
#define SCB (reinterpret_cast<SCB_Type *>(SCB_BASE))
#define DCB (reinterpret_cast<DCB_Type *>(DCB_BASE))
#define STIR_REG (reinterpret_cast<STIR_Type *>(STIR_BASE))
#define DWT (reinterpret_cast<DWT_Type *>(DWT_BASE))
#define ITM (reinterpret_cast<ITM_Type *>(ITM_BASE))

// The core's special registers and hint instructions.
inline void __enable_irq() { __asm volatile("cpsie i" ::: "memory"); }
inline void __disable_irq() { __asm volatile("cpsid i" ::: "memory"); }
inline void __enable_fault_irq() { __asm volatile("cpsie f" ::: "memory"); }
inline void __disable_fault_irq() { __asm volatile("cpsid f" ::: "memory"); }
inline std::uint32_t __get_PRIMASK() {
  std::uint32_t v;
  __asm volatile("mrs %0, primask" : "=r"(v));
  return v;
}
inline void __set_PRIMASK(std::uint32_t v) { __asm volatile("msr primask, %0" ::"r"(v) : "memory"); }
inline std::uint32_t __get_BASEPRI() {
  std::uint32_t v;
  __asm volatile("mrs %0, basepri" : "=r"(v));
  return v;
}
inline void __set_BASEPRI(std::uint32_t v) { __asm volatile("msr basepri, %0" ::"r"(v) : "memory"); }
// Raises BASEPRI only: a value that would lower it is ignored.
inline void __set_BASEPRI_MAX(std::uint32_t v) { __asm volatile("msr basepri_max, %0" ::"r"(v) : "memory"); }
inline std::uint32_t __get_FAULTMASK() {
  std::uint32_t v;
  __asm volatile("mrs %0, faultmask" : "=r"(v));
  return v;
}
inline std::uint32_t __get_CONTROL() {
  std::uint32_t v;
  __asm volatile("mrs %0, control" : "=r"(v));
  return v;
}
inline void __set_CONTROL(std::uint32_t v) { __asm volatile("msr control, %0\n\tisb" ::"r"(v) : "memory"); }
inline std::uint32_t __get_IPSR() {
  std::uint32_t v;
  __asm volatile("mrs %0, ipsr" : "=r"(v));
  return v;
}
inline void __set_PSP(std::uint32_t v) { __asm volatile("msr psp, %0" ::"r"(v) : "memory"); }
inline void __WFI() { __asm volatile("wfi" ::: "memory"); }
inline void __WFE() { __asm volatile("wfe" ::: "memory"); }
inline void __SEV() { __asm volatile("sev" ::: "memory"); }
inline void __DSB() { __asm volatile("dsb" ::: "memory"); }
inline void __ISB() { __asm volatile("isb" ::: "memory"); }

// Four priority bits are implemented: the upper half of each priority byte.
inline constexpr unsigned kNvicPrioBits = 4;

// Enables device interrupt n: a single write of its bit, other enables untouched. The core's own
// exceptions (negative numbers) have no enable bit here and are left alone.
inline void NVIC_EnableIRQ(IRQn_Type n) {
  if (static_cast<int>(n) >= 0) {
    NVIC->ISER[static_cast<unsigned>(n) >> 5] = 1u << (static_cast<unsigned>(n) & 31u);
  }
}

inline void NVIC_DisableIRQ(IRQn_Type n) {
  if (static_cast<int>(n) >= 0) {
    NVIC->ICER[static_cast<unsigned>(n) >> 5] = 1u << (static_cast<unsigned>(n) & 31u);
  }
}
inline void NVIC_SetPendingIRQ(IRQn_Type n) {
  if (static_cast<int>(n) >= 0) {
    NVIC->ISPR[static_cast<unsigned>(n) >> 5] = 1u << (static_cast<unsigned>(n) & 31u);
  }
}
// Priority 0 (highest) to 15, for a device interrupt or a configurable system exception.
inline void NVIC_SetPriority(IRQn_Type n, std::uint32_t priority) {
  const auto byte = static_cast<std::uint8_t>((priority << (8 - kNvicPrioBits)) & 0xFF);
  if (static_cast<int>(n) >= 0) {
    NVIC->IP[static_cast<unsigned>(n)] = byte;
  } else {
    SCB->SHPR[(static_cast<unsigned>(n) & 0xFu) - 4] = byte;
  }
}
[[noreturn]] inline void NVIC_SystemReset() {
  __DSB();
  SCB->AIRCR = SCB_AIRCR_VECTKEY | (SCB->AIRCR & SCB_AIRCR_PRIGROUP_MSK) | SCB_AIRCR_SYSRESETREQ;
  __DSB();
  for (;;) {
  }
}
