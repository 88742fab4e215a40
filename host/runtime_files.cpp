// Runtime file location, sidecar files and the open-file prompt.
#include "host/runtime_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "config/settings_writer.h"
#include "host/host_paths.h"
#include "host/startup_options.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// Finds files by probing a set series of folders and turns what it finds into absolute paths.
// exe_dir_from_argv supplies the program folder, on which the mods folder, the sidecar files and
// the fallback searches of resolve_existing_runtime_path rest. write_cached_path and
// read_cached_path are a pair: the first stores a path relative to that folder where it can, the
// second anchors it there again. No state is kept between calls, so the folder is worked out anew
// each time. Lookups report failure as an empty path or false.
bool exists_any(const fs::path &p)
{
    std::error_code ec;
    // symlink_status looks at the link itself, not its target, so a dangling link counts as
    // present. An entry whose status cannot be read counts as absent.
    return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// The folder of a path from $APPIMAGE or argv0, made absolute; empty when
// that fails.
fs::path parent_of_absolute(const char *text)
{
    if (!text || !*text)
        return {};
    std::error_code ec;
    const fs::path abs = KorvantelV4::host_absolute(text, ec);
    if (ec || abs.empty())
        return {};
    return abs.parent_path();
}

} // namespace

std::string find_on_path(const char *name)
{
    const char *path = std::getenv("PATH");
    if (!path)
        return {};
    std::string list = path;
    size_t start = 0;
    // The bound is <= so that a trailing ':' still yields its empty last entry. With "/bin:" the
    // second round starts at 5, the list's size, and tries "./name"; start then becomes 6 and the
    // loop ends.
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string dir = list.substr(start, end - start);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        std::error_code ec;
        // A folder can carry the execute bit too, so the regular-file test must come with
        // access().
        if (fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

fs::path mods_root_beside_program(const char *argv0) { return exe_dir_from_argv(argv0) / "mods"; }

fs::path exe_dir_from_argv(const char *argv0)
{
    // Started by the path of a symbolic link: the link's folder is the
    // program folder, for every file that belongs beside the program
    // (settings, mods, game.toml, the BIOS, the sidecar files).
    if (argv0 && std::strchr(argv0, '/')) {
        // Reached only when argv0 holds a '/'. A bare name came through PATH, and testing it here
        // would look in the working folder instead.
        std::error_code ec;
        if (fs::is_symlink(argv0, ec)) {
            // (lexically normal: "./korvantel" gives the folder itself,
            // not "<folder>/.")
            const fs::path link = KorvantelV4::host_absolute(argv0, ec);
            // A link /home/u/bin/game to /opt/game/game gives /home/u/bin. If the path cannot be
            // made absolute, the empty result lets the ordinary search below go on.
            const fs::path link_dir = ec ? fs::path() : link.lexically_normal().parent_path();
            if (!link_dir.empty())
                return link_dir;
        }
    }
    const std::string dir = platform_program_dir();
    if (!dir.empty())
        return dir;
    fs::path from = parent_of_absolute(std::getenv("APPIMAGE"));
    if (!from.empty())
        return from;
    return parent_of_absolute(argv0);
}

fs::path find_upward(fs::path start, const fs::path &rel)
{
    if (!KorvantelV4::host_path_is_absolute(start)) {
        std::error_code ec;
        fs::path abs = fs::absolute(start, ec);
        if (ec) {
            abs = fs::current_path(ec);
            if (ec)
                return {};
        }
        start = abs;
    }
    std::error_code ec;
    // A missing start is treated like a file: the climb begins at its parent.
    if (!fs::is_directory(start, ec))
        start = start.parent_path();
    for (;;) {
        // From /opt/a with rel "bios" this tests /opt/a/bios, /opt/bios and /bios, nearest first.
        if (exists_any(start / rel))
            return start;
        // The root is its own parent, so the comparison below is what ends the climb there.
        const fs::path parent = start.parent_path();
        if (parent.empty() || parent == start)
            return {};
        start = parent;
    }
}

fs::path resolve_existing_runtime_path(const char *name, const char *argv0)
{
    if (!name || !*name)
        return {};
    std::error_code ec;
    if (exists_any(name))
        return KorvantelV4::host_absolute(name, ec);
    // Joining an absolute name to a folder gives the name itself, so the later probes would only
    // repeat the test that has just failed.
    if (KorvantelV4::host_path_is_absolute(name))
        return {};
    const fs::path dir = exe_dir_from_argv(argv0);
    if (exists_any(dir / name))
        return KorvantelV4::host_absolute(dir / name, ec);
    const fs::path up = find_upward(dir, name);
    if (!up.empty())
        return KorvantelV4::host_absolute(up / name, ec);
    return {};
}

fs::path anchor_on_exe_dir(const char *argv0, const fs::path &path)
{
    if (path.empty())
        return {};
    return KorvantelV4::host_resolve(exe_dir_from_argv(argv0), path);
}

fs::path sidecar_cfg_path(const char *argv0, const char *name)
{
    return exe_dir_from_argv(argv0) / (name ? name : "");
}

void write_cached_path(const char *argv0, const char *name, const fs::path &path)
{
    // A '\' is an ordinary file-name character on this host and is kept.
    const std::string text = KorvantelV4::relative_to_folder(path, exe_dir_from_argv(argv0)).string() + '\n';
    std::string why;
    // A failed write costs only the remembered path: the reason goes to stderr and the caller is
    // not told.
    if (!platform_write_file_atomic(sidecar_cfg_path(argv0, name), text.data(), text.size(), &why))
        std::fprintf(stderr, "korvantel: not remembered: %s\n", why.c_str());
}

bool read_small_side_file(const fs::path &file, size_t cap, std::string *text)
{
    const int err = platform_read_file(file, cap, text);
    if (err == 0)
        return true;
    // Absence is the normal state before anything has been remembered, hence no note for ENOENT.
    if (err != ENOENT)
        std::fprintf(stderr, "korvantel: ignoring '%s': %s\n", file.c_str(),
                     err == EINVAL ? "not a regular file" : std::strerror(err));
    return false;
}

fs::path read_cached_path(const char *argv0, const char *name)
{
    // One path on one line: anything longer is not a file this program wrote.
    constexpr size_t kCap = 64 * 1024;
    const fs::path file = sidecar_cfg_path(argv0, name);
    std::string text;
    if (!read_small_side_file(file, kCap, &text))
        return {};
    std::string line = text.substr(0, text.find('\n'));
    // A file saved with CRLF line ends leaves a '\r' that would become part of the file name.
    // Spaces stay, since they may belong to the name.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.empty())
        return {};
    return anchor_on_exe_dir(argv0, line);
}

bool pick_runtime_file(const char *title, const char *filter, fs::path &out, const char *option)
{
    const char *t = title ? title : "";
    const char *o = option ? option : "";
    // A headless or hidden-window run skips the search and so takes the same exit as a missing
    // zenity.
    const std::string zenity = (g_headless || g_hidden_window) ? std::string() : find_on_path("zenity");
    if (zenity.empty()) {
        std::fprintf(stderr,
                     "korvantel: headless \xE2\x80\x94 cannot prompt for '%s'.\n"
                     "  Supply it on the command line:  %s <path>   (or set it in game.toml).\n",
                     t, o);
        return false;
    }
    std::vector<std::string> argv = {zenity, "--file-selection", std::string("--title=") + t};
    // Description and pattern pairs; the patterns become zenity's
    // space-separated list.
    for (const char *p = filter; p && *p;) {
        // p walks the zero-separated list: past the description, then past its patterns. The pair
        // "Discs" and "*.cue;*.bin" becomes "--file-filter=Discs | *.cue *.bin". The closing empty
        // string is required, as nothing else stops the walk.
        const std::string desc = p;
        p += desc.size() + 1;
        // A description with no patterns after it ends the list and is dropped.
        if (!*p)
            break;
        std::string patterns = p;
        p += patterns.size() + 1;
        for (char &c : patterns)
            if (c == ';')
                c = ' ';
        argv.push_back("--file-filter=" + desc + " | " + patterns);
    }
    // The output is collected in a local so that out stays untouched on cancel or failure.
    std::string chosen;
    const int status = platform_process_run(argv, nullptr, &chosen, nullptr);
    if (status != 0)
        return false;
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r'))
        chosen.pop_back();
    if (chosen.empty())
        return false;
    out = chosen;
    return true;
}
