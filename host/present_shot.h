// Screenshot requests: a one-slot mailbox that whichever presenter shows the
// next frame takes (the software present, or the OpenGL present, possibly on
// its present thread), and a sequence counter that reports completion.
#pragma once

#include <cstdint>

// 0 for a null or empty path, headless, or under Vulkan (nothing takes it);
// otherwise stores the path (at most 511 characters), replacing a waiting
// request, and returns 1.
int present_shot_request(const char *path);
// When a request waits: copies its path into buf (cut to size - 1
// characters), clears it and returns 1. Otherwise (or for a null buf or
// size <= 0) 0.
int present_shot_take(char *buf, int size);
// Records the result of a taken shot and counts it.
void present_shot_done(int ok);
uint32_t present_shot_seq();
int present_shot_ok();
