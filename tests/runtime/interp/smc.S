# Self-modifying guest code, one program per 0x100-byte slot. $5 holds the
# slot's address; each program ends the guest flow with "jr $zero".
        .set    noreorder
        .set    noat
        .text
        .globl  _start
_start:
# 0x000: a store rewrites a later word of the same straight-line run
        lw      $9, 0x80($5)
        nop
        sw      $9, 0x10($5)
        nop
        addiu   $2, $0, 1               # 0x10: becomes "addiu $2, $0, 2"
        jr      $zero
        nop
        .org    0x080
        addiu   $2, $0, 2
        .org    0x100
# 0x100: a loop whose body is rewritten by its first pass
        lw      $9, 0x80($5)
        addiu   $2, $0, 1
        addiu   $8, $0, 3
1:      addiu   $2, $2, 1               # 0x0C: becomes "addiu $2, $2, 16"
        sw      $9, 0x0C($5)
        addiu   $8, $8, -1
        bne     $8, $0, 1b
        nop
        jr      $zero
        nop
        .org    0x180
        addiu   $2, $2, 16
        .org    0x200
# 0x200: a store in a delay slot rewrites the first word of the branch target
        lw      $9, 0x80($5)
        addiu   $3, $0, 1
        beq     $0, $0, 1f
        sw      $9, 0x14($5)
        nop
1:      addiu   $3, $3, 1               # 0x14: becomes "addiu $3, $0, 7"
        jr      $zero
        nop
        .org    0x280
        addiu   $3, $0, 7
        .org    0x300
# 0x300: a halfword store patches the immediate of the next-but-one word
        lhu     $9, 0x80($5)
        nop
        sh      $9, 0x10($5)
        addiu   $4, $0, 3
        addiu   $4, $4, 5               # 0x10: immediate becomes 0x40
        jr      $zero
        nop
        .org    0x380
        .half   0x40
        .org    0x400
# 0x400: a loop of two blocks, the second rewriting the first after both ran
        lw      $9, 0x0C($5)
        addiu   $2, $0, 0
        addiu   $8, $0, 3
1:      addiu   $2, $2, 1               # 0x0C: becomes "addiu $2, $2, 16" on the second pass
        beq     $0, $0, 2f
        nop
2:      sw      $9, 0x0C($5)
        lw      $9, 0x80($5)
        addiu   $8, $8, -1
        bne     $8, $0, 1b
        nop
        jr      $zero
        nop
        .org    0x480
        addiu   $2, $2, 16
        .org    0x500
