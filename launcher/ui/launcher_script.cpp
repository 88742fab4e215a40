// Launcher automation (LNG_SCRIPT) and the per-frame widget record.
#include "launcher/ui/launcher_script.h"

#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/png_writer.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_platform.h"

namespace {

// Runs a scripted user against the launcher: commands from an environment variable become SDL
// events, pointer positions and files, with a per-frame list of drawn widgets used to find
// targets. While a frame is drawn the widget code appends to that list; the script step then reads
// it and queues input for the frames that follow. Pointer moves wait in a queue that the input
// hook empties one entry per frame, and the script does not go on until it is empty. The state
// sits in file-level variables without locks, so the calls belong on one thread, in frame order.
std::vector<LauncherWidget> s_current, s_last;

// One frame of pointer input, in the coordinates of the widget rectangles. Buttons count as in
// ImGui, 0 for left and 1 for right.
struct PointerStep {
    float x, y;
    int button;  // -1 none
    bool down;
    float wheel = 0.0f;  // wheel notches given on this step's frame
};

// Holds the parsed commands, with `next` just past the last one started, and four separate reasons
// to wait: a key to release, queued pointer steps, frames to count and an awaited widget. A
// command that sets one of them ends the work of that frame in advance(), so a new kind of wait
// has to be tested there too.
struct Script {
    bool present = false;
    std::vector<std::string> commands;
    size_t next = 0;
    int wait_frames = 0;
    std::vector<PointerStep> pointer;  // one entry per frame
    bool key_up_pending = false;
    SDL_Scancode key_up = SDL_SCANCODE_UNKNOWN;
    bool pointer_held = false;
    // The last step taken from the queue. It is applied again on the following frames, so the
    // pointer stays where the script left it and a button stays down between steps.
    PointerStep hold{};
    std::string await_id, await_label;
    bool await_any_label = false;
    bool awaiting = false;
    uint64_t await_until_ms = 0;
};
// An await gives up after this much real time: xdotool and a loaded machine
// can take seconds, while frames under Xvfb may come every few milliseconds.
constexpr uint64_t kAwaitMs = 60000;
Script s_script;

std::string trim(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\n' || s[a] == '\r'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\n' || s[b - 1] == '\r'))
        --b;
    return s.substr(a, b - a);
}

void json_text(std::string &out, const std::string &s)
{
    out += '"';
    // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative and
    // would pass the < 0x20 test below.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    out += '"';
}

// The script runs after a frame was drawn: the record of that frame.
const LauncherWidget *find_widget(const std::string &name)
{
    // Ids are searched through the whole record before labels, so a label that equals another
    // widget's id cannot hide that id. Among duplicates the one drawn first wins. The result
    // points into s_current and holds only until the next record or frame start.
    for (const LauncherWidget &w : s_current)
        if (w.id == name)
            return &w;
    for (const LauncherWidget &w : s_current)
        if (w.label == name)
            return &w;
    return nullptr;
}

bool write_file(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write; it also reports
    // buffered data that could not be written.
    return std::fclose(f) == 0 && ok;
}

bool write_shot(const LauncherPlatform *p, const std::string &path)
{
    const int w = p->pixel_width, h = p->pixel_height;
    if (w <= 0 || h <= 0)
        return false;
    // The pixels are read before the file is opened, so a failed read leaves an existing file as
    // it was. 1280 by 720 needs 2,764,800 bytes, and the cast makes that product size_t instead of
    // int.
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    if (!launcher_gl_read_rgb(w, h, rgb.data()))
        return false;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = png_write_channels(f, rgb.data(), (uint32_t)w, (uint32_t)h, 3) != 0;
    return std::fclose(f) == 0 && ok;
}

void push_key(SDL_Scancode sc, bool down)
{
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = (Uint16)SDL_GetModState();
    SDL_PushEvent(&e);
}

// Runs one command; false when it must wait for later frames.
void run_command(LauncherPlatform *p, LauncherModel *m, const std::string &cmd)
{
    const size_t sp = cmd.find(' ');
    const std::string verb = cmd.substr(0, sp);
    const std::string arg = sp == std::string::npos ? std::string() : trim(cmd.substr(sp + 1));
    if (verb == "wait") {
        const int n = arg.empty() ? 1 : std::atoi(arg.c_str());
        // After "wait 3" the next three steps only count down, and the following command runs on
        // the fourth. Zero, a negative number or text that is not a number sets no wait.
        s_script.wait_frames = n > 0 ? n : 0;
    } else if (verb == "click" || verb == "rclick") {
        const LauncherWidget *w = find_widget(arg);
        if (!w) {
            std::fprintf(stderr, "[dbg] %s: no widget \"%s\"\n", verb.c_str(), arg.c_str());
            return;
        }
        const float x = (w->x0 + w->x1) * 0.5f, y = (w->y0 + w->y1) * 0.5f;
        const int button = verb == "click" ? 0 : 1;
        // The pointer arrives one frame before the press, so that ImGui already sees the widget
        // hovered. Press and release fall on separate frames and are seen as two changes.
        s_script.pointer.push_back({x, y, -1, false});
        s_script.pointer.push_back({x, y, button, true});
        s_script.pointer.push_back({x, y, button, false});
    } else if (verb == "hover") {
        const LauncherWidget *w = find_widget(arg);
        if (!w) {
            std::fprintf(stderr, "[dbg] hover: no widget \"%s\"\n", arg.c_str());
            return;
        }
        s_script.pointer.push_back({(w->x0 + w->x1) * 0.5f, (w->y0 + w->y1) * 0.5f, -1, false});
    } else if (verb == "wheel") {
        const size_t split = arg.find(' ');
        const LauncherWidget *w = find_widget(arg.substr(0, split));
        if (!w || split == std::string::npos) {
            std::fprintf(stderr, "[dbg] wheel: no widget in \"%s\"\n", arg.c_str());
            return;
        }
        const float x = (w->x0 + w->x1) * 0.5f, y = (w->y0 + w->y1) * 0.5f;
        s_script.pointer.push_back({x, y, -1, false});
        s_script.pointer.push_back({x, y, -1, false, (float)std::atof(arg.c_str() + split + 1)});
        s_script.pointer.push_back({x, y, -1, false});
    } else if (verb == "await") {
        // "await ID" or "await ID LABEL": later frames until the widget is
        // drawn (with that label); gives up after kAwaitMs of real time.
        const size_t gap = arg.find(' ');
        s_script.await_id = arg.substr(0, gap);
        s_script.await_label = gap == std::string::npos ? std::string() : trim(arg.substr(gap + 1));
        s_script.await_any_label = gap == std::string::npos;
        s_script.awaiting = true;
        s_script.await_until_ms = SDL_GetTicks64() + kAwaitMs;
    } else if (verb == "drag") {
        // "drag FROM TO": press on FROM, move past the drag threshold and on
        // to TO in steps, hold there, release.
        const size_t split = arg.find(' ');
        const LauncherWidget *a = find_widget(arg.substr(0, split));
        const LauncherWidget *b = split == std::string::npos ? nullptr : find_widget(trim(arg.substr(split + 1)));
        if (!a || !b) {
            std::fprintf(stderr, "[dbg] drag: no widget in \"%s\"\n", arg.c_str());
            return;
        }
        const float ax = (a->x0 + a->x1) * 0.5f, ay = (a->y0 + a->y1) * 0.5f;
        const float bx = (b->x0 + b->x1) * 0.5f, by = (b->y0 + b->y1) * 0.5f;
        // Ten frames in all. With ax = 100 and bx = 212 the press is at 100, the first move goes
        // to 112 and the four steps to 137, 162, 187 and 212. The pointer then rests two more
        // frames on the target before the release.
        s_script.pointer.push_back({ax, ay, -1, false});
        s_script.pointer.push_back({ax, ay, 0, true});
        s_script.pointer.push_back({ax + 12.0f, ay, 0, true});
        for (int i = 1; i <= 4; ++i)
            s_script.pointer.push_back({ax + 12.0f + (bx - ax - 12.0f) * i / 4.0f, ay + (by - ay) * i / 4.0f, 0, true});
        s_script.pointer.push_back({bx, by, 0, true});
        s_script.pointer.push_back({bx, by, 0, true});
        s_script.pointer.push_back({bx, by, 0, false});
    } else if (verb == "key") {
        const SDL_Scancode sc = SDL_GetScancodeFromName(arg.c_str());
        if (sc == SDL_SCANCODE_UNKNOWN) {
            std::fprintf(stderr, "[dbg] key: unknown key \"%s\"\n", arg.c_str());
            return;
        }
        push_key(sc, true);
        // The release is left to the next advance(), so that down and up are posted in different
        // frames.
        s_script.key_up_pending = true;
        s_script.key_up = sc;
    } else if (verb == "text") {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", arg.c_str());
        SDL_PushEvent(&e);
    } else if (verb == "view") {
        launcher_model_set_view(m, std::atoi(arg.c_str()));
    } else if (verb == "dump") {
        if (!write_file(arg, launcher_widgets_json(p, m)))
            std::fprintf(stderr, "[dbg] dump: cannot write %s\n", arg.c_str());
    } else if (verb == "shot") {
        if (!write_shot(p, arg))
            std::fprintf(stderr, "[dbg] shot: cannot write %s\n", arg.c_str());
    } else if (verb == "quit") {
        s_script.next = s_script.commands.size();
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd.c_str());
    }
}

// Advances the script by one frame; true when it has run out.
bool advance(LauncherPlatform *p, LauncherModel *m, bool may_act)
{
    if (s_script.key_up_pending) {
        push_key(s_script.key_up, false);
        s_script.key_up_pending = false;
        return false;
    }
    // The input hook takes a step before its frame is drawn and this test runs after it, so the
    // next command sees the frame in which the last step took effect.
    if (!s_script.pointer.empty())
        return false;
    if (s_script.wait_frames > 0) {
        --s_script.wait_frames;
        return false;
    }
    if (s_script.awaiting) {
        const LauncherWidget *w = find_widget(s_script.await_id);
        const std::string &want = s_script.await_label;
        // A trailing * asks for a prefix: "Save*" compares four characters, so "Saved" matches and
        // "Sav" does not. A lone * matches any label.
        const bool prefix = !want.empty() && want.back() == '*';
        const bool label_ok = s_script.await_any_label ||
                              (prefix ? w && w->label.compare(0, want.size() - 1, want, 0, want.size() - 1) == 0
                                      : w && w->label == want);
        if (w && label_ok) {
            // There is no return here: the widget is in the frame just drawn, so the next command
            // may act on it in the same step.
            s_script.awaiting = false;
        } else {
            if (SDL_GetTicks64() >= s_script.await_until_ms) {
                s_script.awaiting = false;
                std::fprintf(stderr, "[dbg] await: \"%s\" not seen\n", s_script.await_id.c_str());
            }
            return false;
        }
    }
    // The pending call passes a null model, so no command may run here, while the waits above
    // still move on.
    if (!may_act)
        return s_script.next >= s_script.commands.size();
    while (s_script.next < s_script.commands.size()) {
        const std::string cmd = s_script.commands[s_script.next++];
        run_command(p, m, cmd);
        if (s_script.wait_frames > 0 || s_script.awaiting || !s_script.pointer.empty() ||
            s_script.key_up_pending)
            return false;
    }
    return true;
}

}  // namespace

void launcher_widgets_begin_frame()
{
    s_last.swap(s_current);
    s_current.clear();
}

// Between the start of a frame and its first record the current list is empty, and the previous
// frame's list is returned instead. The reference is to the live vector, so its content changes
// with the next frame.
const std::vector<LauncherWidget> &launcher_widgets_last() { return s_current.empty() ? s_last : s_current; }

// Splits at the first "##": "Save##ok" gives the label "Save" and the id "ok", and "##ok" an empty
// label. The rectangle is that of ImGui's last item, so the call must come before anything else is
// drawn.
void launcher_widget_record(const char *label_and_id, bool enabled, const char *role)
{
    const std::string full = label_and_id ? label_and_id : "";
    const size_t hash = full.find("##");
    LauncherWidget w;
    w.label = hash == std::string::npos ? full : full.substr(0, hash);
    w.id = hash == std::string::npos ? full : full.substr(hash + 2);
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    w.x0 = a.x;
    w.y0 = a.y;
    w.x1 = b.x;
    w.y1 = b.y;
    w.enabled = enabled;
    w.role = role ? role : "";
    s_current.push_back(std::move(w));
}

size_t launcher_widget_region_open() { return s_current.size(); }

void launcher_widget_region_close(const char *id, size_t first, float x0, float y0, float x1, float y1)
{
    LauncherWidget w;
    w.id = w.label = id ? id : "";
    w.x0 = x0;
    w.y0 = y0;
    w.x1 = x1;
    w.y1 = y1;
    w.enabled = true;
    w.role = "fitted";
    // Opened at 3 records and closed at 8, a region has 5 children. If the record was restarted in
    // between and is now shorter, the count is 0 instead of a wrapped difference.
    w.children = first <= s_current.size() ? (int)(s_current.size() - first) : 0;
    s_current.push_back(std::move(w));
}

std::string launcher_widgets_json(const LauncherPlatform *p, const LauncherModel *m)
{
    std::string out = "{";
    char buf[256];
    std::snprintf(buf, sizeof buf, "\"logical\":[%d,%d],\"pixels\":[%d,%d],\"scale\":%.3f,\"view\":%d,\"action\":%d,",
                  p ? p->logical_width : 0, p ? p->logical_height : 0, p ? p->pixel_width : 0,
                  p ? p->pixel_height : 0, p ? p->ui_scale : 1.0f, m ? m->view : 0, m ? m->action : 0);
    out += buf;
    out += "\"mod_message\":";
    json_text(out, m ? m->mod_message : "");
    out += ",\"widgets\":[";
    for (size_t i = 0; i < s_current.size(); ++i) {
        const LauncherWidget &w = s_current[i];
        if (i)
            out += ',';
        out += "{\"id\":";
        json_text(out, w.id);
        out += ",\"label\":";
        json_text(out, w.label);
        std::snprintf(buf, sizeof buf, ",\"rect\":[%.2f,%.2f,%.2f,%.2f],\"enabled\":%s,\"role\":", w.x0, w.y0, w.x1,
                      w.y1, w.enabled ? "true" : "false");
        out += buf;
        json_text(out, w.role);
        if (w.children) {
            std::snprintf(buf, sizeof buf, ",\"children\":%d", w.children);
            out += buf;
        }
        out += '}';
    }
    out += "]}";
    return out;
}

void launcher_debug_init()
{
    s_script = Script{};
    const char *text = SDL_getenv("LNG_SCRIPT");
    if (!text || !text[0])
        return;
    s_script.present = true;
    std::string all = text;
    size_t start = 0;
    // Empty parts are dropped, so "wait 2;;quit;" gives two commands. With <= a trailing semicolon
    // leads to one last empty part, where substr at the end of the string is still valid.
    while (start <= all.size() && s_script.commands.size() < 64) {
        const size_t semi = all.find(';', start);
        const std::string cmd = trim(all.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (!cmd.empty())
            s_script.commands.push_back(cmd);
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }
    std::fprintf(stderr, "[dbg] script: %d commands\n", (int)s_script.commands.size());
}

bool launcher_debug_active() { return s_script.present; }

void launcher_debug_step(LauncherPlatform *p, LauncherModel *m)
{
    if (!s_script.present || !m || m->action != LAUNCHER_ACTION_NONE)
        return;
    // The action is tested again because a command may have set one during advance(), and the end
    // of the script must not overwrite it.
    if (advance(p, m, true) && m->action == LAUNCHER_ACTION_NONE)
        m->action = LAUNCHER_ACTION_QUIT;
}

bool launcher_debug_step_pending(LauncherPlatform *p)
{
    if (!s_script.present)
        return false;
    return advance(p, nullptr, false);
}

void launcher_debug_apply_input(ImGuiIO &io)
{
    if (!s_script.present)
        return;
    if (!s_script.pointer.empty()) {
        const PointerStep st = s_script.pointer.front();
        s_script.pointer.erase(s_script.pointer.begin());
        s_script.hold = st;
        s_script.pointer_held = true;
        io.MouseWheel += st.wheel;
    }
    if (!s_script.pointer_held)
        return;
    // From its first step on the script owns the pointer: position and buttons are written over on
    // each frame, so a real mouse does not disturb a run.
    io.MousePos = ImVec2(s_script.hold.x, s_script.hold.y);
    for (int b = 0; b < 5; ++b)
        io.MouseDown[b] = s_script.hold.button == b && s_script.hold.down;
}
