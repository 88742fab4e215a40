// The optional field-of-view scale of a game configuration file:
// [video] fov_scale, a number above 0 and at most 8. 1.0 (the console's own
// projection) when the file has none; every problem is reported on one
// line of standard error and also gives 1.0. Never throws.
#pragma once

#include <filesystem>

double psx_projection_scale_load_config(const std::filesystem::path &file);
