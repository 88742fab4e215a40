// Inside of the name-keyed texture pack, shared by its source files (and
// read by its tests): the pack record, VRAM sources and uploads, palette
// records, the dump history, the match and hash caches and the worker.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "textures/duck_texture_pack.h"

inline constexpr uint32_t DUCK_VRAM_W = 1024, DUCK_VRAM_H = 512;
inline constexpr uint64_t DUCK_VRAM_WORDS = 524288;
inline constexpr uint64_t DUCK_MIB = 1048576;
inline constexpr uint64_t DUCK_DEFAULT_BUDGET = 64 * DUCK_MIB;
inline constexpr size_t DUCK_MAX_UPLOADS = 8192;
inline constexpr size_t DUCK_MAX_SOURCES = 8192;
inline constexpr uint64_t DUCK_MAX_PALETTE_RECORDS = 8192;
inline constexpr size_t DUCK_MAX_DUMP_NAMES = 8192;
inline constexpr size_t DUCK_MAX_QUEUED_DUMPS = 7;  // a producer waits beyond this many
inline constexpr uint64_t DUCK_MAX_QUEUED_DUMP_BYTES = 32 * DUCK_MIB;
inline constexpr size_t DUCK_MAX_MATCH_CACHE = 256;
inline constexpr uint64_t DUCK_MAX_ENTRIES = 262144;
inline constexpr size_t DUCK_NAME_MAX = 192;
inline constexpr size_t DUCK_NOTES_MAX = 2048;

struct DuckRect {
    uint32_t x, y, w, h;
};

inline bool duck_overlaps(const DuckRect& a, const DuckRect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
inline bool duck_covers(const DuckRect& a, const DuckRect& b) {
    return a.x <= b.x && a.y <= b.y && a.x + a.w >= b.x + b.w && a.y + a.h >= b.y + b.h;
}
inline uint32_t duck_texels_per_word(uint32_t depth) { return depth == 0 ? 4 : depth == 1 ? 2 : 1; }

struct DuckPaletteRecord {
    DuckRect rect;  // relative to the Source
    uint16_t palette[256];
    uint64_t palette_hash;
    uint16_t palette_count;
    uint16_t clut_x, clut_y;
    uint8_t depth;
    uint8_t semi;
};

struct DuckSource {
    DuckRect rect;
    uint64_t hash = 0;
    std::vector<uint16_t> pixels;  // rect.w * rect.h words, row stride rect.w
    std::vector<DuckPaletteRecord> palette_records;
    DuckTexturePack* owner = nullptr;
    uint8_t kind = 0;  // 0 upload, 1 texture page
    uint8_t used = 0;
    uint8_t pending = 0;
};
using DuckSourceRef = std::shared_ptr<DuckSource>;

struct DuckUpload {
    DuckSourceRef source;
    DuckRect rect;
    uint32_t splits;
};

struct DuckPageSource {
    DuckSourceRef source;
    uint8_t depth;
    uint16_t clut_x, clut_y;
};

struct DuckPendingCopy {
    DuckRect source_rect, upload_rect;
    uint32_t splits;
};

struct DuckDumpHistory {
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
};

// RGBA8 picture shared between a pack and its worker.
struct DuckImage {
    std::vector<uint8_t> rgba;
    uint32_t width = 0, height = 0;
};

struct DuckRegionHash {
    uint32_t x, y, w, h;
    uint64_t hash;
    const uint16_t* vram;
};

struct DuckMatchCache {
    uint16_t texpage_x, texpage_y;
    uint8_t depth;
    uint8_t u_min, u_max, v_min, v_max;
    uint16_t clut_x, clut_y;
    const uint16_t* vram;
    uint64_t vram_words;
    bool semi;
    int32_t result;
    std::vector<DuckTextureMatch> matches;
};

struct DuckTextureEntry {
    DuckTextureKey key;
    std::string path;
    uint8_t ambiguous;
};

struct DuckTexturePageGroup {
    uint16_t x, y, w, h;
    std::unordered_map<uint64_t, std::vector<size_t>> by_hash;
};

enum DuckDecodeState : uint32_t { DUCK_DECODE_QUEUED = 0, DUCK_DECODE_BUSY = 1, DUCK_DECODE_READY = 2, DUCK_DECODE_FAILED = 3 };

struct DuckDecode {
    uint32_t state = DUCK_DECODE_QUEUED;
    std::string path;
    std::shared_ptr<DuckImage> image;
    uint64_t last_use = 0;
};

struct DuckDump {
    std::filesystem::path path;
    std::shared_ptr<DuckImage> image;
};

struct DuckWorker {
    std::mutex mutex;
    std::condition_variable wake;
    std::unordered_map<uint64_t, DuckDecode> decodes;
    std::deque<uint64_t> requests;
    std::deque<DuckDump> dumps;
    std::thread thread;
    uint64_t decode_budget = DUCK_DEFAULT_BUDGET;
    uint64_t decoded_bytes = 0;
    uint64_t queued_dump_bytes = 0;
    uint64_t use_clock = 0;
    uint64_t decoded_images = 0;
    uint64_t decode_evictions = 0;
    bool stop = false;
    bool writing = false;
    std::string error;
    // Names (without ".png") of dumps whose writing failed since the error
    // was last cleared: clearing it lets them be dumped again.
    std::vector<std::string> failed_names;
};

struct DuckTexturePack {
    // location and text
    std::string root;
    std::string notes;
    std::string info_text;
    std::filesystem::path replacements_dir;
    std::filesystem::path dumps_dir;
    // replacements
    std::vector<DuckTextureEntry> entries;
    std::unordered_map<uint64_t, std::vector<size_t>> upload_index[3];
    std::vector<DuckTexturePageGroup> page_index[3];  // in creation order
    std::unordered_map<uint64_t, size_t> page_group_of[3];  // packed x, y, w, h -> place in page_index
    std::unordered_map<std::string, size_t> stems;
    // tracking
    std::vector<DuckUpload> uploads;
    std::vector<DuckPageSource> page_sources;
    std::deque<DuckSourceRef> sources;
    std::vector<DuckPendingCopy> pending_copies;
    bool copy_in_progress = false;
    bool retire_due = false;  // some Source may be unreferenced
    // matching
    std::deque<DuckRegionHash> hash_cache;
    std::deque<DuckMatchCache> match_cache;
    std::shared_ptr<DuckDumpHistory> dump_history = std::make_shared<DuckDumpHistory>();
    DuckTexturePackConfig config{};
    // counters and limits
    uint64_t snapshot_bytes = 0;
    uint64_t palette_record_count = 0;
    uint64_t dumped_textures = 0;
    uint64_t snapshot_budget = DUCK_DEFAULT_BUDGET;
    uint64_t hash_cache_limit = 256;
    uint64_t revision = 1;
    std::string dump_error;
    uint64_t ignored_count = 0;
    uint64_t ambiguous_count = 0;
    bool budget_noted = false;
    uint32_t dump_draw_calls = 0;
    std::chrono::steady_clock::time_point checkpoint_deadline;
    // A dump failure was answered to a caller with a buffer to show it (set
    // by the dump calls, cleared with the failure): the pack's end then
    // says nothing more of it.
    bool dump_failure_told = false;
    DuckWorker worker;

    DuckTexturePack();
    DuckTexturePack(const DuckTexturePack&) = delete;
    DuckTexturePack& operator=(const DuckTexturePack&) = delete;
    ~DuckTexturePack();
};

// ---- operations inside the pack

// Records a diagnostic note: counted always, appended while the notes are
// shorter than 2048 characters.
void duck_note(DuckTexturePack* pack, const std::string& message);
// Stem of a key: its name without extension, empty when the key is invalid.
std::string duck_stem(const DuckTextureKey& key);
bool duck_valid_key(const DuckTextureKey& key);
// The query-rectangle test: the VRAM words a draw samples, or false.
bool duck_query_rect(const HdTextureDrawQuery& q, DuckRect* rect);

uint64_t duck_snapshot_hash(const DuckSource& source, const DuckRect& rect);
DuckSourceRef duck_capture_source(DuckTexturePack* pack, const DuckRect& rect, const uint16_t* vram, uint8_t kind);
void duck_retire_unused(DuckTexturePack* pack);
bool duck_record_usage(DuckTexturePack* pack, const DuckSourceRef& source, const DuckRect& rect,
                       const HdTextureDrawQuery& query, bool semi);
bool duck_finalize_source(DuckTexturePack* pack, const DuckSourceRef& source, bool keep_records);

// Starts the worker thread if it is not running; the caller holds the
// worker's mutex.
void duck_worker_start_locked(DuckTexturePack* pack);
// Temporary dump files are numbered from this process-wide counter; the
// next number handed out is the value returned + 1.
uint64_t duck_dump_sequence_now();
// The process-wide lock held while a dump PNG is encoded and written.
std::mutex& duck_png_writer_mutex();
