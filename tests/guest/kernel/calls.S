# Kernel calls of the interrupt and printf test programs (calls.h).
        .set    noreorder
        .set    noat
        .text

#include "bios_call.inc"

        BIOS_CALL bios_printf, 0xA0, 0x3F
        BIOS_CALL set_rcnt, 0xB0, 0x02
        BIOS_CALL start_rcnt, 0xB0, 0x04
        BIOS_CALL stop_rcnt, 0xB0, 0x05
        BIOS_CALL open_event, 0xB0, 0x08
        BIOS_CALL close_event, 0xB0, 0x09
        BIOS_CALL wait_event, 0xB0, 0x0A
        BIOS_CALL enable_event, 0xB0, 0x0C
        BIOS_CALL open_thread, 0xB0, 0x0E
        BIOS_CALL change_thread, 0xB0, 0x10
        BIOS_CALL init_pad, 0xB0, 0x12
        BIOS_CALL start_pad, 0xB0, 0x13
        BIOS_CALL stop_pad, 0xB0, 0x14
        BIOS_CALL old_pad_init, 0xB0, 0x15
        BIOS_CALL return_from_exception, 0xB0, 0x17
        BIOS_CALL reset_entry_int, 0xB0, 0x18
        BIOS_CALL hook_entry_int, 0xB0, 0x19
        BIOS_CALL change_clear_pad, 0xB0, 0x5B
        BIOS_CALL change_clear_rcnt, 0xC0, 0x0A

# EnterCriticalSection and ExitCriticalSection: SYSCALL with a0 = 1 or 2.
        .globl  enter_critical_section
        .ent    enter_critical_section
        .type   enter_critical_section, @function
enter_critical_section:
        li      $a0, 1
        syscall 0
        jr      $ra
        nop
        .end    enter_critical_section
        .size   enter_critical_section, . - enter_critical_section

        .globl  exit_critical_section
        .ent    exit_critical_section
        .type   exit_critical_section, @function
exit_critical_section:
        li      $a0, 2
        syscall 0
        jr      $ra
        nop
        .end    exit_critical_section
        .size   exit_critical_section, . - exit_critical_section

# read_gp(): the program's gp, for an exit structure.
        .globl  read_gp
        .ent    read_gp
        .type   read_gp, @function
read_gp:
        jr      $ra
        move    $v0, $gp
        .end    read_gp
        .size   read_gp, . - read_gp

# Register churn: 200 rounds mixing every callee- and caller-saved register
# (and hi/lo) from seed, so that an interrupt that does not put the
# interrupted context back changes the result. Returns the mix.
        .globl  churn
        .ent    churn
        .type   churn, @function
churn:
        addiu   $sp, $sp, -48
        sw      $s0, 0($sp)
        sw      $s1, 4($sp)
        sw      $s2, 8($sp)
        sw      $s3, 12($sp)
        sw      $s4, 16($sp)
        sw      $s5, 20($sp)
        sw      $s6, 24($sp)
        sw      $s7, 28($sp)
        sw      $fp, 32($sp)
        sw      $gp, 36($sp)
        move    $v0, $a0
        addiu   $v1, $a0, 1
        addiu   $a1, $a0, 2
        addiu   $a2, $a0, 3
        addiu   $a3, $a0, 4
        addiu   $t0, $a0, 5
        addiu   $t1, $a0, 6
        addiu   $t2, $a0, 7
        addiu   $t3, $a0, 8
        addiu   $t4, $a0, 9
        addiu   $t5, $a0, 10
        addiu   $t6, $a0, 11
        addiu   $t7, $a0, 12
        addiu   $s0, $a0, 13
        addiu   $s1, $a0, 14
        addiu   $s2, $a0, 15
        addiu   $s3, $a0, 16
        addiu   $s4, $a0, 17
        addiu   $s5, $a0, 18
        addiu   $s6, $a0, 19
        addiu   $s7, $a0, 20
        addiu   $t8, $a0, 21
        addiu   $t9, $a0, 22
        addiu   $fp, $a0, 23
        addiu   $gp, $a0, 24
        addiu   $1, $a0, 25
        li      $a0, 200
1:      addu    $v1, $v1, $v0
        xor     $a1, $a1, $v1
        addu    $a2, $a2, $a1
        xor     $a3, $a3, $a2
        addu    $t0, $t0, $a3
        xor     $t1, $t1, $t0
        addu    $t2, $t2, $t1
        xor     $t3, $t3, $t2
        addu    $t4, $t4, $t3
        xor     $t5, $t5, $t4
        addu    $t6, $t6, $t5
        xor     $t7, $t7, $t6
        addu    $s0, $s0, $t7
        xor     $s1, $s1, $s0
        addu    $s2, $s2, $s1
        xor     $s3, $s3, $s2
        addu    $s4, $s4, $s3
        xor     $s5, $s5, $s4
        addu    $s6, $s6, $s5
        xor     $s7, $s7, $s6
        addu    $t8, $t8, $s7
        xor     $t9, $t9, $t8
        addu    $fp, $fp, $t9
        xor     $gp, $gp, $fp
        addu    $1, $1, $gp
        multu   $1, $v1
        mflo    $v0
        mfhi    $t0
        xor     $v0, $v0, $t0
        addiu   $a0, $a0, -1
        bnez    $a0, 1b
        addu    $v0, $v0, $1
        xor     $v0, $v0, $s0
        xor     $v0, $v0, $t5
        xor     $v0, $v0, $gp
        lw      $s0, 0($sp)
        lw      $s1, 4($sp)
        lw      $s2, 8($sp)
        lw      $s3, 12($sp)
        lw      $s4, 16($sp)
        lw      $s5, 20($sp)
        lw      $s6, 24($sp)
        lw      $s7, 28($sp)
        lw      $fp, 32($sp)
        lw      $gp, 36($sp)
        jr      $ra
        addiu   $sp, $sp, 48
        .end    churn
        .size   churn, . - churn
