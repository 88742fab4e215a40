// Captures the displayed frame at native-wide width into an RGB PNG (the
// program's one PNG writer, host/png_writer.h).
#pragma once

// Null on success (the image size stored through the non-null pointers),
// else the reason: "native-wide not engaged (extra=0; need a wide game
// frame)", "display disabled", "alloc failed", "no wide surface for
// displayed buffer", "cannot open file", "png encode failed". Nothing is
// opened before the surface has been read.
const char *write_wide_png(const char *path, int *out_width, int *out_height);
