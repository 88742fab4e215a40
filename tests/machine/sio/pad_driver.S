# Controller driver for the serial-port tests: runs a list of transfers the
# way a console BIOS does (select, send a byte, wait for the answer, wait a
# bounded time for the acknowledge interrupt, stop at the first byte that is
# not acknowledged) and records every answer.
#
#   a0: transfers, each: length, port (0/1), then `length` bytes to send;
#       a length of 0 ends the list.
#   a1: output: per byte the received byte and 1/0 for acknowledged, then
#       0xEE after each transfer.
# Ends with BREAK.
    .set noreorder
    .text
    .globl pad_driver
pad_driver:
    lui   $t9, 0x1F80
next_txn:
    lbu   $t0, 0($a0)
    beq   $t0, $zero, done
    nop
    lbu   $t1, 1($a0)
    addiu $a0, $a0, 2
    sll   $t1, $t1, 13
    ori   $t1, $t1, 0x1003          # TX enable, select, acknowledge IRQ, port
    sh    $t1, 0x104A($t9)
next_byte:
    lbu   $t2, 0($a0)
    addiu $a0, $a0, 1
    addiu $t0, $t0, -1
    sb    $t2, 0x1040($t9)
wait_rx:
    lhu   $t3, 0x1044($t9)
    andi  $t3, $t3, 2
    beq   $t3, $zero, wait_rx
    nop
    lbu   $t4, 0x1040($t9)
    sb    $t4, 0($a1)
    addiu $t5, $zero, 200
wait_ack:
    lw    $t6, 0x1070($t9)
    andi  $t6, $t6, 0x80
    bne   $t6, $zero, acked
    addiu $t5, $t5, -1
    bne   $t5, $zero, wait_ack
    nop
    sb    $zero, 1($a1)
    addiu $a1, $a1, 2
    beq   $zero, $zero, end_txn
    addu  $a0, $a0, $t0             # skip the bytes not sent
acked:
    addiu $t6, $zero, 1
    sb    $t6, 1($a1)
    addiu $a1, $a1, 2
    ori   $t7, $zero, 0xFF7F
    sw    $t7, 0x1070($t9)          # acknowledge IRQ 7
    ori   $t7, $t1, 0x10
    sh    $t7, 0x104A($t9)          # acknowledge the port
    bne   $t0, $zero, next_byte
    nop
end_txn:
    sh    $zero, 0x104A($t9)        # deselect
    addiu $t7, $zero, 0xEE
    sb    $t7, 0($a1)
    beq   $zero, $zero, next_txn
    addiu $a1, $a1, 1
done:
    break
    nop
