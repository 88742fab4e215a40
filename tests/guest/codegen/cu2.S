# Coprocessor 2 operations with SR.CU2 clear raise coprocessor unusable
# (exception 11, CE = 2) in translated code as in the interpreter: MTC2, a
# GTE command, LWC2 in the delay slot of a taken branch (EPC names the
# branch, CAUSE.BD set, the branch not taken), then with CU2 set MTC2, MFC2
# and SWC2 run. The program installs its own exception vector; the handler
# stores CAUSE and EPC to `results`, counts in s0 and resumes at s1. Each
# case is a function of its own, so the translated run enters each one
# translated; a local loop has MTC2 in its delay slot. Entered with ra = 0.
        .set    noreorder
        .set    noat

        .macro  put reg
        sw      \reg, 0($s7)
        addiu   $s7, $s7, 4
        .endm

        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        move    $s6, $ra
        la      $s7, results
        la      $t0, vector
        lui     $t1, 0x8000
        lw      $t2, 0($t0)
        lw      $t3, 4($t0)
        lw      $t4, 8($t0)
        lw      $t5, 12($t0)
        sw      $t2, 0x80($t1)
        sw      $t3, 0x84($t1)
        sw      $t4, 0x88($t1)
        sw      $t5, 0x8C($t1)
        mtc0    $zero, $12
        move    $s0, $zero
        jal     cu2_mtc2
        nop
        jal     cu2_command
        nop
        jal     cu2_slot
        nop
        jal     cu2_usable
        nop
        jal     cu2_loop
        nop
        mtc0    $zero, $12
        jal     cu2_loop
        nop
        put     $s0
        mtc0    $zero, $12
        jr      $s6
        move    $ra, $s6

        .text
        .globl  cu2_mtc2
cu2_mtc2:
        la      $s1, 1f
        li      $s2, 0x11
        li      $t3, 0x00050007
        .globl  cu2_mtc2_at
cu2_mtc2_at:
        mtc2    $t3, $0
        li      $s2, 0x99
1:      put     $s2
        jr      $ra
        nop

        .globl  cu2_command
cu2_command:
        la      $s1, 1f
        li      $s2, 0x22
        .globl  cu2_command_at
cu2_command_at:
        .word   0x4A000001              # a GTE command word
        li      $s2, 0x99
1:      put     $s2
        jr      $ra
        nop

        .globl  cu2_slot
        .globl  cu2_slot_branch
cu2_slot:
        la      $s1, 2f
        la      $a0, udata
        li      $s2, 0x33
cu2_slot_branch:
        beq     $zero, $zero, 3f
        lwc2    $1, 0($a0)
        li      $s2, 0x98
3:      li      $s2, 0x99
2:      put     $s2
        jr      $ra
        nop

        .globl  cu2_usable
cu2_usable:
        lui     $t0, 0x4000
        mtc0    $t0, $12
        nop
        li      $t3, 0x00030004
        mtc2    $t3, $0
        nop
        mfc2    $t4, $0
        nop
        put     $t4
        la      $a0, udata
        swc2    $0, 4($a0)
        lw      $t5, 4($a0)
        nop
        put     $t5
        jr      $ra
        nop

# A local loop with MTC2 in its branch's delay slot: run through with CU2
# set (the sum 3 + 2 + 1 + 0), then with it clear, where the first pass's
# slot raises the exception at the branch and the handler leaves the loop.
        .globl  cu2_loop
        .globl  cu2_loop_branch
cu2_loop:
        la      $s1, 9f
        la      $a0, udata
        li      $t0, 4
        li      $t1, 0
8:      lw      $t2, 8($a0)
        addiu   $t0, $t0, -1
        addu    $t1, $t1, $t0
        addu    $t1, $t1, $t2
cu2_loop_branch:
        bnez    $t0, 8b
        mtc2    $t1, $1
9:      put     $t1
        jr      $ra
        nop

vector:
        la      $k0, handler
        jr      $k0
        nop

        .globl  handler
handler:
        mfc0    $k0, $13
        nop
        put     $k0
        mfc0    $k0, $14
        nop
        put     $k0
        addiu   $s0, $s0, 1
        jr      $s1
        rfe

        .data
udata:  .word   0x12345678, 0, 0
        .globl  results
results:
        .space  64
