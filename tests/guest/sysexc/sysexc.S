# The program's own exception handler and a SYSCALL(0) call.
        .set    noreorder
        .set    noat
        .text

# sysexc_vector: the four words copied to the exception vector 0x80000080;
# they jump to sysexc_handler.
        .globl  sysexc_vector
        .type   sysexc_vector, @object
sysexc_vector:
        lui     $k0, %hi(sysexc_handler)
        addiu   $k0, $k0, %lo(sysexc_handler)
        jr      $k0
        nop
        .size   sysexc_vector, . - sysexc_vector

# sysexc_handler: counts the exception, keeps its cause and EPC, and
# returns past the instruction that raised it.
        .globl  sysexc_handler
        .ent    sysexc_handler
        .type   sysexc_handler, @function
sysexc_handler:
        la      $k0, sysexc_seen
        lw      $k1, 0($k0)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, 0($k0)
        mfc0    $k1, $13
        nop
        sw      $k1, 4($k0)
        mfc0    $k1, $14
        nop
        sw      $k1, 8($k0)
        addiu   $k1, $k1, 4
        jr      $k1
        rfe
        .end    sysexc_handler
        .size   sysexc_handler, . - sysexc_handler

# sysexc_call0(): SYSCALL(0), as SDK programs raise it; answers 0x5A from
# the instruction after it, so the answer shows that the call came back.
        .globl  sysexc_call0
        .ent    sysexc_call0
        .type   sysexc_call0, @function
sysexc_call0:
        li      $a0, 0
        .globl  sysexc_syscall_at
sysexc_syscall_at:
        syscall
        li      $v0, 0x5A
        jr      $ra
        nop
        .end    sysexc_call0
        .size   sysexc_call0, . - sysexc_call0

# sysexc_sr(value): writes the status register and answers its old value.
        .globl  sysexc_sr
        .ent    sysexc_sr
        .type   sysexc_sr, @function
sysexc_sr:
        mfc0    $v0, $12
        nop
        mtc0    $a0, $12
        jr      $ra
        nop
        .end    sysexc_sr
        .size   sysexc_sr, . - sysexc_sr

        .data
        .globl  sysexc_seen
sysexc_seen:
        .word   0, 0, 0         # count, cause, EPC
