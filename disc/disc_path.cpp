/*
 * Turns a requested path into the file to mount and the file holding the data track, by trying
 * cases in order and returning at the first that settles it. A cue sheet is parsed and used if
 * usable; otherwise its listed files, then images sharing its name, are tried as a fallback. An
 * image file goes the other way: its folder is searched for a usable sheet that lists it. Nothing
 * is kept between calls, and file-system queries use error codes, so a failed one reads as "not
 * there".
 */
#include "disc/disc_path.h"

#include <system_error>

#include "disc/cue_sheet.h"

namespace KorvantelV4 {

namespace {

namespace fs = std::filesystem;

// The order matters to find_sibling_image, which returns the first hit: with both game.bin and
// game.iso beside game.cue, game.bin wins.
const char* const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Copying through iterators works whether u8string yields char (C++17) or char8_t (C++20)
// elements.
std::string utf8_name(const fs::path& p) {
    const auto u8 = p.filename().u8string();
    return std::string(u8.begin(), u8.end());
}

bool has_image_extension(const fs::path& p) {
    for (const char* ext : kImageExtensions) {
        if (path_has_extension_ci(p, ext)) return true;
    }
    return false;
}

bool exists_quiet(const fs::path& p) {
    std::error_code ec;
    const bool e = fs::exists(p, ec);
    return !ec && e;
}

bool is_directory_quiet(const fs::path& p) {
    std::error_code ec;
    const bool d = fs::is_directory(p, ec);
    return !ec && d;
}

// Two existing paths are compared as files, so a link and its target match. If either is absent or
// the query fails, only the normalised spelling counts: "a/./b.bin" equals "a/b.bin".
bool same_file_path(const fs::path& a, const fs::path& b) {
    if (exists_quiet(a) && exists_quiet(b)) {
        std::error_code ec;
        const bool eq = fs::equivalent(a, b, ec);
        if (!ec && eq) return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

// Paths that begin with exactly two separators, such as "//host/share", are returned as they
// stand, as are those with both a root name and a root directory. If making the path absolute
// fails, the input comes back unchanged.
fs::path absolute_or_self(const fs::path& p) {
    const std::string s = p.string();
    if (s.size() >= 3 && is_separator(s[0]) && is_separator(s[1]) && !is_separator(s[2])) return p;
    if (p.has_root_name() && p.has_root_directory()) return p;
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    if (ec) return p;
    return a;
}

bool cue_owns(const CueSheet& sheet, const fs::path& track) {
    if (!sheet.usable()) return false;
    for (const CueFileRef& f : sheet.files) {
        if (same_file_path(f.path, track)) return true;
    }
    return false;
}

// The sheet with the track's own stem is tried first, which saves parsing every sheet in the
// folder. "game (Track 2).bin" usually has none, so the scan then finds the "game.cue" that lists
// it. Directory order is unspecified, so if several sheets list the track, which one is returned
// is too.
fs::path find_owning_cue(const fs::path& track) {
    fs::path candidate = track;
    candidate.replace_extension(".cue");
    if (exists_quiet(candidate) && cue_owns(parse_cue_sheet(candidate), track)) return candidate;

    const fs::path parent = track.parent_path();
    if (!is_directory_quiet(parent)) return {};
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    const fs::directory_iterator end;
    while (!ec && it != end) {
        const fs::path entry = it->path();
        // The same-stem sheet has already been tried above, so it is not parsed again.
        if (path_has_extension_ci(entry, ".cue") && !same_file_path(entry, candidate) &&
            cue_owns(parse_cue_sheet(entry), track))
            return entry;
        it.increment(ec);
    }
    return {};
}

// A file name's stem: the text before its last dot; a name without a dot, or
// whose only dot is its first character, is its own stem.
std::string stem_of(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// The first pass swaps the extension, so it depends on the file system for letter case. The second
// compares extensions without case, which finds game.BIN beside game.cue on a case-sensitive
// system; the stem must still match exactly.
fs::path find_sibling_image(const fs::path& cue) {
    for (const char* ext : kImageExtensions) {
        fs::path candidate = cue;
        candidate.replace_extension(ext);
        if (exists_quiet(candidate) && !is_directory_quiet(candidate)) return candidate;
    }
    const fs::path parent = cue.parent_path();
    if (!is_directory_quiet(parent)) return {};
    const std::string want = stem_of(utf8_name(cue));
    std::error_code ec;
    fs::directory_iterator it(parent, ec);
    const fs::directory_iterator end;
    while (!ec && it != end) {
        const fs::path entry = it->path();
        if (stem_of(utf8_name(entry)) == want && has_image_extension(entry)) return entry;
        it.increment(ec);
    }
    return {};
}

std::string quoted(const std::string& s) {
    return "\"" + s + "\"";
}

}  // namespace

DiscPathResolution resolve_disc_path(const fs::path& path) {
    DiscPathResolution res;
    res.requested = absolute_or_self(path);
    // Both paths start as the request itself, so every early return leaves something to mount,
    // even if the notice says it cannot work.
    res.mount_path = res.requested;
    res.data_path = res.requested;
    if (res.requested.empty() || path_has_extension_ci(res.requested, ".chd")) return res;

    if (path_has_extension_ci(res.requested, ".cue")) {
        const CueSheet sheet = parse_cue_sheet(res.requested);
        const std::string cue_name = utf8_name(res.requested);
        if (sheet.usable()) {
            res.uses_cue = true;
            const size_t di = sheet.data_file_index();
            // The index may be past the end of the list; data_path then stays the sheet itself.
            if (di < sheet.files.size()) res.data_path = sheet.files[di].path;
            return res;
        }

        fs::path fallback;
        const size_t di = sheet.data_file_index();
        // The data track's file is preferred; only if it is missing or not binary is the first
        // existing binary file in sheet order taken.
        if (di < sheet.files.size() && sheet.files[di].binary && sheet.files[di].exists) {
            fallback = sheet.files[di].path;
        } else {
            for (const CueFileRef& f : sheet.files) {
                if (f.binary && f.exists) {
                    fallback = f.path;
                    break;
                }
            }
        }
        if (fallback.empty()) fallback = find_sibling_image(res.requested);

        if (!fallback.empty()) {
            // The image replaces the sheet for both paths, and uses_cue stays false.
            res.mount_path = absolute_or_self(fallback);
            res.data_path = res.mount_path;
            res.fell_back = true;
            res.notice = "The cue sheet " + quoted(cue_name) +
                         " does not resolve to a usable BINARY payload; falling back to " +
                         quoted(utf8_name(fallback)) +
                         ". CD audio tracks described by the cue will not be available.";
            return res;
        }

        // Only reached with no fallback. The tests run from the most basic failure on, since an
        // unread sheet would also have no files to report.
        if (!sheet.parsed) {
            res.notice = "The cue sheet " + quoted(cue_name) + " could not be read.";
        } else if (sheet.has_non_binary_file()) {
            res.notice = "The cue sheet " + quoted(cue_name) +
                         " references a non-BINARY track payload (WAVE/MP3), which has no fixed "
                         "sector geometry and cannot be mounted.";
        } else if (sheet.files.empty()) {
            res.notice = "The cue sheet " + quoted(cue_name) + " names no FILE.";
        } else {
            std::string list;
            for (const CueFileRef& f : sheet.files) {
                if (f.exists) continue;
                if (!list.empty()) list += ", ";
                list += quoted(f.name);
            }
            res.notice = "The cue sheet " + quoted(cue_name) +
                         " references files that are not next to it: " + list + ".";
        }
        return res;
    }

    if (has_image_extension(res.requested)) {
        const fs::path cue = find_owning_cue(res.requested);
        if (!cue.empty()) {
            const CueSheet sheet = parse_cue_sheet(cue);
            res.mount_path = absolute_or_self(cue);
            const size_t di = sheet.data_file_index();
            res.data_path = di < sheet.files.size() ? sheet.files[di].path : res.requested;
            res.uses_cue = true;
            res.redirected_to_cue = true;
            // A single-track sheet is still mounted in place of the image, but silently, since
            // there are no further tracks to tell the user about.
            if (sheet.tracks.size() >= 2) {
                res.notice = "Mounting " + quoted(utf8_name(cue)) + " instead of " +
                             quoted(utf8_name(res.requested)) + " so the disc's " +
                             std::to_string(sheet.tracks.size()) +
                             " tracks (including CD audio) are available.";
            }
        }
    }
    return res;
}

}  // namespace KorvantelV4
