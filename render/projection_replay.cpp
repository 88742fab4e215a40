// Projection capture, matching and replay.
#include "render/projection_replay.h"

#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "render/motion_set.h"
#include "render/render_pass.h"
#include "runtime/psx_cpu_state.h"

// Records the GTE projection commands of a frame, pairs them with those of the capture before, and
// on replay puts in a matrix between the two. psx_projection_capture_begin() installs the hook to
// psx_projection_command(), and psx_projection_capture_end() removes it and does the pairing. A
// replay inside a render pass then looks each command up in the last capture. The hook and
// s_active serve one history at a time, while s_histories links them all so that a session reset
// reaches each one.
PsxProjectionHook g_psx_projection_command = nullptr;

namespace {

constexpr uint32_t kMaxCapacity = 262144;
constexpr double kMaxTurn = 1.2;

struct Projection {
    uint64_t key;
    uint32_t in[6];  // VXY0, VZ0, VXY1, VZ1, VXY2, VZ2 (VZ as 16 bits)
    uint32_t site;
    uint32_t command;
    MotionMatrix cur;
    MotionMatrix prev;
    uint8_t blendable;
};

}  // namespace

// `map` holds indices, and `used` runs parallel to the same vector: `previous` while pairing runs,
// `current` afterwards for replay. Both must be rebuilt before they serve the other vector.
struct ProjectionHistory {
    ProjectionHistory *next = nullptr;
    uint32_t capacity = 0;
    std::vector<Projection> current, previous;
    std::unordered_map<uint64_t, std::vector<uint32_t>> map;
    std::vector<uint8_t> used;
    ProjectionStats stats{};
    uint8_t capturing = 0, replaying = 0, previous_valid = 0;
    double t = 1.0;
};

namespace {

ProjectionHistory *s_histories = nullptr;
ProjectionHistory *s_active = nullptr;

bool is_projection(uint32_t command) {
    const uint32_t op = command & 0x3F;
    return op == 0x01 || op == 0x30;
}

void detach(ProjectionHistory *h) {
    // Only the active history takes the hook down; ending another one leaves the running capture
    // or replay in place.
    if (s_active == h) {
        s_active = nullptr;
        g_psx_projection_command = nullptr;
    }
}

void attach(ProjectionHistory *h) {
    s_active = h;
    g_psx_projection_command = psx_projection_command;
}

void clear_records(ProjectionHistory *h) {
    h->current.clear();
    h->previous.clear();
    h->map.clear();
    h->used.clear();
    h->stats = ProjectionStats{};
    // Without previous_valid the next capture has nothing to pair with, so blending resumes with
    // the second capture at the earliest.
    h->capturing = h->replaying = h->previous_valid = 0;
}

uint64_t key_of(const Projection &p) {
    uint64_t h = 0x14650FB0739D0383ull;
    const auto mix = [&](uint32_t v) { h = (h ^ v) * 0x100000001B3ull; };
    // The matrix stays out of the key because it is what changes between frames. Different inputs
    // could still share a key, so lookups also check same_inputs().
    mix(p.site);
    mix(p.command);
    const int n = (p.command & 0x3F) == 0x30 ? 6 : 2;
    for (int i = 0; i < n; ++i) mix(p.in[i]);
    return h;
}

MotionMatrix matrix_of(const CPUState *cpu) {
    MotionMatrix m{};
    const uint32_t *c = cpu->gte_ctrl;
    for (int i = 0; i < 4; ++i) {
        // Two elements share a control word, the first in the low half: 0xF0001000 gives 4096 and
        // -4096.
        m.r[i * 2] = static_cast<int16_t>(c[i] & 0xFFFF);
        m.r[i * 2 + 1] = static_cast<int16_t>(c[i] >> 16);
    }
    m.r[8] = static_cast<int16_t>(c[4] & 0xFFFF);
    for (int i = 0; i < 3; ++i) m.t[i] = static_cast<int32_t>(c[5 + i]);
    return m;
}

void write_matrix(CPUState *cpu, const MotionMatrix &m) {
    uint32_t *c = cpu->gte_ctrl;
    for (int i = 0; i < 4; ++i)
        c[i] = static_cast<uint16_t>(m.r[i * 2]) | static_cast<uint32_t>(static_cast<uint16_t>(m.r[i * 2 + 1])) << 16;
    c[4] = static_cast<uint32_t>(static_cast<int32_t>(m.r[8]));
    for (int i = 0; i < 3; ++i) c[5 + i] = static_cast<uint32_t>(m.t[i]);
}

bool same_matrix(const MotionMatrix &a, const MotionMatrix &b) {
    for (int i = 0; i < 9; ++i)
        if (a.r[i] != b.r[i]) return false;
    return a.t[0] == b.t[0] && a.t[1] == b.t[1] && a.t[2] == b.t[2];
}

bool same_inputs(const Projection &a, const Projection &b) {
    return a.site == b.site && a.command == b.command && std::memcmp(a.in, b.in, sizeof a.in) == 0;
}

Projection build(const CPUState *cpu, uint32_t command) {
    Projection p{};
    // Register 31 holds the return address, which tells calling places apart. The mask drops the
    // segment bits, so 0x80012340 and 0x00012340 give the same site.
    p.site = cpu->gpr[31] & 0x1FFFFFFFu;
    p.command = command & 0x1FFFFFFu;
    const bool rtpt = (command & 0x3F) == 0x30;
    for (int v = 0; v < (rtpt ? 3 : 1); ++v) {
        p.in[v * 2] = cpu->gte_data[v * 2];
        p.in[v * 2 + 1] = cpu->gte_data[v * 2 + 1] & 0xFFFFu;
    }
    p.cur = matrix_of(cpu);
    p.key = key_of(p);
    return p;
}

void index_vector(ProjectionHistory *h, const std::vector<Projection> &v) {
    h->map.clear();
    h->map.max_load_factor(1.0f);
    for (uint32_t i = 0; i < v.size(); ++i) h->map[v[i].key].push_back(i);
    h->used.assign(v.size(), 0);
}

double matrix_score(const MotionMatrix &a, const MotionMatrix &b) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double d = static_cast<double>(a.t[i]) - b.t[i];
        s += d * d;
    }
    for (int i = 0; i < 9; ++i) {
        // Scales rotation against translation: a full 4096 counts as 256 units. A translation off
        // by 3 and one element off by 16 score 9 + 1 = 10.
        const double d = (static_cast<double>(a.r[i]) - b.r[i]) / 16.0;
        s += d * d;
    }
    return s;
}

}  // namespace

ProjectionHistory *psx_projection_create(uint32_t capacity) {
    if (capacity < 1 || capacity > kMaxCapacity) return nullptr;
    auto *h = new (std::nothrow) ProjectionHistory;
    if (!h) return nullptr;
    try {
        h->current.reserve(capacity);
        h->previous.reserve(capacity);
    } catch (const std::bad_alloc &) {
        delete h;
        return nullptr;
    }
    h->capacity = capacity;
    h->next = s_histories;
    s_histories = h;
    return h;
}

void psx_projection_destroy(ProjectionHistory *h) {
    if (!h) return;
    // Takes the hook down first, or a later command could reach freed memory.
    psx_projection_invalidate(h);
    for (ProjectionHistory **p = &s_histories; *p; p = &(*p)->next) {
        if (*p == h) {
            *p = h->next;
            break;
        }
    }
    delete h;
}

void psx_projection_invalidate(ProjectionHistory *h) {
    if (!h) return;
    detach(h);
    clear_records(h);
}

void psx_projection_capture_begin(ProjectionHistory *h) {
    if (!h || g_psx_render_pass_active) return;
    std::swap(h->current, h->previous);
    h->current.clear();
    h->stats = ProjectionStats{};
    h->capturing = 1;
    h->replaying = 0;
    attach(h);
}

void psx_projection_capture_end(ProjectionHistory *h, int32_t frames, double max_move) {
    if (!h) return;
    h->capturing = 0;
    detach(h);
    ProjectionStats &st = h->stats;
    st.captured = static_cast<uint32_t>(h->current.size());
    h->map.clear();
    // An overflowed capture is not paired at all. Its records keep the blendable 0 from build(),
    // so replay leaves their matrices alone.
    if (!h->previous_valid || frames < 1 || frames > 8 || st.overflow) {
        st.unmatched = st.captured;
    } else {
        index_vector(h, h->previous);
        const double limit = frames * max_move;
        for (Projection &c : h->current) {
            const auto it = h->map.find(c.key);
            if (it == h->map.end()) {
                ++st.unmatched;
                continue;
            }
            int64_t best = -1;
            double best_score = 0.0;
            for (uint32_t idx : it->second) {
                const Projection &p = h->previous[idx];
                if (h->used[idx] || !same_inputs(p, c)) continue;
                // Equal inputs occur when one model is drawn twice. With old x at 100 and 200, a
                // new x of 205 scores 11025 and 25, and takes the second.
                const double s = matrix_score(p.cur, c.cur);
                if (best < 0 || s < best_score) {
                    best = idx;
                    best_score = s;
                }
            }
            if (best < 0) {
                ++st.unmatched;
                continue;
            }
            h->used[best] = 1;
            c.prev = h->previous[best].cur;
            bool jump = false;
            for (int i = 0; i < 3; ++i)
                jump = jump || std::abs(static_cast<double>(c.cur.t[i]) - c.prev.t[i]) > limit;
            MotionMatrix probe;
            // A trial blend at the midpoint, of which only the answer counts; replay later blends
            // with the same kMaxTurn.
            if (jump || !psx_motion_blend_matrix(&c.prev, &c.cur, 0.5, kMaxTurn, &probe)) {
                c.blendable = 0;
                ++st.rejected;
                continue;
            }
            c.blendable = 1;
            ++st.matched;
            if (!same_matrix(c.prev, c.cur)) ++st.moving;
        }
    }
    h->previous_valid = (st.overflow == 0 && st.captured != 0) ? 1 : 0;
    // From here `map` and a cleared `used` describe `current`, as replay needs.
    index_vector(h, h->current);
}

void psx_projection_replay_begin(ProjectionHistory *h, uint32_t phase) {
    if (!h || !g_psx_render_pass_active) return;
    // Cleared for each replay, so one capture can be replayed at several phases.
    h->used.assign(h->current.size(), 0);
    h->stats.replayed = 0;
    h->replaying = 1;
    h->capturing = 0;
    // 65536 is the whole way to the current matrix: 16384 gives t = 0.25, and larger phases are
    // held at 1.0.
    h->t = (phase < 65536u ? phase : 65536u) / 65536.0;
    attach(h);
}

void psx_projection_replay_end(ProjectionHistory *h) {
    if (!h) return;
    h->replaying = 0;
    detach(h);
}

void psx_projection_stats(const ProjectionHistory *h, ProjectionStats *out) {
    if (!out) return;
    *out = h ? h->stats : ProjectionStats{};
}

void psx_projection_reset_session() {
    for (ProjectionHistory *h = s_histories; h; h = h->next) {
        detach(h);
        clear_records(h);
    }
    s_active = nullptr;
    g_psx_projection_command = nullptr;
}

int psx_projection_command(CPUState *cpu, uint32_t command) {
    ProjectionHistory *h = s_active;
    if (!h || !cpu || !is_projection(command)) return 0;
    // A replay still open after its render pass ends itself here, so ordinary commands do not get
    // a blended matrix.
    if (h->replaying && !g_psx_render_pass_active) {
        h->replaying = 0;
        detach(h);
        return 0;
    }
    const Projection p = build(cpu, command);
    if (h->capturing) {
        if (g_psx_render_pass_active) return 0;
        if (h->current.size() >= h->capacity) ++h->stats.overflow;
        else h->current.push_back(p);
        return 0;
    }
    if (!h->replaying) return 0;
    const auto it = h->map.find(p.key);
    if (it == h->map.end()) return 0;
    for (uint32_t idx : it->second) {
        const Projection &c = h->current[idx];
        // The captured matrix must match as well as the inputs; a command that differs from the
        // capture keeps its own matrix.
        if (h->used[idx] || !same_inputs(c, p) || !same_matrix(c.cur, p.cur)) continue;
        // Marked before the test below, so a record that cannot be blended is still used up and
        // the next identical command moves on to the next record.
        h->used[idx] = 1;
        if (!c.blendable || same_matrix(c.prev, c.cur)) return 0;
        MotionMatrix out;
        psx_motion_blend_matrix(&c.prev, &c.cur, h->t, kMaxTurn, &out);
        // Overwrites the guest's control registers, and nothing here puts the old matrix back; the
        // 1 returned reports the change.
        write_matrix(cpu, out);
        ++h->stats.replayed;
        return 1;
    }
    return 0;
}
