# CD-ROM read program: Init, Setmode (double speed), Setloc 00:02:16, ReadN,
# then 32 sectors of 2,048 bytes through the data port into 0x80020000;
# Pause; Setmode (double speed, whole sectors), Setloc 00:02:20, ReadN, then
# 32 sectors of 2,340 bytes by DMA channel 3 into 0x80040000; Pause.
# Every interrupt number it acknowledges is appended to a log at 0x80030000.
# Ends with BREAK.
	.set noreorder
	.set noat
	.text
	.globl _start
_start:
	lui	$s0, 0xBF80
	ori	$s0, $s0, 0x1800	# CD-ROM ports
	lui	$s1, 0xBF80
	ori	$s1, $s1, 0x1080	# DMA registers
	lui	$s7, 0x8003		# interrupt log

	lw	$t0, 0x70($s1)		# DPCR: enable channel 3
	ori	$t1, $zero, 0x8000
	or	$t0, $t0, $t1
	sw	$t0, 0x70($s1)

	ori	$a1, $zero, 0x0A	# Init
	jal	send
	ori	$a2, $zero, 0
	jal	wait_ack
	nop
	jal	wait_ack
	nop

	ori	$a1, $zero, 0x0E	# Setmode: double speed
	ori	$a2, $zero, 1
	jal	send
	ori	$a3, $zero, 0x80
	jal	wait_ack
	nop

	ori	$a1, $zero, 0x02	# Setloc 00:02:16
	ori	$a2, $zero, 3
	lui	$a3, 0x0016
	jal	send
	ori	$a3, $a3, 0x0200
	jal	wait_ack
	nop

	ori	$a1, $zero, 0x06	# ReadN
	jal	send
	ori	$a2, $zero, 0
	jal	wait_ack
	nop

	lui	$s2, 0x8002
	ori	$s3, $zero, 32
port_sector:
	jal	wait_ack
	nop
	ori	$t0, $zero, 0x80
	sb	$t0, 3($s0)		# request sector data
	ori	$t1, $zero, 2048
port_byte:
	lbu	$t0, 2($s0)
	nop
	sb	$t0, 0($s2)
	addiu	$s2, $s2, 1
	addiu	$t1, $t1, -1
	bne	$t1, $zero, port_byte
	nop
	sb	$zero, 3($s0)
	addiu	$s3, $s3, -1
	bne	$s3, $zero, port_sector
	nop

	ori	$a1, $zero, 0x09	# Pause
	jal	send
	ori	$a2, $zero, 0
	jal	wait_ack
	nop
	jal	wait_ack
	nop

	ori	$a1, $zero, 0x0E	# Setmode: double speed, 2,340-byte sectors
	ori	$a2, $zero, 1
	jal	send
	ori	$a3, $zero, 0xA0
	jal	wait_ack
	nop

	ori	$a1, $zero, 0x02	# Setloc 00:02:20
	ori	$a2, $zero, 3
	lui	$a3, 0x0020
	jal	send
	ori	$a3, $a3, 0x0200
	jal	wait_ack
	nop

	ori	$a1, $zero, 0x06	# ReadN
	jal	send
	ori	$a2, $zero, 0
	jal	wait_ack
	nop

	lui	$s2, 0x8004
	ori	$s3, $zero, 32
dma_sector:
	jal	wait_ack
	nop
	ori	$t0, $zero, 0x80
	sb	$t0, 3($s0)		# request sector data
	sw	$s2, 0x30($s1)		# MADR3
	sw	$zero, 0x34($s1)	# BCR3 = 0: one sector
	lui	$t0, 0x1100
	sw	$t0, 0x38($s1)		# CHCR3: start, device to RAM
	lui	$t1, 0x0100
dma_wait:
	lw	$t0, 0x38($s1)
	nop
	and	$t0, $t0, $t1
	bne	$t0, $zero, dma_wait
	nop
	sb	$zero, 3($s0)
	addiu	$s2, $s2, 2340
	addiu	$s3, $s3, -1
	bne	$s3, $zero, dma_sector
	nop

	ori	$a1, $zero, 0x09	# Pause
	jal	send
	ori	$a2, $zero, 0
	jal	wait_ack
	nop
	jal	wait_ack
	nop
	break

# send: command $a1 with $a2 parameters taken from $a3, low byte first.
send:
	sb	$zero, 0($s0)		# index 0
send_param:
	beq	$a2, $zero, send_cmd
	nop
	sb	$a3, 2($s0)
	srl	$a3, $a3, 8
	j	send_param
	addiu	$a2, $a2, -1
send_cmd:
	jr	$ra
	sb	$a1, 1($s0)

# wait_ack: polls the interrupt flag, acknowledges it, logs it; $v0 = flag.
wait_ack:
	ori	$t0, $zero, 1
	sb	$t0, 0($s0)		# index 1
wait_poll:
	lbu	$v0, 3($s0)
	nop
	andi	$v0, $v0, 7
	beq	$v0, $zero, wait_poll
	nop
	ori	$t0, $zero, 7
	sb	$t0, 3($s0)		# acknowledge
	sb	$zero, 0($s0)		# index 0
	sb	$v0, 0($s7)
	jr	$ra
	addiu	$s7, $s7, 1
