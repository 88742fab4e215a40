# Assembly parts of the built-in BIOS kernel: the A0/B0/C0 call dispatchers
# with the C0 and B0 call tables, the exception entry with its register save
# area, cache flush, Exec and the thread-change
# system call. All of it lies in the kernel image that the reset code copies
# from ROM to low RAM (from 0x500); .org places the C0 and B0 tables at the
# console's addresses 0x674 and 0x874.

        .set    noreorder
        .set    noat
        .section .kernel.low, "ax", @progbits

# Dispatchers: t1 holds the function number; the RAM stubs at 0xA0/0xB0/0xC0
# jump here through t0. The handler is taken from the call table and entered
# with the caller's ra, so it returns straight to the caller. The C0 and B0
# dispatchers sit right before their tables and leave for the unknown-call
# path behind them, so their code spans the table words, which the kernel
# fills at start-up (bytes that differ from the ROM copy by design).
        .macro  DISPATCH name, table, count, unknown
        .globl  \name
        .ent    \name
        .type   \name, @function
\name:
        andi    $t2, $t1, 0xFF
        sltiu   $t0, $t2, \count
        beqz    $t0, 1f
        sll     $t2, $t2, 2
        lui     $t0, %hi(\table)
        addu    $t0, $t0, $t2
        lw      $t0, %lo(\table)($t0)
        nop
        jr      $t0
        nop
        .endm

        .macro  DISPATCH_END name, unknown
1:      j       \unknown
        nop
        .end    \name
        .size   \name, . - \name
        .endm

        .macro  TABLE name, count, unknown
        .globl  \name
        .type   \name, @object
\name:
        .rept   \count
        .word   \unknown
        .endr
        .size   \name, . - \name
        .endm

# At 0x500: the A0 dispatcher (its table lives at 0x200, outside the copy).
        DISPATCH k_a0_entry, 0x80000200, 0xC0, k_unknown_a0
        DISPATCH_END k_a0_entry, k_unknown_a0

        .macro  UNKNOWN name, table
        .globl  \name
        .ent    \name
        .type   \name, @function
\name:
        andi    $a1, $t1, 0xFF
        j       k_unknown_call
        li      $a0, \table
        .end    \name
        .size   \name, . - \name
        .endm

        UNKNOWN k_unknown_a0, 0xA0
        UNKNOWN k_unknown_b0, 0xB0
        UNKNOWN k_unknown_c0, 0xC0

# C0 dispatcher and table (0x674..0x6F3).
        .org    0x174 - 40
        DISPATCH k_c0_entry, k_c0_table, 0x20, k_unknown_c0
        TABLE   k_c0_table, 0x20, k_unknown_c0
        DISPATCH_END k_c0_entry, k_unknown_c0

# Nothing is cached in a way the kernel must flush on this machine's model
# of the console; the call exists for programs that load code.
        .globl  k_flush_cache
        .ent    k_flush_cache
        .type   k_flush_cache, @function
k_flush_cache:
        jr      $ra
        move    $v0, $zero
        .end    k_flush_cache
        .size   k_flush_cache, . - k_flush_cache

# k_syscall_change_thread(tcb address): SYSCALL 3 with the target TCB. A
# leaf without a frame: the thread switch saves the caller's context with ra
# as its resume address and v0 = 1 as the result it will see when it is
# switched back to.
        .globl  k_syscall_change_thread
        .ent    k_syscall_change_thread
        .type   k_syscall_change_thread, @function
k_syscall_change_thread:
        move    $a1, $a0
        li      $a0, 3
        li      $v0, 1
        syscall 0
        jr      $ra
        li      $v0, 1
        .end    k_syscall_change_thread
        .size   k_syscall_change_thread, . - k_syscall_change_thread

# B0 dispatcher and table (0x874..0x9F3).
        .org    0x374 - 40
        DISPATCH k_b0_entry, k_b0_table, 0x60, k_unknown_b0
        TABLE   k_b0_table, 0x60, k_unknown_b0
        DISPATCH_END k_b0_entry, k_unknown_b0

# Exception entry (the vector at 0x80000080 loads k0 with this address).
# As the console's kernel does, every register is saved in the control
# block of the current thread (the first word of the block that 0x80000108
# points to names it): r1..r31 from offset 8, EPC at 0x88, HI and LO, SR
# and CAUSE after it. The C handler runs on the kernel's exception stack
# and returns the address to resume at, which goes to the block's EPC word
# (before the call it holds EPC, for a handler that leaves through
# ReturnFromException from inside the chains or A0h 40h). With an exit
# hook to take (k_exc_hook_go, set by the handler after an interrupt when a
# program installed one with HookEntryInt), the kernel resumes there as a
# longjmp would, with v0 = 1 and the interrupted context still in the
# block for ReturnFromException; otherwise it returns from the exception at
# once.
        .globl  k_exception_entry
        .ent    k_exception_entry
        .type   k_exception_entry, @function
k_exception_entry:
        lui     $k0, 0x8000
        lw      $k0, 0x108($k0)
        nop
        lw      $k0, 0($k0)
        nop
        sw      $1, 12($k0)
        sw      $2, 16($k0)
        sw      $3, 20($k0)
        sw      $4, 24($k0)
        sw      $5, 28($k0)
        sw      $6, 32($k0)
        sw      $7, 36($k0)
        sw      $8, 40($k0)
        sw      $9, 44($k0)
        sw      $10, 48($k0)
        sw      $11, 52($k0)
        sw      $12, 56($k0)
        sw      $13, 60($k0)
        sw      $14, 64($k0)
        sw      $15, 68($k0)
        sw      $16, 72($k0)
        sw      $17, 76($k0)
        sw      $18, 80($k0)
        sw      $19, 84($k0)
        sw      $20, 88($k0)
        sw      $21, 92($k0)
        sw      $22, 96($k0)
        sw      $23, 100($k0)
        sw      $24, 104($k0)
        sw      $25, 108($k0)
        sw      $28, 120($k0)
        sw      $29, 124($k0)
        sw      $30, 128($k0)
        sw      $31, 132($k0)
        mfhi    $t0
        mflo    $t1
        sw      $t0, 0x8C($k0)
        sw      $t1, 0x90($k0)
        mfc0    $t0, $12
        mfc0    $a0, $13
        mfc0    $a1, $14
        sw      $t0, 0x94($k0)
        sw      $a0, 0x98($k0)
        sw      $a1, 0x88($k0)
        lui     $sp, %hi(k_exc_stack_top)
        addiu   $sp, $sp, %lo(k_exc_stack_top)
        la      $t0, k_exception_main
        jalr    $t0
        move    $a2, $k0
        lui     $k0, 0x8000
        lw      $k0, 0x108($k0)
        nop
        lw      $k0, 0($k0)
        nop
        sw      $v0, 0x88($k0)
        lui     $t0, %hi(k_exc_hook_go)
        lw      $t1, %lo(k_exc_hook_go)($t0)
        nop
        beqz    $t1, 1f
        nop
        sw      $zero, %lo(k_exc_hook_go)($t0)
        lw      $ra, 0($t1)
        lw      $sp, 4($t1)
        lw      $fp, 8($t1)
        lw      $s0, 12($t1)
        lw      $s1, 16($t1)
        lw      $s2, 20($t1)
        lw      $s3, 24($t1)
        lw      $s4, 28($t1)
        lw      $s5, 32($t1)
        lw      $s6, 36($t1)
        lw      $s7, 40($t1)
        lw      $gp, 44($t1)
        jr      $ra
        li      $v0, 1
1:      j       k_return_from_exception
        nop
        .end    k_exception_entry
        .size   k_exception_entry, . - k_exception_entry

# B0 17h ReturnFromException: the context saved in the current thread's
# control block goes back into the registers and the exception is left by
# jr + rfe at the block's EPC word. The end of every exception the kernel
# does not hand to an exit hook, and what a hook, a chain handler or a
# program's A0h 40h handler calls when it is done.
        .globl  k_return_from_exception
        .ent    k_return_from_exception
        .type   k_return_from_exception, @function
k_return_from_exception:
        lui     $k0, 0x8000
        lw      $k0, 0x108($k0)
        nop
        lw      $k0, 0($k0)
        nop
        lw      $t0, 0x8C($k0)
        lw      $t1, 0x90($k0)
        mthi    $t0
        mtlo    $t1
        lw      $1, 12($k0)
        lw      $2, 16($k0)
        lw      $3, 20($k0)
        lw      $4, 24($k0)
        lw      $5, 28($k0)
        lw      $6, 32($k0)
        lw      $7, 36($k0)
        lw      $8, 40($k0)
        lw      $9, 44($k0)
        lw      $10, 48($k0)
        lw      $11, 52($k0)
        lw      $12, 56($k0)
        lw      $13, 60($k0)
        lw      $14, 64($k0)
        lw      $15, 68($k0)
        lw      $16, 72($k0)
        lw      $17, 76($k0)
        lw      $18, 80($k0)
        lw      $19, 84($k0)
        lw      $20, 88($k0)
        lw      $21, 92($k0)
        lw      $22, 96($k0)
        lw      $23, 100($k0)
        lw      $24, 104($k0)
        lw      $25, 108($k0)
        lw      $28, 120($k0)
        lw      $29, 124($k0)
        lw      $30, 128($k0)
        lw      $31, 132($k0)
        lw      $k0, 0x88($k0)
        nop
        jr      $k0
        rfe
        .end    k_return_from_exception
        .size   k_return_from_exception, . - k_return_from_exception

# A0h 43h Exec(header, param1, param2): header is the executable's record
# (the 0x3C bytes from offset 0x10 of a PS-X EXE header: pc0, gp0, text,
# data and BSS ranges, s_addr, s_size, then the save words sp, fp, gp, ra
# and s0 at 0x28..0x38). The BSS is cleared, the caller's sp, fp, gp, ra
# and s0 go to the save words, the program runs with sp = fp = s_addr +
# s_size (unchanged when s_addr is 0) and gp = gp0, entered at pc0 with a0
# and a1 = the two parameters. When it returns, the caller's registers come
# back from the save words and Exec answers 1.
        .globl  k_exec
        .ent    k_exec
        .type   k_exec, @function
k_exec:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $a0, 16($sp)
        sw      $a1, 12($sp)
        sw      $a2, 8($sp)
        la      $t0, k_exec_prepare
        jalr    $t0
        nop
        lw      $a0, 16($sp)
        lw      $a1, 12($sp)
        lw      $a2, 8($sp)
        lw      $ra, 20($sp)
        addiu   $sp, $sp, 24
        # From here on nothing is kept on the caller's stack, which the
        # program may use as its own (a boot program on the kernel's).
        sw      $sp, 0x28($a0)
        sw      $fp, 0x2C($a0)
        sw      $gp, 0x30($a0)
        sw      $ra, 0x34($a0)
        sw      $s0, 0x38($a0)
        move    $s0, $a0
        lw      $t0, 0x20($a0)
        lw      $t1, 0x24($a0)
        lw      $gp, 4($a0)
        beqz    $t0, 1f
        move    $t2, $v0
        addu    $sp, $t0, $t1
        move    $fp, $sp
1:      move    $a0, $a1
        jalr    $t2
        move    $a1, $a2
        # The program kept s0 (the record), as a called function does.
        lw      $sp, 0x28($s0)
        lw      $fp, 0x2C($s0)
        lw      $gp, 0x30($s0)
        lw      $ra, 0x34($s0)
        lw      $s0, 0x38($s0)
        jr      $ra
        li      $v0, 1
        .end    k_exec
        .size   k_exec, . - k_exec

        .bss
        .align  3
        .globl  k_exc_stack
k_exc_stack:
        .space  2048
        .globl  k_exc_stack_top
k_exc_stack_top:
        .space  16
