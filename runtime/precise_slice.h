// Precise interrupt slicing: on while the slicer runs guest code in slices.
#pragma once

extern int g_precise_mode;
