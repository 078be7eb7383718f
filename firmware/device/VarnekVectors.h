// The vector table of the Varnek microcontroller: one row a word, in order, each with its
// position, its kind, the handler bound to it by name, and the name of its interrupt number
// (vector word 16 + n serves device interrupt n). The device header's IRQn_Type, the start-up
// file's handlers and table, and the simulator's exception names are all read from this list.
//
// Kinds: STACK (word 0, the initial stack pointer), RESET, SYSTEM (a core exception with a weak
// loop of its own), DEVICE (a weak alias of the one loop unserved interrupts share), RESERVED (0).
#pragma once

#define VARNEK_VECTOR_TABLE(X)                              \
  X(0, STACK, __initial_sp, none)                           \
  X(1, RESET, Reset_Handler, Reset_IRQn)                    \
  X(2, SYSTEM, NMI_Handler, NonMaskableInt_IRQn)            \
  X(3, SYSTEM, HardFault_Handler, HardFault_IRQn)           \
  X(4, SYSTEM, MemManage_Handler, MemoryManagement_IRQn)    \
  X(5, SYSTEM, BusFault_Handler, BusFault_IRQn)             \
  X(6, SYSTEM, UsageFault_Handler, UsageFault_IRQn)         \
  X(7, RESERVED, none, none)                                \
  X(8, RESERVED, none, none)                                \
  X(9, RESERVED, none, none)                                \
  X(10, RESERVED, none, none)                               \
  X(11, SYSTEM, SVC_Handler, SVCall_IRQn)                   \
  X(12, SYSTEM, DebugMon_Handler, DebugMonitor_IRQn)        \
  X(13, RESERVED, none, none)                               \
  X(14, SYSTEM, PendSV_Handler, PendSV_IRQn)                \
  X(15, SYSTEM, SysTick_Handler, SysTick_IRQn)              \
  X(16, DEVICE, WakeUp_Int_Handler, WUT_IRQn)               \
  X(17, DEVICE, Ext_Int0_Handler, EINT0_IRQn)               \
  X(18, DEVICE, Ext_Int1_Handler, EINT1_IRQn)               \
  X(19, DEVICE, Ext_Int2_Handler, EINT2_IRQn)               \
  X(20, DEVICE, Ext_Int3_Handler, EINT3_IRQn)               \
  X(21, DEVICE, Ext_Int4_Handler, EINT4_IRQn)               \
  X(22, DEVICE, Ext_Int5_Handler, EINT5_IRQn)               \
  X(23, DEVICE, Ext_Int6_Handler, EINT6_IRQn)               \
  X(24, DEVICE, Ext_Int7_Handler, EINT7_IRQn)               \
  X(25, DEVICE, WDog_Tmr_Int_Handler, WDT_IRQn)             \
  X(26, RESERVED, none, none)                               \
  X(27, DEVICE, GP_Tmr0_Int_Handler, TIMER0_IRQn)           \
  X(28, DEVICE, GP_Tmr1_Int_Handler, TIMER1_IRQn)           \
  X(29, DEVICE, ADC0_Int_Handler, ADC0_IRQn)                \
  X(30, DEVICE, ADC1_Int_Handler, ADC1_IRQn)                \
  X(31, DEVICE, SINC2_Int_Handler, SINC2_IRQn)              \
  X(32, DEVICE, Flsh_Int_Handler, FLASH_IRQn)               \
  X(33, DEVICE, UART_Int_Handler, UART_IRQn)                \
  X(34, DEVICE, SPI0_Int_Handler, SPI0_IRQn)                \
  X(35, DEVICE, SPI1_Int_Handler, SPI1_IRQn)                \
  X(36, DEVICE, I2C0_Slave_Int_Handler, I2CS_IRQn)          \
  X(37, DEVICE, I2C0_Master_Int_Handler, I2CM_IRQn)         \
  X(38, DEVICE, DMA_Err_Int_Handler, DMA_ERR_IRQn)          \
  X(39, DEVICE, DMA_SPI1_TX_Int_Handler, DMA_SPI1_TX_IRQn)  \
  X(40, DEVICE, DMA_SPI1_RX_Int_Handler, DMA_SPI1_RX_IRQn)  \
  X(41, DEVICE, DMA_UART_TX_Int_Handler, DMA_UART_TX_IRQn)  \
  X(42, DEVICE, DMA_UART_RX_Int_Handler, DMA_UART_RX_IRQn)  \
  X(43, DEVICE, DMA_I2C0_STX_Int_Handler, DMA_I2CS_TX_IRQn) \
  X(44, DEVICE, DMA_I2C0_SRX_Int_Handler, DMA_I2CS_RX_IRQn) \
  X(45, DEVICE, DMA_I2C0_MTX_Int_Handler, DMA_I2CM_TX_IRQn) \
  X(46, DEVICE, DMA_I2C0_MRX_Int_Handler, DMA_I2CM_RX_IRQn) \
  X(47, DEVICE, DMA_DAC_Out_Int_Handler, DMA_DAC_IRQn)      \
  X(48, DEVICE, DMA_ADC0_Int_Handler, DMA_ADC0_IRQn)        \
  X(49, DEVICE, DMA_ADC1_Int_Handler, DMA_ADC1_IRQn)        \
  X(50, DEVICE, DMA_SINC2_Int_Handler, DMA_SINC2_IRQn)      \
  X(51, DEVICE, PWMTRIP_Int_Handler, PWM_TRIP_IRQn)         \
  X(52, DEVICE, PWM0_Int_Handler, PWM_PAIR0_IRQn)           \
  X(53, DEVICE, PWM1_Int_Handler, PWM_PAIR1_IRQn)           \
  X(54, DEVICE, PWM2_Int_Handler, PWM_PAIR2_IRQn)           \
  X(55, RESERVED, none, none)

inline constexpr unsigned VARNEK_VECTOR_WORDS = 56;
