// The text-image guard: finds the exact bytes of the game's boot executable
// as they lie in RAM after loading (a local copy named by the game
// configuration, or the boot file on the mounted disc) and hands them to the
// dirty-RAM tracker as its reference image, so translated game code runs
// natively only while the code in RAM is still the code it was made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Registers the reference image once during machine bring-up and prints one
// line on stdout saying where it came from, or that there is none. The
// program judged is the game's program as game_program_judge finds it (the
// one that runs): with a disc mounted (disc_path not empty) the boot file
// its SYSTEM.CNF names (read as the BIOS reads it), at the address its
// header names, whatever exe_path says; without one the executable at
// exe_path, side-loaded at load_address (the game configuration's), which
// is to be given only when it is side-loaded. Either may be empty. Never
// fails: every problem leads to the "NOT armed" line.
//
// With the translated code's own text recorded (below), that text is the
// reference instead: the program judged is only compared with it. When they match the line is the one above; when
// they differ (or neither is found) the line names the translated code as
// the source, and a second line says once that the game's executable is not
// the translated one and runs in the interpreter.
void arm_text_image_guard(const std::string &exe_path, uint32_t load_address, const std::string &disc_path);

// Records the text the build's translated game code was made from (its
// bytes, KSEG0 or physical load address and size; static data that outlives
// the run). Called once before start-up; null or a size of 0 forgets it.
void text_guard_set_translated_image(const uint8_t *bytes, uint32_t addr, uint32_t size);

