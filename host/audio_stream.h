// The host audio stream: the SPU's output fed to the audio device once per
// VBlank. Stand-in in host/frontend_seams.cpp until it is built.
#pragma once

void sdl_audio_update(int mute, int fast_forward);
