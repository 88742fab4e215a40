# Ordering-table program: clears a 4-entry ordering table with DMA channel 6,
# links two packets into slot 2 the way games do (the later insertion is
# sent first), sends the table to the GPU with channel 2 in linked-list mode
# and stores CHCR2, MADR2 and DICR to `results` ($a0). Ends with BREAK.
	.set noreorder
	.set noat
	.text
	.globl _start
_start:
	lui	$s0, 0xBF80		# I/O base (KSEG1)
	lui	$s1, 0x8002		# ordering table at 0x80020000
	lui	$s2, 0x8002
	ori	$s2, $s2, 0x1000	# packet A at 0x80021000 (2 words)
	lui	$s3, 0x8002
	ori	$s3, $s3, 0x1100	# packet B at 0x80021100 (1 word)
	lui	$a0, 0x8002
	ori	$a0, $a0, 0x2000	# results
	lui	$t9, 0x00FF
	ori	$t9, $t9, 0xFFFF	# 24-bit address mask

	# Enable channels 2 and 6; DICR: master enable, channel 2 interrupt.
	lw	$t0, 0x10F0($s0)
	lui	$t1, 0x0800
	ori	$t1, $t1, 0x0800
	or	$t0, $t0, $t1
	sw	$t0, 0x10F0($s0)
	lui	$t0, 0x0084
	sw	$t0, 0x10F4($s0)

	# OTC: MADR = last entry, 4 entries, start with trigger.
	addiu	$t0, $s1, 12
	sw	$t0, 0x10E0($s0)
	li	$t0, 4
	sw	$t0, 0x10E4($s0)
	lui	$t0, 0x1100
	ori	$t0, $t0, 0x0002
	sw	$t0, 0x10E8($s0)

	# Packet payloads.
	lui	$t0, 0xA000
	ori	$t0, $t0, 1
	sw	$t0, 4($s2)
	ori	$t0, $t0, 2
	sw	$t0, 8($s2)
	lui	$t0, 0xB000
	ori	$t0, $t0, 1
	sw	$t0, 4($s3)

	# Insert A into slot 2: A.header = 2 << 24 | slot; slot = A.
	lw	$t0, 8($s1)
	lui	$t1, 0x0200
	or	$t0, $t0, $t1
	sw	$t0, 0($s2)
	and	$t0, $s2, $t9
	sw	$t0, 8($s1)
	# Insert B into slot 2.
	lw	$t0, 8($s1)
	lui	$t1, 0x0100
	or	$t0, $t0, $t1
	sw	$t0, 0($s3)
	and	$t0, $s3, $t9
	sw	$t0, 8($s1)

	# Channel 2: linked list from the last entry, RAM to GPU.
	addiu	$t0, $s1, 12
	sw	$t0, 0x10A0($s0)
	sw	$zero, 0x10A4($s0)
	lui	$t0, 0x0100
	ori	$t0, $t0, 0x0401
	sw	$t0, 0x10A8($s0)

	lw	$t0, 0x10A8($s0)
	nop				# load delay
	sw	$t0, 0($a0)
	lw	$t0, 0x10A0($s0)
	nop
	sw	$t0, 4($a0)
	lw	$t0, 0x10F4($s0)
	nop
	sw	$t0, 8($a0)
	break
