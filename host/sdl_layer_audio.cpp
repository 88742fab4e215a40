// The audio side of the SDL layer: one device-bound audio stream on SDL2.
//
// Pull mode runs on SDL2's callback device: SDL's audio thread calls
// device_callback with the device lock held (the stream lock that
// psx_sdl_audio_lock takes); the callback hands the device's buffer to the
// stream callback as the stream to fill, and whatever the pull leaves
// unfilled is silence. Queue mode opens the device without a callback and
// queues with SDL_QueueAudio. The device is opened with no allowed changes,
// so SDL converts the program's format to the hardware's, as a stream does.
#include "host/sdl_layer.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace {

SDL_AudioDeviceID s_audio_stream = 0;
PsxAudioPull s_audio_callback = nullptr;
void *s_audio_userdata = nullptr;

void device_callback(void *, Uint8 *buf, int len)
{
    PsxSdlAudioStream stream{buf, len, 0};
    if (s_audio_callback)
        psx_sdl3_audio_feed(s_audio_userdata, &stream, len, len);
    if (stream.filled < len)
        std::memset(buf + stream.filled, 0, static_cast<size_t>(len - stream.filled));
}

}  // namespace

bool sdl_layer_audio_init() { return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; }

bool psx_sdl_audio_stream_put(PsxSdlAudioStream *stream, const void *data, int bytes)
{
    if (!stream || bytes < 0 || bytes > stream->len - stream->filled)
        return false;
    std::memcpy(stream->dst + stream->filled, data, static_cast<size_t>(bytes));
    stream->filled += bytes;
    return true;
}

void psx_sdl3_audio_feed(void *userdata, PsxSdlAudioStream *stream, int additional, int)
{
    uint8_t chunk[16384];
    int remaining = additional;
    while (s_audio_callback && remaining > 0) {
        const int n = std::min(remaining, static_cast<int>(sizeof chunk));
        s_audio_callback(userdata, chunk, n);
        if (!psx_sdl_audio_stream_put(stream, chunk, n))
            break;
        remaining -= n;
    }
}

uint32_t psx_sdl_audio_open(const PsxAudioSpec *want, PsxAudioSpec *have)
{
    if (!want || s_audio_stream)
        return 0;
    s_audio_callback = want->callback;
    s_audio_userdata = want->userdata;
    SDL_AudioSpec req{};
    req.freq = want->freq;
    req.format = static_cast<SDL_AudioFormat>(want->format);
    req.channels = want->channels;
    req.samples = want->samples;
    if (want->callback)
        req.callback = device_callback;
    SDL_AudioSpec got{};
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &req, &got, 0);
    if (dev == 0) {
        s_audio_callback = nullptr;
        s_audio_userdata = nullptr;
        return 0;
    }
    s_audio_stream = dev;
    if (have) {
        std::memset(have, 0, sizeof *have);
        have->freq = want->freq;
        have->format = want->format;
        have->channels = want->channels;
        have->samples = want->samples;
    }
    return dev;
}

int psx_sdl_audio_resume(uint32_t)
{
    if (!s_audio_stream)
        return -1;
    SDL_PauseAudioDevice(s_audio_stream, 0);
    return SDL_GetAudioDeviceStatus(s_audio_stream) == SDL_AUDIO_PLAYING ? 0 : -1;
}

void psx_sdl_audio_close(uint32_t)
{
    if (!s_audio_stream)
        return;
    SDL_CloseAudioDevice(s_audio_stream);  // joins the audio thread
    s_audio_stream = 0;
    s_audio_callback = nullptr;
    s_audio_userdata = nullptr;
}

void psx_sdl_audio_clear()
{
    if (s_audio_stream && !s_audio_callback)
        SDL_ClearQueuedAudio(s_audio_stream);
}

uint32_t psx_sdl_audio_queued_size()
{
    if (!s_audio_stream || s_audio_callback)
        return 0;
    return SDL_GetQueuedAudioSize(s_audio_stream);
}

int psx_sdl_audio_queue(uint32_t, const void *data, uint32_t bytes)
{
    if (!s_audio_stream || s_audio_callback || !data)
        return -1;
    return SDL_QueueAudio(s_audio_stream, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t)
{
    if (s_audio_stream)
        SDL_LockAudioDevice(s_audio_stream);
}

void psx_sdl_audio_unlock(uint32_t)
{
    if (s_audio_stream)
        SDL_UnlockAudioDevice(s_audio_stream);
}
