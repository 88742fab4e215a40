// What the capture store shares with the auto-capture policy and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

// One RAM snapshot with its tracking bitmaps. A snapshot made by
// capture_snapshot_create owns its buffers; a live view (owned == 0) points
// at the running machine's RAM and bitmaps.
struct CaptureSnapshot {
    uint8_t *ram = nullptr;
    uint32_t *dispatch = nullptr;   // 65,536 words
    uint32_t *segments = nullptr;   // 3 x 65,536 words: kuseg, kseg0, kseg1
    uint32_t *executed = nullptr;   // 65,536 words
    uint32_t *pages = nullptr;      // page_words words
    uint32_t page_words = 0;
    uint64_t signature = 0;
    uint64_t sequence = 0;
    uint64_t retry_frame = 0;
    uint32_t attempts = 0;
    int owned = 0;
};

constexpr uint32_t kCaptureBitmapWords = 65536;
constexpr uint32_t kCapturePages = 2048;
// Preserve snapshots that may wait for the writer at one time; beyond that
// the DMA hook writes synchronously.
constexpr uint32_t kCapturePreserveQueueMax = 8;

CaptureSnapshot *capture_snapshot_create(uint32_t lo, uint32_t hi);
void capture_snapshot_free(CaptureSnapshot *snap);
// Writes the snapshot's store file and commits it; the signature or 0.
uint64_t write_and_commit_snapshot(const CaptureSnapshot *snap, const char *reason);
int preserve_writer_start();
// Hands a snapshot to the preserve writer (it then owns it). False when the
// writer is missing or already holds kCapturePreserveQueueMax snapshots.
bool capture_preserve_enqueue(CaptureSnapshot *snap);
// Sets s_preserve_stop, wakes the writer and joins it (it drains first).
void capture_preserve_stop_and_join();
int capture_is_active();
uint32_t capture_next_sequence();

// FNV-1a-64 of a file's bytes (the store's offset basis); 0 when unreadable.
uint64_t capture_file_sig(const char *path);
// Pages of [lo, hi) holding executed words, into out (out_words words).
void capture_executed_pages(uint32_t *out, uint32_t out_words, const uint32_t *executed, uint32_t lo, uint32_t hi,
                            int widen);

// Test seams.
uint32_t overlay_capture_preserve_waiting_for_test();
uint32_t overlay_capture_preserve_peak_for_test();
void overlay_capture_reset_for_test();
void overlay_autocapture_reset_for_test();
// Replaces the millisecond clock of the policy (null restores it).
void overlay_autocapture_set_clock_for_test(uint64_t (*now_ms)());
