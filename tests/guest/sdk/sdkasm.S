# Coprocessor words for the exception program (sdk.h): each routine runs
# one word between v0/v1 = 0 and v0 = 99 and answers v0 + v1.
        .set    noreorder
        .set    noat
        .text

        .globl  try_mtc2
        .globl  try_mtc2_resume
        .ent    try_mtc2
try_mtc2:
        move    $v0, $zero
        move    $v1, $zero
        mtc2    $a0, $0
        li      $v0, 99
try_mtc2_resume:
        jr      $ra
        addu    $v0, $v0, $v1
        .end    try_mtc2

        .globl  try_mfc2
        .ent    try_mfc2
try_mfc2:
        mfc2    $v0, $0
        nop
        jr      $ra
        nop
        .end    try_mfc2

        .globl  try_swc0
        .ent    try_swc0
try_swc0:
        move    $v0, $zero
        move    $v1, $zero
        .word   0xE0800000              # swc0 $0, 0($a0)
        li      $v0, 99
        jr      $ra
        addu    $v0, $v0, $v1
        .end    try_swc0

        .globl  try_cop1
        .ent    try_cop1
try_cop1:
        move    $v0, $zero
        move    $v1, $zero
        .word   0x44020000              # mfc1 $v0, $f0
        li      $v0, 99
        jr      $ra
        addu    $v0, $v0, $v1
        .end    try_cop1
