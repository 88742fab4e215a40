/*
 * Checks frame generation against motions known in advance: finding the camera's movement between
 * two frames, placing vertices at a moment between them, blending flat elements, and planning how
 * many extra frames to make. For the fit, a previous and a current primitive list are built,
 * typically from the same points with the second set moved by a chosen rotation and shift. The fit
 * fills one state per vertex, which placement then reads, so the fit must run first. The cadence
 * tests pass time in as numbers, so no result depends on a real clock.
 */
#include "render/frame_gen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Vec3 {
    double x, y, z;
};

struct Quat {
    double w, x, y, z;
};

// The angle is in radians. Dividing the sine by the axis length normalises the axis, so callers
// can pass one of any length except zero, which would divide by zero.
Quat axis_angle(Vec3 axis, double angle) {
    const double n = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    const double s = std::sin(angle / 2) / n;
    return {std::cos(angle / 2), axis.x * s, axis.y * s, axis.z * s};
}

// Goes through q_to_m, which takes w first and whose nine values are read row by row. The flag
// test below uses the same matrix for its inlier check.
Vec3 rotate(const Quat &q, const Vec3 &v) {
    double m[9];
    const double qa[4] = {q.w, q.x, q.y, q.z};
    q_to_m(qa, m);
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}

// Projection distance in pixels: a point 100 units to the side at depth 1000 lands 200 * 100 /
// 1000 = 20 px from the centre.
constexpr float kH = 200.0f;

// A frame list built from camera-space points, three per triangle, all in
// one draw area.
struct ListBuilder {
    FgPrimList list{};
    ~ListBuilder() { fg_prims_free(&list); }

    // Projects the three camera-space points and appends them as one primitive. An id of 0 marks a
    // vertex without a source, and `attr` becomes the primitive's hash. The depths must not be
    // zero, as they are divided by. The assertion at the end leaves only this function when it
    // fails; the calling test goes on.
    void add_triangle(const uint32_t ids[3], const Vec3 pts[3], const int32_t area[4], uint32_t attr = 7) {
        FgRawPrim raw{};
        raw.rec = list.count;
        raw.hash = attr;
        std::memcpy(raw.area, area, sizeof raw.area);
        for (int k = 0; k < 3; ++k) {
            raw.id[k] = ids[k];
            raw.cam[k * 3] = static_cast<float>(pts[k].x);
            raw.cam[k * 3 + 1] = static_cast<float>(pts[k].y);
            raw.cam[k * 3 + 2] = static_cast<float>(pts[k].z);
            raw.h[k] = kH;
            // 160 and 120 put the optical axis in the middle of a 320 x 240 picture, whatever draw
            // area the triangle has.
            raw.sx[k] = static_cast<float>(kH * pts[k].x / pts[k].z + 160.0);
            raw.sy[k] = static_cast<float>(kH * pts[k].y / pts[k].z + 120.0);
        }
        FgPrim p;
        fg_prim_make(&raw, 0, 0, &p);
        ASSERT_EQ(fg_prims_add(&list, &p), 1);
    }
    // Points in order, three per triangle (the count must divide by 3).
    void add_points(const std::vector<uint32_t> &ids, const std::vector<Vec3> &pts, const int32_t area[4]) {
        for (size_t i = 0; i + 2 < pts.size(); i += 3) add_triangle(&ids[i], &pts[i], area);
    }
};

const int32_t kArea[4] = {0, 0, 319, 239};

// Whole-number coordinates are exact as floats, so storing the previous frame's points adds no
// rounding error. Depths of 800 to 1500 keep them well in front of the camera. The fixed seeds
// repeat a cloud on one standard library, but another may draw different points from the same
// seed.
std::vector<Vec3> cloud(std::mt19937 &rng, size_t n) {
    std::uniform_real_distribution<double> xy(-500.0, 500.0), z(800.0, 1500.0);
    std::vector<Vec3> pts(n);
    for (auto &p : pts) p = {std::round(xy(rng)), std::round(xy(rng)), std::round(z(rng))};
    return pts;
}

std::vector<uint32_t> ids_from(uint32_t first, size_t n) {
    std::vector<uint32_t> ids(n);
    for (size_t i = 0; i < n; ++i) ids[i] = first + static_cast<uint32_t>(i);
    return ids;
}

// Rotates first and then shifts, the same order that the fitted rotation and translation are
// compared in. Swapping the two would give a different translation for the same picture.
std::vector<Vec3> moved(const std::vector<Vec3> &pts, const Quat &q, Vec3 t) {
    std::vector<Vec3> out;
    for (const Vec3 &p : pts) {
        const Vec3 r = rotate(q, p);
        out.push_back({r.x + t.x, r.y + t.y, r.z + t.z});
    }
    return out;
}

// Largest difference in one component, not an angle. A quaternion and its negative are the same
// rotation, so the wanted one is flipped to a non-negative w before comparing; `got` is expected
// in that form already.
double quat_error(const double got[4], const Quat &want) {
    const double s = want.w < 0 ? -1.0 : 1.0;
    return std::max({std::fabs(got[0] - s * want.w), std::fabs(got[1] - s * want.x), std::fabs(got[2] - s * want.y),
                     std::fabs(got[3] - s * want.z)});
}

TEST(FrameGenFit, TwoViewsWithOutliers) {
    std::mt19937 rng(1234);
    ListBuilder prev, cur;
    // The draw area is what separates the two views: both clouds go into the same lists, and this
    // one differs from kArea only in its top edge.
    const int32_t area2[4] = {0, 120, 319, 239};
    const Quat q1 = axis_angle({0.3, 1.0, 0.1}, 0.3), q2 = axis_angle({1.0, -0.2, 0.4}, 0.12);
    const Vec3 t1{20, -10, 30}, t2{-40, 5, 60};
    std::vector<uint8_t> truth[2];
    const Quat qs[2] = {q1, q2};
    const Vec3 ts[2] = {t1, t2};
    for (int view = 0; view < 2; ++view) {
        const size_t n = 120;
        auto p = cloud(rng, n);
        auto c = moved(p, qs[view], ts[view]);
        // 30 % of the points move on their own, far beyond the inlier radius.
        std::uniform_real_distribution<double> off(60.0, 120.0);
        truth[view].assign(n, 1);
        // The first three of each ten points become outliers: 36 of 120, which leaves the 84
        // inliers expected below. At depth 1000 even the smallest shift of 60 units is 12 px along
        // an axis.
        for (size_t i = 0; i < n; i += 10)
            for (size_t j = i; j < i + 3; ++j) {
                c[j].x += off(rng);
                c[j].y -= off(rng);
                truth[view][j] = 0;
            }
        const auto ids = ids_from(1000 * (view + 1), n);
        prev.add_points(ids, p, view ? area2 : kArea);
        cur.add_points(ids, c, view ? area2 : kArea);
    }
    FgCamConfig cfg;
    fg_cam_defaults(&cfg);
    FgCamFit fit;
    // One state per vertex of the current list: 240 points make 80 triangles, so 240 states. The
    // fit writes through a bare pointer, so the size must be right before the call.
    std::vector<FgVertexState> states(static_cast<size_t>(cur.list.count) * 3);
    ASSERT_EQ(fg_cam_fit(&prev.list, &cur.list, &cfg, &fit, states.data()), 1) << (fit.message ? fit.message : "");
    ASSERT_EQ(fit.views, 2);
    for (int v = 0; v < 2; ++v) {
        EXPECT_EQ(fit.view[v].ok, 1);
        EXPECT_LT(quat_error(fit.view[v].rotation, qs[v]), 1e-5) << v;
        EXPECT_NEAR(fit.view[v].translation[0], ts[v].x, 0.05);
        EXPECT_NEAR(fit.view[v].translation[2], ts[v].z, 0.05);
        EXPECT_EQ(fit.view[v].pairs, 120u);
        EXPECT_EQ(fit.view[v].inliers, 84u);

        // The outliers are flagged exactly.
        FgViewPairs pairs;
        // The whole fit reports only counts, so the view is fitted again on its own to get the
        // flag of each pair. The view id tells fit_view which primitives to take and has to be set
        // first.
        FgViewFit vf{};
        vf.view_id = fit.view[v].view_id;
        ASSERT_EQ(fit_view(&prev.list, &cur.list, &cfg, &vf, &pairs), 1);
        for (uint32_t i = 0; i < pairs.pairs; ++i) {
            // Pairs need not come in the order the points were added, so the id leads back to the
            // point: in the second view, id 2013 is point 13.
            const uint32_t id = pairs.cur[i].id - 1000 * (v + 1);
            EXPECT_EQ(pairs.inlier[i], truth[v][id]) << "view " << v << " id " << id;
        }
        fg_view_pairs_free(&pairs);
    }
    // The four counters count vertices and must add up to all 240, so no vertex is left out or
    // counted twice.
    EXPECT_EQ(fit.place_camera + fit.place_object + fit.place_neighbour + fit.place_unchanged, 240 * 3 / 3);
}

// The fit counts inliers its own way: its flags must be those of the inlier
// test for the final model, also for residuals right at the radius, a pair
// count that is not a multiple of four, and ids drawn twice at two places.
TEST(FrameGenFit, FlagsAreThoseOfTheInlierTest) {
    std::mt19937 rng(99);
    const size_t n = 201;
    auto p = cloud(rng, n);
    const Quat q = axis_angle({0.2, 1.0, -0.3}, 0.03);
    auto c = moved(p, q, {6, -3, 25});
    auto ids = ids_from(1, n);
    // Five ids are shared this way, at i = 0, 40, 80, 120 and 160. The camera turns by only 0.03
    // rad, about 45 units at depth 1500, so with copies 300 units apart each still lies nearest to
    // its own earlier place.
    for (size_t i = 0; i + 1 < n; i += 40) {
        ids[i + 1] = ids[i];  // the same vertex id at two places far apart
        p[i + 1] = {p[i].x + 300, p[i].y, p[i].z};
        c[i + 1] = moved({p[i + 1]}, q, {6, -3, 25})[0];
    }
    std::uniform_real_distribution<double> scale(0.95, 1.05), angle(0.0, 6.283);
    for (size_t i = 2; i < n; i += 3) {
        // One pixel at depth z is z / kH units: 5 units at depth 1000. The scale puts each
        // displaced point between 0.95 and 1.05 px from its true place, in a random direction, so
        // that rounding differences near the limit would show.
        const double r = std::max(std::fabs(c[i].z), 1.0) / kH * scale(rng), a = angle(rng);
        c[i].x += r * std::cos(a);
        c[i].y += r * std::sin(a);
    }
    ListBuilder prev, cur;
    prev.add_points(ids, p, kArea);
    cur.add_points(ids, c, kArea);
    FgCamConfig cfg;
    fg_cam_defaults(&cfg);
    // With no minimum share of inliers, the displaced third cannot get the fit refused; here only
    // the flags matter.
    cfg.min_inlier_ratio = 0.0f;
    FgCamFit fit;
    std::vector<FgVertexState> states(static_cast<size_t>(cur.list.count) * 3);
    ASSERT_EQ(fg_cam_fit(&prev.list, &cur.list, &cfg, &fit, states.data()), 1) << (fit.message ? fit.message : "");
    for (const FgVertexState &st : states) EXPECT_EQ(st.matched, 1);

    FgViewPairs pairs;
    FgViewFit vf{};
    vf.view_id = fit.view[0].view_id;
    ASSERT_EQ(fit_view(&prev.list, &cur.list, &cfg, &vf, &pairs), 1);
    ASSERT_EQ(pairs.pairs, n);
    double R[9];
    q_to_m(vf.rotation, R);
    uint32_t in = 0;
    for (uint32_t i = 0; i < pairs.pairs; ++i) {
        // Recomputes the flag from the final rotation and translation, with the current vertex's
        // own projection distance, so a flag left over from an earlier candidate model would be
        // caught.
        const int want = is_inlier(R, vf.translation, &pairs.prev[i], &pairs.cur[i], pairs.cur[i].h, &cfg);
        EXPECT_EQ(pairs.inlier[i], want) << i;
        in += static_cast<uint32_t>(want);
    }
    EXPECT_EQ(vf.inliers, in);
    // Only 134 of the 201 points were left in place, so more inliers than that means at least one
    // displaced point was kept, and fewer than 201 means at least one was dropped.
    EXPECT_GT(in, n * 2 / 3);  // the displaced third straddles the radius
    EXPECT_LT(in, n);
    fg_view_pairs_free(&pairs);
}

// 24 pairs moved by a pure translation, plus extra cases built on them.
struct Small {
    ListBuilder prev, cur;
    FgCamFit fit{};
    std::vector<FgVertexState> states;
    int run(const FgCamConfig *cfg = nullptr) {
        // Sized again on each run, because a case may add triangles after fill(), and cleared so
        // that a refused fit cannot show states from an earlier run.
        states.assign(static_cast<size_t>(cur.list.count) * 3, FgVertexState{});
        FgCamConfig c;
        fg_cam_defaults(&c);
        return fg_cam_fit(&prev.list, &cur.list, cfg ? cfg : &c, &fit, states.data());
    }
    std::string why() const { return fit.message ? fit.message : ""; }
};

// Both frames get the same ids from 1 up, so each point can pair with itself. `n` should be a
// multiple of 3, since add_points drops what does not fill a triangle.
void fill(Small &s, size_t n, const Quat &q, Vec3 t, uint32_t seed = 7) {
    std::mt19937 rng(seed);
    auto p = cloud(rng, n);
    s.prev.add_points(ids_from(1, n), p, kArea);
    s.cur.add_points(ids_from(1, n), moved(p, q, t), kArea);
}

TEST(FrameGenFit, FailureMessages) {
    const Quat none{1, 0, 0, 0};
    {
        Small s;
        // 24 pairs are enough and the 23 of the next case are not, so the two together pin the
        // minimum.
        fill(s, 24, none, {10, 0, 20});
        EXPECT_EQ(s.run(), 1) << s.why();
        EXPECT_EQ(s.fit.view[0].inliers, 24u);
        EXPECT_EQ(s.fit.place_camera, 24);
    }
    {
        Small s;
        fill(s, 21, none, {10, 0, 20});
        // 23 pairs: seven triangles plus two sourced vertices of an eighth.
        const uint32_t ids[3] = {500, 501, 0};
        const Vec3 pts[3] = {{0, 0, 1000}, {50, 0, 1000}, {0, 50, 1000}};
        const Vec3 cpts[3] = {{10, 0, 1020}, {60, 0, 1020}, {10, 50, 1020}};
        s.prev.add_triangle(ids, pts, kArea);
        s.cur.add_triangle(ids, cpts, kArea);
        EXPECT_EQ(s.run(), 0);
        EXPECT_EQ(s.why(), "few pairs");
        EXPECT_EQ(s.fit.view[0].pairs, 23u);
    }
    // The limit lies between these two turns, 0.36 rad (20.6 degrees) and 0.34 rad (19.5 degrees).
    // There is no shift, so only the angle can decide.
    for (const auto &[angle, want] : {std::pair{0.36, "camera turned too far"}, std::pair{0.34, ""}}) {
        Small s;
        fill(s, 60, axis_angle({0, 1, 0}, angle), {0, 0, 0});
        EXPECT_EQ(s.run(), want[0] ? 0 : 1) << angle;
        EXPECT_EQ(s.why(), want) << angle;
    }
    {
        // All points at one depth: the median is that depth; a move of more
        // than half of it is refused.
        Small s;
        std::vector<Vec3> p;
        for (int i = 0; i < 30; ++i) p.push_back({i * 10.0 - 150, (i % 5) * 20.0, 1000});
        s.prev.add_points(ids_from(1, 30), p, kArea);
        // Half of the depth of 1000 is 500, so a shift of 501 is just over the limit.
        s.cur.add_points(ids_from(1, 30), moved(p, none, {501, 0, 0}), kArea);
        EXPECT_EQ(s.run(), 0);
        EXPECT_EQ(s.why(), "camera moved too far");
    }
    {
        Small s;
        const uint32_t ids[3] = {0, 0, 0};
        const Vec3 pts[3] = {{0, 0, 1000}, {50, 0, 1000}, {0, 50, 1000}};
        s.prev.add_triangle(ids, pts, kArea);
        s.cur.add_triangle(ids, pts, kArea);
        EXPECT_EQ(s.run(), 0);
        EXPECT_EQ(s.why(), "no projections");
    }
    {
        Small s;
        const uint32_t ids[3] = {1, 2, 3};
        const Vec3 pts[3] = {{0, 0, 1000}, {50, 0, 1000}, {0, 50, 1000}};
        // Five different draw areas make five views. The previous list stays empty, yet the answer
        // is about the number of views and not about missing pairs.
        for (int v = 0; v < 5; ++v) {
            const int32_t area[4] = {v * 10, 0, v * 10 + 100, 100};
            s.cur.add_triangle(ids, pts, area);
        }
        EXPECT_EQ(s.run(), 0);
        EXPECT_EQ(s.why(), "too many views");
    }
}

TEST(FrameGenFit, PairingNeedsAClearNearest) {
    // The second candidate must be at least twice as far away as the nearest. At 1.9 the match is
    // ambiguous and the pair is dropped, leaving the 24 from fill(); at 2.0 it counts as the 25th.
    for (const auto &[second, pairs] : {std::pair{1.9, 24u}, std::pair{2.0, 25u}}) {
        Small s;
        fill(s, 24, Quat{1, 0, 0, 0}, {0, 0, 0});
        // Two previous candidates with one id at distances 1 and `second`.
        const uint32_t pid[3] = {900, 900, 0}, cid[3] = {900, 0, 0};
        const Vec3 pp[3] = {{1, 0, 1000}, {0, second, 1000}, {5, 5, 1000}};
        const Vec3 cp[3] = {{0, 0, 1000}, {7, 7, 1000}, {9, 9, 1000}};
        s.prev.add_triangle(pid, pp, kArea);
        s.cur.add_triangle(cid, cp, kArea);
        // The result is not checked, because only the number of pairs matters here.
        s.run();
        EXPECT_EQ(s.fit.view[0].pairs, pairs) << second;
    }
}

TEST(FrameGenFit, SmallViewMayFailAlone) {
    // A view of 24+ primitives that fails fails the fit; a small one does not.
    for (const auto &[small_tris, ok] : {std::pair{4, 1}, std::pair{24, 0}}) {
        Small s;
        fill(s, 60, Quat{1, 0, 0, 0}, {5, 5, 5});
        const int32_t area2[4] = {0, 0, 100, 100};
        std::mt19937 rng(99);
        auto p = cloud(rng, small_tris * 3);
        auto c = p;
        std::uniform_real_distribution<double> jump(-300.0, 300.0);
        for (auto &v : c) v = {v.x + jump(rng), v.y + jump(rng), v.z + jump(rng)};  // no consistent camera
        s.prev.add_points(ids_from(5000, p.size()), p, area2);
        s.cur.add_points(ids_from(5000, c.size()), c, area2);
        EXPECT_EQ(s.run(), ok) << small_tris;
        if (ok) {
            // The small view comes second, as its area was added after that of fill(). The 60
            // points of fill() make triangles 0 to 19, so the failed view's vertices start at
            // triangle 20.
            EXPECT_EQ(s.fit.view[1].ok, 0);
            // The failed view's vertices stay unchanged.
            for (int i = 20; i < s.cur.list.count; ++i) EXPECT_EQ(s.states[i * 3].state, 0);
        }
    }
}

TEST(FrameGenPlace, HalfWayCameraMatchesTheProjection) {
    // A cube of sourced vertices (5 x 5 per face) seen from two cameras.
    std::vector<Vec3> a;
    std::vector<uint32_t> ids;
    uint32_t id = 1;
    for (int face = 0; face < 6; ++face)
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) {
                // face / 2 picks the axis that stays fixed and face % 2 its side: face 3 gives {u,
                // 100, v}. Points on shared edges appear once per face with ids of their own, so
                // no id stands for two vertices.
                const double u = -100 + 50 * i, v = -100 + 50 * j, w = (face % 2) ? 100 : -100;
                Vec3 p = face / 2 == 0 ? Vec3{w, u, v} : face / 2 == 1 ? Vec3{u, w, v} : Vec3{u, v, w};
                p.z += 1200;
                a.push_back(p);
                ids.push_back(id++);
            }
    // The 150 points already divide by 3. The trim matters if the grid changes: the loops below
    // read `a` by vertex number, which needs as many points as list vertices.
    a.resize(a.size() / 3 * 3);
    ids.resize(a.size());
    const Quat q = axis_angle({0.2, 1, 0}, 0.2);
    const Vec3 t{40, -20, 60};
    const auto b = moved(a, q, t);
    ListBuilder la, lb;
    la.add_points(ids, a, kArea);
    lb.add_points(ids, b, kArea);
    FgCamConfig cfg;
    fg_cam_defaults(&cfg);
    FgCamFit fit;
    std::vector<FgVertexState> st(static_cast<size_t>(lb.list.count) * 3);
    ASSERT_EQ(fg_cam_fit(&la.list, &lb.list, &cfg, &fit, st.data()), 1) << (fit.message ? fit.message : "");

    const size_t nv = st.size();
    std::vector<float> xs(nv), ys(nv);
    // x = 0 is the previous camera, where the expected positions are the projections of `a`
    // itself. At 0.5 the camera has made half of the turn about the same axis and half of the
    // shift.
    for (double x : {0.0, 0.5}) {
        fg_cam_place(&lb.list, &fit, st.data(), x, xs.data(), ys.data(), nullptr);
        EXPECT_EQ(fit.near_clamped, 0);
        const Quat half = axis_angle({0.2, 1, 0}, 0.2 * x);
        for (size_t v = 0; v < nv; ++v) {
            const Vec3 r = rotate(half, a[v]);
            const Vec3 pv{r.x + x * t.x, r.y + x * t.y, r.z + x * t.z};
            EXPECT_NEAR(xs[v], kH * pv.x / pv.z + 160.0, 0.01) << x << " " << v;
            EXPECT_NEAR(ys[v], kH * pv.y / pv.z + 120.0, 0.01) << x << " " << v;
        }
    }
    // At x = 1 nothing moves.
    fg_cam_place(&lb.list, &fit, st.data(), 1.0, xs.data(), ys.data(), nullptr);
    // Compared exactly, without a tolerance: at the current frame the drawn positions must come
    // back as they are, not projected again with rounding.
    for (size_t v = 0; v < nv; ++v) EXPECT_EQ(xs[v], lb.list.prims[v / 3].sx[v % 3]);
}

TEST(FrameGenPlace, SourcelessVerticesFollowTheirNeighbours) {
    Small s;
    fill(s, 60, Quat{1, 0, 0, 0}, {30, 0, 0});
    // A triangle with two sourced vertices and one without: it moves with the mean.
    const uint32_t ids[3] = {700, 701, 0};
    // Away from the cloud on screen, so that no other edge passes near it.
    const Vec3 p[3] = {{5000, 0, 1000}, {5100, 0, 1000}, {5050, 80, 1000}};
    // The third corner moved by 30 units as well, but with id 0 it cannot be paired, so its motion
    // has to come from the other two.
    const Vec3 c[3] = {{5030, 0, 1000}, {5130, 0, 1000}, {5080, 80, 1000}};
    s.prev.add_triangle(ids, p, kArea);
    s.cur.add_triangle(ids, c, kArea);
    ASSERT_EQ(s.run(), 1);
    const int last = s.cur.list.count - 1;
    EXPECT_EQ(s.states[last * 3 + 2].state, 3);
    std::vector<float> xs(s.states.size()), ys(s.states.size());
    float margins[16];
    fg_cam_place(&s.cur.list, &s.fit, s.states.data(), 0.5, xs.data(), ys.data(), margins);
    // The sourced vertices move by half of 30 units at depth 1000 (3 px).
    EXPECT_NEAR(xs[last * 3] - s.cur.list.prims[last].sx[0], -3.0, 1e-3);
    // Both neighbours move by -3 px, so their mean is -3 px too.
    EXPECT_NEAR(xs[last * 3 + 2] - s.cur.list.prims[last].sx[2], -3.0, 1e-3);
    EXPECT_EQ(s.fit.guessed, 0);
}

TEST(FrameGenHud, FlatElementsThatMovedALittle) {
    ListBuilder a, b;
    const uint32_t none[3] = {0, 0, 0};
    // Each triangle is 20 px wide and high on screen: 200 * 100 / 1000. The two elements have the
    // same shape and differ in their hash.
    const Vec3 p[3] = {{0, 0, 1000}, {100, 0, 1000}, {0, 100, 1000}};
    a.add_triangle(none, p, kArea, 1);
    b.add_triangle(none, p, kArea, 1);
    a.add_triangle(none, p, kArea, 2);  // a large element
    b.add_triangle(none, p, kArea, 2);
    // Only one screen corner moves, by 2 px, which lies within the tolerance of 4 px and beyond
    // the one of 1 px used below.
    b.list.prims[0].sx[0] += 2.0f;  // moved a little
    b.list.prims[1].sx[0] += 2.0f;
    std::vector<float> xs(6), ys(6);
    // The output starts at the previous positions, so the blend at 0.5 must take the first corner
    // from 160 to 161, half way to 162. The later call at 1.0 then has to leave 161 alone.
    for (int i = 0; i < 6; ++i) xs[i] = a.list.prims[i / 3].sx[i % 3], ys[i] = a.list.prims[i / 3].sy[i % 3];
    fg_hud_lerp(&a.list, &b.list, 0.5, xs.data(), ys.data(), 4.0f);
    EXPECT_FLOAT_EQ(xs[0], a.list.prims[0].sx[0] + 1.0f);
    fg_hud_lerp(&a.list, &b.list, 1.0, xs.data(), ys.data(), 4.0f);  // x = 1 does nothing
    EXPECT_FLOAT_EQ(xs[0], a.list.prims[0].sx[0] + 1.0f);
    uint8_t flags[2];
    fg_hud_match(&a.list, &b.list, 4.0f, flags);
    EXPECT_EQ(flags[0], 1);  // 20 x 20 px
    EXPECT_EQ(flags[1], 1);
    fg_hud_match(&a.list, &b.list, 1.0f, flags);  // beyond the tolerance
    EXPECT_EQ(flags[0], 0);
    fg_hud_match(&a.list, nullptr, 4.0f, flags);
    EXPECT_EQ(flags[0], 0);
}

TEST(FrameGenCadence, SlotsPlanAndSteps) {
    struct Row { double a, b; int32_t slots; };
    // Slots are the source interval times the display rate, rounded up: 144 / 60 = 2.4 gives 3. A
    // hair over a whole number does not count, so 60 / 59.94 = 1.001 stays 1. The result stops at
    // 64, and a zero interval or rate gives 0.
    const Row rows[] = {{1 / 60.0, 60, 1}, {1 / 60.0, 120, 2}, {1 / 60.0, 144, 3}, {1 / 59.94, 60, 1},
                        {1.0, 64, 64},     {1.0, 1000, 64},    {0.0, 60, 0},      {1 / 60.0, 0, 0}};
    for (const Row &r : rows) EXPECT_EQ(fg_slots(r.a, r.b), r.slots) << r.a << " " << r.b;
    // Three slots in 1/60 s make 180 Hz. Without an interval the display rate comes back
    // unchanged.
    EXPECT_DOUBLE_EQ(fg_plan_hz(1 / 60.0, 144), 180.0);
    EXPECT_DOUBLE_EQ(fg_plan_hz(0, 144), 144);

    const double a = 1 / 60.0;
    EXPECT_EQ(fg_plan(a, 60, 0.001, 0.001, 0.85, 15), 0);  // equal rates
    // At 60 Hz, 85 % of the interval is 14.17 ms and a third of that 4.72 ms. One extra frame is
    // planned while the first cost stays below the remaining 9.44 ms; a microsecond either way
    // flips the answer.
    const double third = a * 0.85 / 3;
    EXPECT_EQ(fg_plan(a, 144, a * 0.85 - third - 1e-6, 0.0, 0.85, 15), 1);
    EXPECT_EQ(fg_plan(a, 144, a * 0.85 - third + 1e-6, 0.0, 0.85, 15), 0);
    // 14.17 ms less a cost of 4 ms leaves 10.17 ms. Five frames of 2 ms would fit, but four slots
    // hold only three beside the real frame. Of 6 ms frames, just one fits.
    EXPECT_EQ(fg_plan(a, 240, 0.004, 0.002, 0.85, 15), 3);  // g - 1 = 3
    EXPECT_EQ(fg_plan(a, 240, 0.004, 0.002, 0.85, 2), 2);  // the ceiling
    EXPECT_EQ(fg_plan(a, 240, 0.004, 0.006, 0.85, 15), 1);  // the budget
    EXPECT_EQ(fg_plan(a, 240, 0.02, 0.001, 0.85, 15), 0);   // no room

    // A known display rate sets the step. Without one, the interval is split evenly among the
    // extra frames and the real one: two extra frames give thirds.
    EXPECT_DOUBLE_EQ(fg_step_s(a, 144, 2), 1 / 144.0);
    EXPECT_DOUBLE_EQ(fg_step_s(a, 0, 2), a / 3);
    EXPECT_DOUBLE_EQ(fg_step_s(a, 0, 0), a);

    // The arguments are the last due time, now and the step. A due time of 0 starts afresh from
    // now. 960 is 40 late, less than half a step, so the next is 960 + 100; 900 is a whole step
    // late, so counting restarts from 1000.
    EXPECT_EQ(fg_next_due(0, 1000, 100), 1100u);
    EXPECT_EQ(fg_next_due(2000, 1000, 100), 1100u);  // in the future: re-anchored
    EXPECT_EQ(fg_next_due(960, 1000, 100), 1060u);   // keeps its phase
    EXPECT_EQ(fg_next_due(900, 1000, 100), 1100u);   // slipped by half a step

    EXPECT_EQ(fg_clock_phase(0.004, 0.004, 0.0), 0.0);
    // The first two values add up to 8 of 16 ms, which gives 0.5. When they fill all 16 ms, as in
    // the next line, the phase is 0, and so it is for a zero interval.
    EXPECT_DOUBLE_EQ(fg_clock_phase(0.004, 0.004, 0.016), 0.5);
    EXPECT_EQ(fg_clock_phase(0.012, 0.004, 0.016), 0.0);
}

TEST(FrameGenCadence, BreakerCeilingPace) {
    FgBreaker b;
    fg_breaker_init(&b, 0.5, 8, 2);
    // Returns 1 while nothing is blocked and 0 during a block.
    EXPECT_EQ(fg_breaker_open(&b, 0.0), 1);
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 0.0, "guest late"), 0.5);
    EXPECT_EQ(fg_breaker_open(&b, 0.4), 0);
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 0.2, "queue backed up"), 0.5);  // during a block: only counted
    EXPECT_EQ(b.trips, 2);
    EXPECT_DOUBLE_EQ(b.until, 0.5);
    double now = 0.5;
    for (double want : {1.0, 2.0, 4.0, 8.0, 8.0}) {
        // Each trip comes 1.5 s after the last block ended, inside the 2 s given at the start, so
        // the block doubles up to the limit of 8 s. After 2.5 s of quiet it is back at 0.5 s.
        now = b.until + 1.5;
        EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, now, "guest late"), want);
    }
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, b.until + 2.5, "guest late"), 0.5);

    FgCeiling c;
    fg_ceiling_init(&c, 15, 2);
    // A trip at 5 lowers the ceiling to 4, and it regains one every 2 s: 5 at 12.0, and by 32.0
    // eleven more than 4, which is 15. A trip at 1 does not take it below 1.
    fg_ceiling_trip(&c, 5, 10.0);
    EXPECT_EQ(fg_ceiling_get(&c, 10.5), 4);
    EXPECT_EQ(fg_ceiling_get(&c, 12.0), 5);
    EXPECT_EQ(fg_ceiling_get(&c, 32.0), 15);
    fg_ceiling_trip(&c, 1, 40.0);
    EXPECT_EQ(fg_ceiling_get(&c, 40.0), 1);

    FgPace p{};
    EXPECT_EQ(fg_pace_note(&p, 0.0, 1 / 60.0, 2 / 60.0), 0);
    EXPECT_EQ(fg_pace_note(&p, 1 / 60.0, 1 / 60.0, 2 / 60.0), 0);
    // The frame comes 40 ms after its due time of 2/60 s, more than the allowed 33.3 ms, so it
    // counts as late. The next due time is then set from this arrival, so one stall is not
    // reported again for the frames after it.
    EXPECT_EQ(fg_pace_note(&p, 2 / 60.0 + 0.04, 1 / 60.0, 2 / 60.0), 1);
    EXPECT_DOUBLE_EQ(p.next, 2 / 60.0 + 0.04 + 1 / 60.0);
}

TEST(FrameGenCadence, CostModelProbes) {
    FgCostModel c;
    fg_cost_init(&c, 2, 16);
    // The next three samples are thrown away, so the estimate stays 0, meaning unknown, until the
    // fourth arrives.
    fg_cost_cold(&c, 3);
    for (int i = 0; i < 3; ++i) fg_cost_add(&c, 0.010, 0.005);
    EXPECT_EQ(c.cold_skipped, 3);
    EXPECT_EQ(fg_cost_estimate(&c, 0.0, 0.005), 0.0);
    fg_cost_add(&c, 0.010, 0.005);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 0.0, 0.005), 0.010);  // over budget from now
    double now = 0.0;
    // Failed probes double the wait: 2 -> 4 -> 8 -> 16 -> 16.
    for (double next : {4.0, 8.0, 16.0, 16.0}) {
        const double wait = c.interval;
        EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, now + wait - 0.01, 0.005), 0.010);
        now += wait;
        // An estimate of 0 lets one frame through although the known cost is over budget; the
        // sample that follows decides whether the wait doubles or starts over.
        EXPECT_EQ(fg_cost_estimate(&c, now, 0.005), 0.0);  // a probe
        fg_cost_add(&c, 0.010, 0.005);
        EXPECT_DOUBLE_EQ(c.interval, next);
    }
    EXPECT_EQ(c.probes, 4);
    // A probe that fits the budget resets the wait.
    now += c.interval;
    EXPECT_EQ(fg_cost_estimate(&c, now, 0.005), 0.0);
    fg_cost_add(&c, 0.004, 0.005);
    EXPECT_DOUBLE_EQ(c.interval, 2.0);
    EXPECT_DOUBLE_EQ(c.over_since, -1.0);
    // Spikes are clamped to four times the average when asked.
    c.spike_clamp = 1;
    fg_cost_add(&c, 1.0, 0.0);
    // The sample of 1.0 is cut to 4 * 0.004 = 0.016 before it gets its weight of 0.2. The sum also
    // shows that the successful probe replaced the old average of 0.010 instead of being blended
    // into it.
    EXPECT_DOUBLE_EQ(c.ema, 0.8 * 0.004 + 0.2 * 0.016);
}

}  // namespace
