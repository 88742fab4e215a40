// Name-keyed texture packs: the worker thread (dumps written before
// decodes), the decode cache the renderer asks, texture dump files, and the
// dump recording of draws with its checkpoints and flushes.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>

#include <dirent.h>

#include "host/png_writer.h"
#include "platform/file.h"
#include "textures/duck_texture_pack.h"
#include "textures/duck_texture_pack_internal.h"
#include "textures/texture_image_decode.h"
#include "textures/texture_pack_files.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t MAX_WAITING_REQUESTS = 32;
constexpr size_t MAX_DECODE_RECORDS = 512;
constexpr uint32_t CHECKPOINT_EVERY = 256;

std::atomic<uint64_t> s_dump_sequence{0};

struct PixelsHolder {
    std::shared_ptr<DuckImage> image;
};

uint64_t image_bytes(const DuckImage& image) { return (uint64_t)image.width * image.height * 4; }

// Drops the ready (or, with failed_too, failed) record used longest ago.
bool drop_oldest(DuckWorker& w, bool failed_too) {
    auto victim = w.decodes.end();
    for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it) {
        const uint32_t st = it->second.state;
        if (st != DUCK_DECODE_READY && !(failed_too && st == DUCK_DECODE_FAILED)) continue;
        if (victim == w.decodes.end() || it->second.last_use < victim->second.last_use) victim = it;
    }
    if (victim == w.decodes.end()) return false;
    if (victim->second.state == DUCK_DECODE_READY && victim->second.image)
        w.decoded_bytes -= image_bytes(*victim->second.image);
    w.decodes.erase(victim);
    return true;
}

// Publishes tmp as final without replacing anything there: true when it
// was moved, or when another writer published that name first.
bool publish_no_replace(const fs::path& tmp, const fs::path& final_path) {
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // The file system refuses the flag: a hard link never replaces either.
    return link(tmp.c_str(), final_path.c_str()) == 0 || errno == EEXIST;
}

// The temporary name of a dump numbered n: the final name, this process's
// id and n, and the mark the project's temporaries carry
// ("<png>.<pid>-<n>.kvtmp"), so that runs in turn (or side by side) never
// share a name, and what a run that died left is cleared by the next one
// that dumps into the folder.
fs::path temporary_name(const fs::path& final_path, uint64_t n) {
    fs::path tmp = final_path;
    tmp += "." + std::to_string((long)getpid()) + "-" + std::to_string(n) + ".kvtmp";
    return tmp;
}

// The temporary `tmp` is gone: removed (it may be already) and off the
// list of temporaries removed at exit.
void drop_temporary(const fs::path& tmp) {
    unlink(tmp.c_str());
    platform_temp_finished(tmp.c_str());
}

// Writes one dump; the empty text on success (an existing final file
// included), else the failure message. The temporary file is created
// exclusively, listed with the temporaries removed if the process exits
// while it is written; a name already taken (a file an earlier run with the
// same process id left) is passed over for the next number, a few times.
std::string write_dump_file(const DuckDump& job) {
    constexpr int TEMPORARY_NAME_TRIES = 16;
    uint64_t n = ++s_dump_sequence;
    std::error_code ec;
    fs::create_directories(job.path.parent_path(), ec);
    if (ec) return "cannot create texture dump directory: " + ec.message();
    if (fs::exists(fs::symlink_status(job.path, ec))) return {};
    fs::path tmp = temporary_name(job.path, n);
    int fd = platform_create_named_temp(tmp.c_str(), 0644);
    for (int tries = 1; fd < 0 && errno == EEXIST && tries < TEMPORARY_NAME_TRIES; ++tries) {
        n = ++s_dump_sequence;
        tmp = temporary_name(job.path, n);
        fd = platform_create_named_temp(tmp.c_str(), 0644);
    }
    if (fd < 0) return "cannot create temporary texture dump PNG";
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        drop_temporary(tmp);
        return "cannot create temporary texture dump PNG";
    }
    int ok;
    {
        std::lock_guard<std::mutex> lock(duck_png_writer_mutex());
        ok = png_write_channels(f, job.image->rgba.data(), job.image->width, job.image->height, 4);
    }
    if (std::fclose(f) != 0) ok = 0;
    if (!ok) {
        drop_temporary(tmp);
        return "cannot write texture dump PNG";
    }
    const bool published = publish_no_replace(tmp, job.path);
    drop_temporary(tmp);
    return published ? std::string() : "cannot publish texture dump PNG";
}

// The process whose dump temporary `name` is in the form earlier runs named
// them ("<final>.png.partial-<pid>-<n>"), or 0 when it is not of that form.
long earlier_temporary_owner(const std::string& name) {
    static const std::string mark = ".png.partial-";
    const size_t at = name.rfind(mark);
    if (at == std::string::npos || at == 0) return 0;
    const size_t pid_at = at + mark.size(), dash = name.find('-', pid_at);
    if (dash == std::string::npos || dash == pid_at || dash - pid_at > 9 || dash + 1 == name.size()) return 0;
    for (size_t i = pid_at; i < name.size(); ++i)
        if (i != dash && (name[i] < '0' || name[i] > '9')) return 0;
    return std::stol(name.substr(pid_at, dash - pid_at));
}

void dump_job(DuckWorker* w, std::unique_lock<std::mutex>& lock) {
    DuckDump job = std::move(w->dumps.front());
    w->dumps.pop_front();
    w->writing = true;
    w->wake.notify_all();
    lock.unlock();
    std::string error;
    try {
        error = write_dump_file(job);
    } catch (const std::exception& e) {
        error = *e.what() ? e.what() : "texture dump allocation failed";
    } catch (...) {
        error = "texture dump allocation failed";
    }
    lock.lock();
    if (!error.empty()) {
        w->error = std::move(error);
        std::string name = job.path.filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) name.resize(name.size() - 4);
        try {
            if (w->failed_names.size() < DUCK_MAX_DUMP_NAMES) w->failed_names.push_back(std::move(name));
        } catch (const std::bad_alloc&) {
        }
    }
    w->writing = false;
    w->queued_dump_bytes -= image_bytes(*job.image);
    w->wake.notify_all();
}

void decode_job(DuckWorker* w, std::unique_lock<std::mutex>& lock) {
    const uint64_t id = w->requests.front();
    w->requests.pop_front();
    auto it = w->decodes.find(id);
    if (it == w->decodes.end()) return;
    it->second.state = DUCK_DECODE_BUSY;
    const std::string path = it->second.path;
    const uint64_t budget = w->decode_budget;
    lock.unlock();

    std::shared_ptr<DuckImage> image;
    try {
        std::vector<uint8_t> data;
        DecodedTextureImage decoded{};
        std::string error;
        if (texture_pack_read_file(path, &data) &&
            texture_image_decode(data.data(), data.size(), budget, decoded, error)) {
            image = std::make_shared<DuckImage>();
            image->width = (uint32_t)decoded.width;
            image->height = decoded.height;
            image->rgba = std::move(decoded.pixels);
        }
    } catch (...) {
        image.reset();
    }

    lock.lock();
    it = w->decodes.find(id);
    if (it == w->decodes.end()) return;
    if (!image) {
        it->second.state = DUCK_DECODE_FAILED;
        return;
    }
    const uint64_t b = image_bytes(*image);
    while (w->decoded_bytes + b > w->decode_budget && drop_oldest(*w, false)) ++w->decode_evictions;
    // The record may have moved while others were erased.
    it = w->decodes.find(id);
    if (w->decoded_bytes + b > w->decode_budget) {
        it->second.state = DUCK_DECODE_FAILED;
        return;
    }
    w->decoded_bytes += b;
    it->second.image = std::move(image);
    it->second.state = DUCK_DECODE_READY;
    ++w->decoded_images;
    it->second.last_use = ++w->use_clock;
}

void worker_main(DuckWorker* w) {
    texture_pack_lower_thread_priority();
    std::unique_lock<std::mutex> lock(w->mutex);
    for (;;) {
        if (!w->dumps.empty())
            dump_job(w, lock);
        else if (w->stop)
            return;
        else if (!w->requests.empty())
            decode_job(w, lock);
        else
            w->wake.wait(lock);
    }
}

// Answers a dump failure to the caller: the message into its buffer, and,
// when it has one to show, the pack remembers that the failure was told
// (the pack's end says only what nobody heard).
void tell(DuckTexturePack* pack, char* buf, size_t size, const std::string& msg) {
    texture_pack_write_error(buf, size, msg.c_str());
    if (buf && size) pack->dump_failure_told = true;
}

}  // namespace

void duck_worker_start_locked(DuckTexturePack* pack) {
    DuckWorker& w = pack->worker;
    if (w.thread.joinable()) return;
    try {
        w.thread = std::thread(worker_main, &w);
    } catch (...) {
        // Without a worker no dump can be written: latched like a failed write.
        if (w.error.empty()) w.error = "texture dump allocation failed";
    }
}

uint64_t duck_dump_sequence_now() { return s_dump_sequence.load(); }

// Process-wide and never destroyed, so a pack torn down by a static
// destructor at exit can still write its last dumps.
std::mutex& duck_png_writer_mutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

extern "C" {

// ============================================================ decode cache

int duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t entry_id) {
    if (!pack || entry_id == 0 || entry_id > pack->entries.size()) return -1;
    const DuckTextureEntry& entry = pack->entries[entry_id - 1];
    if (entry.ambiguous) return -1;
    try {
        DuckWorker& w = pack->worker;
        std::lock_guard<std::mutex> lock(w.mutex);
        auto it = w.decodes.find(entry_id);
        if (it != w.decodes.end()) {
            it->second.last_use = ++w.use_clock;
            return it->second.state == DUCK_DECODE_READY ? 1 : it->second.state == DUCK_DECODE_FAILED ? -1 : 0;
        }
        if (w.decode_budget == 0) return -1;
        if (w.requests.size() >= MAX_WAITING_REQUESTS) return 0;
        if (w.decodes.size() >= MAX_DECODE_RECORDS && !drop_oldest(w, true)) return 0;
        duck_worker_start_locked(pack);
        if (!w.thread.joinable()) return -1;
        DuckDecode d;
        d.path = entry.path;
        w.decodes.emplace(entry_id, std::move(d));
        w.requests.push_back(entry_id);
        w.wake.notify_one();
        return 0;
    } catch (...) {
        return -1;
    }
}

int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t entry_id, DuckTexturePixels* out) {
    if (out) *out = DuckTexturePixels{};
    if (!pack || !out) return -1;
    DuckWorker& w = pack->worker;
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.decodes.find(entry_id);
    if (it == w.decodes.end()) return 0;
    if (it->second.state == DUCK_DECODE_FAILED) return -1;
    if (it->second.state != DUCK_DECODE_READY) return 0;
    PixelsHolder* holder = new (std::nothrow) PixelsHolder;
    if (!holder) return -1;
    holder->image = it->second.image;
    it->second.last_use = ++w.use_clock;
    out->pixels = holder->image->rgba.data();
    out->width = holder->image->width;
    out->height = holder->image->height;
    out->stride = (int32_t)(holder->image->width * 4);
    out->handle = holder;
    return 1;
}

void duck_texture_pixels_release(DuckTexturePixels* px) {
    if (!px) return;
    delete static_cast<PixelsHolder*>(px->handle);
    *px = DuckTexturePixels{};
}

void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes) {
    if (!pack) return;
    DuckWorker& w = pack->worker;
    std::lock_guard<std::mutex> lock(w.mutex);
    w.decode_budget = bytes;
    while (w.decoded_bytes > w.decode_budget && drop_oldest(w, false)) ++w.decode_evictions;
}

// ================================================================== dumps

void duck_texture_pack_sweep_dump_temporaries(DuckTexturePack* pack) {
    if (!pack || pack->dumps_dir.empty()) return;
    platform_sweep_stale_temps(pack->dumps_dir);
    DIR* d = opendir(pack->dumps_dir.c_str());
    if (!d) return;
    try {
        while (const dirent* e = readdir(d))
            if (platform_temp_is_stale(dirfd(d), e->d_name, earlier_temporary_owner(e->d_name)))
                unlinkat(dirfd(d), e->d_name, 0);
    } catch (...) {
    }
    closedir(d);
}

int duck_texture_pack_dump_draw(DuckTexturePack* pack, const HdTextureDrawQuery* query, int semi, char* buf,
                                size_t size) {
    if (!pack || !query) return -1;
    DuckRect qr;
    if (!duck_query_rect(*query, &qr)) return 0;
    try {
        {
            std::lock_guard<std::mutex> lock(pack->worker.mutex);
            if (!pack->worker.error.empty()) {
                tell(pack, buf, size, pack->worker.error);
                return -1;
            }
        }
        for (const DuckUpload& u : pack->uploads)
            if (duck_overlaps(u.rect, qr)) u.source->used = 1;
        const HdTextureDrawQuery& q = *query;
        if (q.depth == 2 && !pack->config.dump_c16_textures) return 0;
        bool result = false;
        if (!pack->config.dump_texture_pages) {
            for (size_t i = 0; i < pack->uploads.size(); ++i) {
                const DuckUpload u = pack->uploads[i];
                if (!duck_overlaps(u.rect, qr)) continue;
                const uint32_t x0 = std::max(u.rect.x, qr.x), y0 = std::max(u.rect.y, qr.y);
                const uint32_t x1 = std::min(u.rect.x + u.rect.w, qr.x + qr.w);
                const uint32_t y1 = std::min(u.rect.y + u.rect.h, qr.y + qr.h);
                result |= duck_record_usage(pack, u.source, DuckRect{x0, y0, x1 - x0, y1 - y0}, q, semi != 0);
            }
        } else {
            const DuckRect page{q.texpage_x, q.texpage_y, q.depth == 0 ? 64u : q.depth == 1 ? 128u : 256u, 256};
            DuckSourceRef src;
            for (const DuckPageSource& p : pack->page_sources)
                if (p.depth == q.depth && p.source->rect.x == page.x && p.source->rect.y == page.y &&
                    (q.depth == 2 || (p.clut_x == q.clut_x && p.clut_y == q.clut_y))) {
                    src = p.source;
                    break;
                }
            if (!src) {
                src = duck_capture_source(pack, page, q.vram, 1);
                if (src) pack->page_sources.push_back(DuckPageSource{src, q.depth, q.clut_x, q.clut_y});
            }
            if (src) result |= duck_record_usage(pack, src, qr, q, semi != 0);
        }
        if (!pack->dump_error.empty()) {
            tell(pack, buf, size, pack->dump_error);
            return -1;
        }
        if (++pack->dump_draw_calls % CHECKPOINT_EVERY == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= pack->checkpoint_deadline) {
                if (duck_texture_pack_checkpoint_dumps(pack, buf, size) == -1) return -1;
                pack->checkpoint_deadline = now + std::chrono::nanoseconds(1000000000);
            }
        }
        return result ? 1 : 0;
    } catch (const std::exception& e) {
        tell(pack, buf, size, *e.what() ? e.what() : "texture dump allocation failed");
    } catch (...) {
        tell(pack, buf, size, "texture dump allocation failed");
    }
    return -1;
}

int duck_texture_pack_checkpoint_dumps(DuckTexturePack* pack, char* buf, size_t size) {
    if (!pack) return -1;
    try {
        bool ok = true;
        const std::vector<DuckSourceRef> walk(pack->sources.begin(), pack->sources.end());
        for (const DuckSourceRef& s : walk)
            if (s->pending && !duck_finalize_source(pack, s, true)) ok = false;
        if (ok) return 1;
        tell(pack, buf, size, pack->dump_error);
    } catch (const std::exception& e) {
        tell(pack, buf, size, *e.what() ? e.what() : "texture dump checkpoint allocation failed");
    } catch (...) {
        tell(pack, buf, size, "texture dump checkpoint allocation failed");
    }
    return -1;
}

int duck_texture_pack_flush_dumps(DuckTexturePack* pack, char* buf, size_t size) {
    if (!pack) return -1;
    try {
        bool ok = true;
        const std::vector<DuckSourceRef> walk(pack->sources.begin(), pack->sources.end());
        for (const DuckSourceRef& s : walk)
            if (!duck_finalize_source(pack, s, false)) ok = false;
        DuckWorker& w = pack->worker;
        std::unique_lock<std::mutex> lock(w.mutex);
        w.wake.wait(lock, [&w] { return (w.dumps.empty() && !w.writing) || !w.thread.joinable(); });
        if (!w.error.empty()) {
            tell(pack, buf, size, w.error);
            return -1;
        }
        if (ok) return 1;
        tell(pack, buf, size, pack->dump_error);
    } catch (const std::exception& e) {
        tell(pack, buf, size, *e.what() ? e.what() : "texture dump finalization allocation failed");
    } catch (...) {
        tell(pack, buf, size, "texture dump finalization allocation failed");
    }
    return -1;
}

}  // extern "C"
