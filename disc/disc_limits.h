// The largest disc image a reader takes: a 100-minute disc of raw
// 2352-byte sectors (75 a second). A file or a declared size past this is
// not a disc of this console, whatever it holds.
#pragma once

#include <cstdint>

constexpr uint64_t kDiscImageMaxBytes = 100ull * 60 * 75 * 2352;  // 1,058,400,000
