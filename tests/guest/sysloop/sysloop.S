# The program's own exception handler, a loop of SYSCALL(0) and the status
# register.
        .set    noreorder
        .set    noat
        .text

# sysloop_vector: the four words copied to the exception vector 0x80000080;
# they jump to sysloop_handler.
        .globl  sysloop_vector
        .type   sysloop_vector, @object
sysloop_vector:
        lui     $k0, %hi(sysloop_handler)
        addiu   $k0, $k0, %lo(sysloop_handler)
        jr      $k0
        nop
        .size   sysloop_vector, . - sysloop_vector

# sysloop_handler: an interrupt is counted and acknowledged (every line) and
# the interrupted word runs again; any other exception is counted and
# returns past the word that raised it.
        .globl  sysloop_handler
        .ent    sysloop_handler
        .type   sysloop_handler, @function
sysloop_handler:
        mfc0    $k0, $13
        nop
        andi    $k0, $k0, 0x7C
        beqz    $k0, 1f
        nop
        la      $k0, sysloop_seen
        lw      $k1, 0($k0)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, 0($k0)
        mfc0    $k1, $14
        nop
        addiu   $k1, $k1, 4
        jr      $k1
        rfe
1:      la      $k0, sysloop_seen
        lw      $k1, 4($k0)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, 4($k0)
        lui     $k0, 0x1F80
        sw      $zero, 0x1070($k0)      # I_STAT: every line acknowledged
        mfc0    $k1, $14
        nop
        jr      $k1
        rfe
        .end    sysloop_handler
        .size   sysloop_handler, . - sysloop_handler

# sysloop_calls(n): n times `li a0,0; syscall`; answers how many came back.
        .globl  sysloop_calls
        .ent    sysloop_calls
        .type   sysloop_calls, @function
sysloop_calls:
        move    $t1, $a0
        move    $v1, $zero
2:      li      $a0, 0
        syscall
        addiu   $v1, $v1, 1
        bne     $v1, $t1, 2b
        nop
        jr      $ra
        move    $v0, $v1
        .end    sysloop_calls
        .size   sysloop_calls, . - sysloop_calls

# sysloop_sr(value): writes the status register and answers its old value.
        .globl  sysloop_sr
        .ent    sysloop_sr
        .type   sysloop_sr, @function
sysloop_sr:
        mfc0    $v0, $12
        nop
        mtc0    $a0, $12
        jr      $ra
        nop
        .end    sysloop_sr
        .size   sysloop_sr, . - sysloop_sr

        .data
        .globl  sysloop_seen
sysloop_seen:
        .word   0, 0            # exceptions other than interrupts, interrupts
