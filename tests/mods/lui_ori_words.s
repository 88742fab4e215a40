# Guard words for the LUI/ORI pair test, 8 bytes per case.
	.set noreorder
	.set noat
	.text
	# 0: a linked pair
	lui $v0,0x8001
	ori $v0,$v0,0x1234
	# 8: LUI of $zero
	lui $zero,0x8001
	ori $zero,$zero,0x1234
	# 16: the ORI writes another register
	lui $v0,0x8001
	ori $v1,$v0,0x1234
	# 24: the ORI reads another register
	lui $v0,0x8001
	ori $v0,$v1,0x1234
	# 32: not a LUI
	addiu $v0,$v0,1
	ori $v0,$v0,0x1234
