/* Varnek memory map.
 *
 * Developer notes:
 * - Flash from 0: the 56-word vector table, then the run-time start-up (__main first), the
 *   rest of the code and constants, and last the initial values of the initialised data.
 * - RAM from 0x20000000, in this order: initialised data (the board's byte variables first),
 *   XAxisBuffer, YAxisBuffer, ZAxisBuffer, any other zero-initialised data, Heap_Mem, Stack_Mem.
 *   The stack is last, so __initial_sp is the end of the RAM in use.
 * - Heap_Mem and Stack_Mem are private to the start-up file; their sections .heap and .stack
 *   stand for them here.
 * - Start-up zeroes everything from __data_end to __zero_end (= __initial_sp), heap and stack
 *   included, one word at a time: every bound below is word-aligned, and checked.
 */

ENTRY(__main)

MEMORY
{
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 128K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 8K
}

/* The regions as symbols: the simulator's memory map is tested against them. */
__flash_origin = ORIGIN(FLASH);
__flash_length = LENGTH(FLASH);
__ram_origin = ORIGIN(RAM);
__ram_length = LENGTH(RAM);

SECTIONS
{
  .text :
  {
    KEEP(*(.vectors))
    __Vectors_Limit = .;
    KEEP(*(.text.__main))
    /* The start-up file's code, then the rest. In each group the functions with a literal pool,
       which are word-aligned, come first: no gaps between them. */
    *startup_Varnek*(SORT_BY_ALIGNMENT(.text*))
    *(SORT_BY_ALIGNMENT(.text*))
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .ARM.exidx :
  {
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
  } > FLASH

  /* Initialised data: runs in RAM, its initial values follow the code in flash. */
  .data : ALIGN(8)
  {
    __data_start = .;
    *(.data.board)
    *(.data .data.*)
    . = ALIGN(8);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);

  /* Zero-initialised data, in the order of the memory map. */
  .bss (NOLOAD) : ALIGN(8)
  {
    __zero_start = .;
    *(.bss.XAxisBuffer)
    *(.bss.YAxisBuffer)
    *(.bss.ZAxisBuffer)
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
  } > RAM

  .heap (NOLOAD) : ALIGN(8)
  {
    KEEP(*(.heap))
  } > RAM

  .stack (NOLOAD) : ALIGN(8)
  {
    KEEP(*(.stack))
    __initial_sp = .;
  } > RAM
  __zero_end = __initial_sp;
  __ram_in_use = __initial_sp - ORIGIN(RAM);

  /* A freestanding image needs none of these. */
  /DISCARD/ :
  {
    *(.init) *(.fini) *(.init_array*) *(.fini_array*) *(.preinit_array*)
    *(.ARM.extab*) *(.eh_frame*) *(.comment)
  }
}

ASSERT(__Vectors == 0, "the vector table must sit at address 0")
ASSERT(__Vectors_Limit - __Vectors == 0xE0, "the vector table must be exactly 56 words")
ASSERT(__main == 0xE0, "the run-time start-up must follow the vector table")
ASSERT(SIZEOF(.ARM.exidx) == 0, "unwind tables in a freestanding image")
ASSERT(__data_start == ORIGIN(RAM), "initialised data must open RAM")
ASSERT(ucComRx >= __data_start && ucWaitForRX < __data_end && ucTxBufferEmpty < __data_end,
       "the board's byte variables belong to the initialised data")
ASSERT(__data_start % 4 == 0 && __data_end % 4 == 0 && __data_load % 4 == 0,
       "the data copy runs in words")
ASSERT(__data_end == __zero_start, "the zeroing must start where the data ends")
ASSERT(XAxisBuffer == __zero_start, "XAxisBuffer must follow the initialised data")
ASSERT(YAxisBuffer == XAxisBuffer + 0x400, "YAxisBuffer must follow XAxisBuffer")
ASSERT(ZAxisBuffer == YAxisBuffer + 0x400, "ZAxisBuffer must follow YAxisBuffer")
ASSERT(SIZEOF(.heap) == 0x200, "the heap is 512 bytes")
ASSERT(ADDR(.heap) >= ZAxisBuffer + 0x400, "the heap must follow the spectrum buffers")
ASSERT(ADDR(.stack) == ADDR(.heap) + 0x200, "the stack must follow the heap")
ASSERT(SIZEOF(.stack) == 0x400 && __initial_sp == ADDR(.stack) + 0x400,
       "__initial_sp must lie just past the 1024-byte stack")
ASSERT(__initial_sp % 8 == 0, "the initial stack pointer must be 8-byte aligned")
ASSERT(__zero_end % 4 == 0, "the zeroing runs in words")
ASSERT(__initial_sp <= ORIGIN(RAM) + LENGTH(RAM), "RAM in use exceeds the device's RAM")
