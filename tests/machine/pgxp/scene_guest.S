# Projects a vertex list with RTPS and stores every screen word with SWC2,
# as a game fills its primitive buffers. Parameters at 0x80030000: the five
# rotation words, the vertex count, then the byte step between screen
# words; vertices (VXY, VZ) at +0x100; screen words out from +0x1000.
# Returns through ra.
	.set noreorder
	.set noat
	.text
	.globl _start
_start:
	lui	$t9, 0x8003
	lw	$t0, 0($t9)
	nop
	ctc2	$t0, $0
	lw	$t0, 4($t9)
	nop
	ctc2	$t0, $1
	lw	$t0, 8($t9)
	nop
	ctc2	$t0, $2
	lw	$t0, 12($t9)
	nop
	ctc2	$t0, $3
	lw	$t0, 16($t9)
	nop
	ctc2	$t0, $4
	lw	$a2, 20($t9)
	lw	$t8, 24($t9)
	addiu	$a0, $t9, 0x100
	addiu	$a1, $t9, 0x1000
1:	lwc2	$0, 0($a0)
	lwc2	$1, 4($a0)
	nop
	c2	0x0180001		# RTPS, sf = 1
	swc2	$14, 0($a1)
	addiu	$a0, $a0, 8
	addiu	$a2, $a2, -1
	bne	$a2, $zero, 1b
	addu	$a1, $a1, $t8
	jr	$ra
	nop
