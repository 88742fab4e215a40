# Entry points that share code. `inner` is a call target inside `outer`,
# which runs into it and also branches over it to a second exit. `user`
# branches back into the middle of `tailer`, which lies before it. All are
# called. Entered with ra = 0: the final jr ends the run.
        .set    noreorder
        .set    noat

        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        move    $s6, $ra
        la      $s7, results
        li      $a0, 3
        jal     outer                   # through inner's loop three times
        nop
        sw      $v0, 0($s7)
        li      $a0, 0
        jal     outer                   # straight to the second exit
        nop
        sw      $v0, 4($s7)
        li      $a0, 2
        jal     inner
        li      $v0, 100                # delay slot: inner starts from 100
        sw      $v0, 8($s7)
        sw      $v1, 12($s7)            # calls of leaf
        li      $a0, 1
        jal     user                    # into tailer's code
        li      $v0, 0
        sw      $v0, 16($s7)
        li      $a0, 0
        jal     user                    # user's own return
        li      $v0, 0
        sw      $v0, 20($s7)
        jal     tailer
        li      $v0, 0
        sw      $v0, 24($s7)
        jr      $s6
        nop

        .globl  outer
        .type   outer, @function
outer:
        move    $s0, $ra
        jal     leaf                    # return point in outer's own code
        li      $v0, 0
        move    $ra, $s0
        beqz    $a0, alt                # over inner to outer's second exit
        nop
        .globl  inner
        .type   inner, @function
inner:
        move    $s0, $ra
1:      addiu   $v0, $v0, 7
        jal     leaf                    # return point in the shared loop
        addiu   $a0, $a0, -1
        bnez    $a0, 1b
        nop
        jr      $s0
        addiu   $v0, $v0, 1
alt:
        jr      $s0
        addiu   $v0, $v0, 2

        .globl  leaf
        .type   leaf, @function
leaf:
        jr      $ra
        addiu   $v1, $v1, 1

        .globl  tailer
        .type   tailer, @function
tailer:
        addiu   $v0, $v0, 3
shared:
        jr      $ra
        addiu   $v0, $v0, 2

        .globl  user
        .type   user, @function
user:
        bnez    $a0, shared             # not tailer's entry: code of both
        addiu   $v0, $v0, 10
        jr      $ra
        nop

        .data
        .align  4
        .globl  results
results:
        .space  32
