// Machine bring-up: the back half of start-up between the launcher and the
// guest run. Each stage returns -1 to go on, or the status main returns.
#pragma once

#include <cstdint>
#include <string>

#include "host/startup.h"

// The disc to boot (none: the BIOS alone, allowed without game.toml).
int startup_resolve_disc(StartupRun &run);

// The entry point in the PS-X EXE header of the file the disc's SYSTEM.CNF
// boots; 0 when the image cannot be read, names no boot file the disc holds,
// or that file has no such header.
uint32_t startup_boot_exe_entry(const std::string &disc);

// What mods may own returns to its baseline before the plug-ins activate.
void startup_reset_mod_state(const StartupRun &run);

// The "Disc Could Not Be Mounted" dialog's text for a selected disc the
// CD-ROM drive did not mount: the selection, the image it resolved to when
// that differs, the resolution's notice and the hint about cue sheets.
std::string startup_unmounted_disc_text(const std::string &disc);

// The mod plan for the disc and the command line's renderer, window title
// and writable-state folder over every earlier choice.
int startup_commit_mods(StartupRun &run);

// The BIOS: resolved, validated and loaded into guest memory.
int startup_load_bios(StartupRun &run);

// The renderer (the software rasteriser unless another one is built) and
// the GPU.
int startup_choose_renderer(StartupRun &run);

// The devices, the disc mount, memory cards and the exit handlers.
int startup_bring_up_devices(StartupRun &run);

// The netplay session, when one was asked for (always refused: this build
// has no netplay engine).
int startup_start_netplay(StartupRun &run);

// The CPU state, the BIOS boot plan and the start line.
int startup_prepare_cpu(StartupRun &run);
