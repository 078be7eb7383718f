@ Run-time start-up, entered from Reset_Handler: copy the initialised data, zero the RAM in use up
@ to the initial stack pointer, take stack and heap from __user_initial_stackheap, call main.
@ The zeroing covers the stack itself, so nothing here touches the stack before it is done.

    .syntax unified
    .thumb

    .section .text.__main, "ax", %progbits
    .global __main
    .global __use_two_region_memory
    .type __main, %function
    .thumb_func
__main:
__use_two_region_memory:
    ldr     r0, =__data_load        @ initial values in flash
    ldr     r1, =__data_start
    ldr     r2, =__data_end
1:  cmp     r1, r2                  @ bounds are word-aligned (linker-checked)
    bhs     2f
    ldmia   r0!, {r3}               @ one word, in the 16-bit encodings
    stmia   r1!, {r3}
    b       1b
2:  ldr     r2, =__zero_end         @ zero from the end of the data up to __initial_sp
    movs    r3, #0
3:  cmp     r1, r2
    bhs     4f
    stmia   r1!, {r3}
    b       3b
4:  bl      __user_initial_stackheap
    mov     sp, r1                  @ stack base: the initial top of stack
    bl      main
    udf     #0                      @ main never returns: if it does, that is a fault, reported
    .size __main, . - __main
    .ltorg
