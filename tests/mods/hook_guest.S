# A caller and a callee for the hook and patch tests, loaded at 0x00120000
# (absolute addresses, no relocations). The caller calls the callee through
# $25 and leaves v1 = v0 + 1; the callee sets v0 = 7.
        .set    noreorder
        .set    noat
        .text
        .globl  _start
_start:
        lui     $25, 0x0012
        ori     $25, $25, 0x0100
        jalr    $25
        nop
        addiu   $3, $2, 1
        jr      $zero
        nop
        .org    0x100
callee:
        addiu   $2, $0, 7
        addiu   $4, $0, 3
        jr      $31
        nop
