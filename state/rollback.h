// The rollback engine's queries for the netplay admission barrier. Without
// the engine every one answers 0 or does nothing (state/state_seams.cpp).
#pragma once

#include <cstdint>

int psx_netplay_rb_tip_holding();
void psx_netplay_rb_flush_resume();
// When the peers' boot digests first disagreed (host milliseconds), 0 when they agree.
uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms();
int psx_netplay_rb_media_kf_busy();
int psx_netplay_rb_fmv_media_active();
int psx_netplay_rb_active();
int psx_netplay_rb_is_resimulating();
