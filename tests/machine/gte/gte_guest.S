# GTE guest program: RTPT on three vertices, then NCLIP and AVSZ3 on the
# result. Every value the test checks is read back through SWC2, MFC2 or
# CFC2 and stored to `results`; the program ends with BREAK.
	.set noreorder
	.set noat
	.text
	.globl _start
_start:
	li	$t0, 0x1000		# rotation = identity
	ctc2	$t0, $0
	ctc2	$zero, $1
	ctc2	$t0, $2
	ctc2	$zero, $3
	ctc2	$t0, $4
	ctc2	$zero, $5		# translation = 0
	ctc2	$zero, $6
	ctc2	$zero, $7
	li	$t0, 0x00A00000		# OFX = 160.0
	ctc2	$t0, $24
	li	$t0, 0x00780000		# OFY = 120.0
	ctc2	$t0, $25
	li	$t0, 200		# H
	ctc2	$t0, $26
	li	$t0, 0x10		# DQA
	ctc2	$t0, $27
	li	$t0, 0x100000		# DQB
	ctc2	$t0, $28
	li	$t0, 0x155		# ZSF3
	ctc2	$t0, $29

	la	$a1, verts
	lwc2	$0, 0($a1)
	lwc2	$1, 4($a1)
	lwc2	$2, 8($a1)
	lwc2	$3, 12($a1)
	lwc2	$4, 16($a1)
	lwc2	$5, 20($a1)
	li	$t0, 7
	mtc2	$t0, $19		# SZ3 before the command
	nop

	c2	0x0280030		# RTPT, sf = 1
	la	$a0, results
	swc2	$12, 0($a0)
	swc2	$13, 4($a0)
	swc2	$14, 8($a0)
	swc2	$15, 12($a0)
	mfc2	$t0, $16
	mfc2	$t1, $17
	sw	$t0, 16($a0)
	mfc2	$t0, $18
	sw	$t1, 20($a0)
	mfc2	$t1, $19
	sw	$t0, 24($a0)
	mfc2	$t0, $8
	sw	$t1, 28($a0)
	mfc2	$t1, $9
	sw	$t0, 32($a0)
	mfc2	$t0, $10
	sw	$t1, 36($a0)
	mfc2	$t1, $11
	sw	$t0, 40($a0)
	mfc2	$t0, $24
	sw	$t1, 44($a0)
	mfc2	$t1, $25
	sw	$t0, 48($a0)
	mfc2	$t0, $26
	sw	$t1, 52($a0)
	mfc2	$t1, $27
	sw	$t0, 56($a0)
	cfc2	$t0, $31
	sw	$t1, 60($a0)
	mfc2	$t1, $28		# IRGB
	sw	$t0, 64($a0)
	nop
	sw	$t1, 68($a0)

	c2	0x1400006		# NCLIP
	mfc2	$t0, $24
	cfc2	$t1, $31
	sw	$t0, 72($a0)
	sw	$t1, 76($a0)

	c2	0x158002D		# AVSZ3
	mfc2	$t0, $7
	mfc2	$t1, $24
	sw	$t0, 80($a0)
	cfc2	$t0, $31
	sw	$t1, 84($a0)
	nop
	sw	$t0, 88($a0)
	break	0

	.align	2
verts:
	.word	0x00320064, 512		# ( 100,   50, 512)
	.word	0x012CFF38, 1024	# (-200,  300, 1024)
	.word	0xFED40000, 256		# (   0, -300, 256)
results:
	.space	128
