# Interpreter snippets, one per 0x80-byte slot. Position independent except
# where noted; every snippet ends the guest flow with "jr $zero".
        .set    noreorder
        .set    noat
        .text
        .globl  _start
_start:
# 0x000: load followed by two uses of the loaded register
        lw      $2, 0($4)
        addu    $3, $2, $0
        addu    $5, $2, $0
        jr      $zero
        nop
        .org    0x080
# 0x080: LWL then LWR of the same register, then a use
        lwl     $2, 3($4)
        lwr     $2, 0($4)
        addu    $3, $2, $0
        jr      $zero
        nop
        .org    0x100
# 0x100: LWL in a branch delay slot; the target uses the register twice
        beq     $0, $0, 1f
        lwl     $2, 1($4)
        addiu   $9, $0, 1
1:      addu    $3, $2, $0
        addu    $5, $2, $0
        jr      $zero
        nop
        .org    0x180
# 0x180: DIV/DIVU edge cases
        div     $zero, $4, $5
        mflo    $2
        mfhi    $3
        div     $zero, $6, $7
        mflo    $8
        mfhi    $9
        divu    $zero, $10, $11
        mflo    $12
        mfhi    $13
        jr      $zero
        nop
        .org    0x200
# 0x200: BLTZAL not taken still links; BGEZAL taken links
        bltzal  $4, 1f
        nop
        addu    $16, $31, $0
        bgezal  $4, 1f
        nop
        addiu   $17, $0, 1
1:      addu    $18, $31, $0
        jr      $zero
        nop
        .org    0x280
# 0x280: a jump in a branch delay slot: the branch target's first word runs
# as the jump's delay slot, then the jump is made
        addiu   $2, $0, 1
        beq     $0, $0, 1f
        jr      $zero
        addiu   $5, $0, 9               # not run
1:      addiu   $3, $0, 5               # the JR's delay slot
        addiu   $4, $0, 6               # not run
        jr      $zero
        nop
        .org    0x2C0
# 0x2C0: a third transfer in a row is refused
        addiu   $2, $0, 1
        beq     $0, $0, 1f
        jr      $zero
        nop
1:      jr      $zero
        nop
        .org    0x300
# 0x300: JR to a misaligned target (r4): address error, slot not run
        jr      $4
        addiu   $5, $0, 7
        jr      $zero
        nop
        .org    0x380
# 0x380: LW from an odd address: address error, r2 unchanged
        lw      $2, 1($4)
        addiu   $6, $0, 1
        jr      $zero
        nop
        .org    0x400
# 0x400: COP1 (MFC1) with SR.CU1 clear: coprocessor unusable, CE = 1
        addiu   $2, $0, 1
        .word   0x44030000              # mfc1 $3, $f0
        jr      $zero
        nop
        .org    0x480
# 0x480: a COP0 command other than RFE (TLBR: no TLB here) does nothing
        addiu   $2, $0, 1
        .word   0x42000001              # tlbr
        jr      $zero
        nop
        .org    0x500
# 0x500: an undefined COP2 operation is refused
        addiu   $2, $0, 1
        .word   0x49000000              # bc2f
        jr      $zero
        nop
        .org    0x580
# 0x580: writes to r0 are discarded
        lui     $0, 0x1234
        addiu   $0, $0, 5
        mfc0    $0, $12
        addu    $2, $0, $0
        jr      $zero
        nop
        .org    0x600
# 0x600: JR with RFE in its delay slot runs the RFE (r4 = base + 0x610)
        jr      $4
        rfe
        nop
        nop
        jr      $zero
        nop
        .org    0x680
# 0x680: SPECIAL function 0x01 is a no-operation
        .word   0x00000001
        addiu   $2, $0, 9
        jr      $zero
        nop
        .org    0x700
# 0x700: LWC1 with SR.CU1 set completes without effect (no load, no trap)
        addiu   $2, $0, 1
        .word   0xC4000000              # lwc1 $f0, 0($0)
        jr      $zero
        nop
        .org    0x780
# 0x780: SH to an odd address: store address error, memory unchanged
        sh      $5, 1($4)
        jr      $zero
        nop
        .org    0x800
# 0x800: stores into the snippet's own page ($4 is its address), then a word
# store to $7
        sw      $6, 0x100($4)
        sh      $6, 0x104($4)
        sb      $6, 0x107($4)
        sw      $6, 0($7)
        jr      $zero
        nop
        .org    0x880
