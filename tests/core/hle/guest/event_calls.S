# Kernel calls of the event probe, each through its table's RAM vector
# (function number in t1), the way libraries call them.
        .set    noreorder
        .text

        .macro  KCALL name, vec, fn
        .globl  \name
        .ent    \name
        .type   \name, @function
\name:
        li      $t2, \vec
        jr      $t2
        li      $t1, \fn
        .end    \name
        .size   \name, . - \name
        .endm

        KCALL   k_printf, 0xA0, 0x3F
        KCALL   k_deliver_event, 0xB0, 0x07
        KCALL   k_open_event, 0xB0, 0x08
        KCALL   k_close_event, 0xB0, 0x09
        KCALL   k_test_event, 0xB0, 0x0B
        KCALL   k_enable_event, 0xB0, 0x0C
        KCALL   k_disable_event, 0xB0, 0x0D
