# handover_entry: the program's entry point. Keeps s0..s7 as the loader
# left them (in .data, which the start code does not clear), then goes on
# to the runtime's _start with ra untouched.
        .set    noreorder
        .section .text.start, "ax", @progbits
        .globl  handover_entry
        .ent    handover_entry
        .type   handover_entry, @function
handover_entry:
        la      $t0, handover_sregs
        sw      $16, 0($t0)
        sw      $17, 4($t0)
        sw      $18, 8($t0)
        sw      $19, 12($t0)
        sw      $20, 16($t0)
        sw      $21, 20($t0)
        sw      $22, 24($t0)
        j       _start
        sw      $23, 28($t0)
        .end    handover_entry
        .size   handover_entry, . - handover_entry
