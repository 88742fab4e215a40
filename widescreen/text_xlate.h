// Run-time translation of the game's Shift-JIS text from the tables in
// <base>/translations/*.toml: the dispatch hook, the VRAM patches after
// uploads, the language and the debug reply.
#pragma once

#include <cstdint>

struct CPUState;

// Per guest dispatch: translates or captures the strings the arguments
// point at; every 512th call also writes the in-place patches.
void text_xlate_on_dispatch(CPUState *ctx, uint32_t addr);
// After every CPU-to-VRAM upload: applies the VRAM patches inside it.
void text_xlate_vram_upload(int x, int y, int w, int h);

// Loads the tables from base_dir/translations (either argument may be null;
// PSX_LANG overrides the language).
void text_xlate_init(const char *base_dir, const char *default_lang);
// The language the game's text is translated into ("en" by default).
void text_xlate_set_language(const char *code);
// The debug server's reply to command ("stats" when null); returns the
// characters the reply takes.
int text_xlate_debug_json(const char *command, char *buffer, int size);
