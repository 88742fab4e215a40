#include "disc/cue_sheet.h"

#include "platform/file.h"

#include <cctype>
#include <cstring>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>

namespace KorvantelV4 {

namespace {

bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string upper_copy(const std::string& s) {
    std::string u = s;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

void skip_blanks(const std::string& s, size_t& pos) {
    while (pos < s.size() && is_blank(s[pos])) ++pos;
}

// A decimal integer the way scanf's %d reads it (leading blanks, optional
// sign). Values beyond a generous cap mark the field as malformed instead of
// overflowing; callers narrow the result themselves.
bool scan_int(const std::string& s, size_t& pos, int64_t& value) {
    skip_blanks(s, pos);
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        negative = s[pos] == '-';
        ++pos;
    }
    if (pos >= s.size() || !std::isdigit(static_cast<unsigned char>(s[pos]))) return false;
    constexpr int64_t kCap = 1000000000000000LL;  // 1e15
    int64_t v = 0;
    bool too_big = false;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        if (!too_big) {
            v = v * 10 + (s[pos] - '0');
            if (v > kCap) too_big = true;
        }
        ++pos;
    }
    if (too_big) return false;
    value = negative ? -v : v;
    return true;
}

bool scan_int32(const std::string& s, size_t& pos, int32_t& value) {
    int64_t v = 0;
    if (!scan_int(s, pos, v)) return false;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool scan_literal(const std::string& s, size_t& pos, const char* lit) {
    const size_t n = std::strlen(lit);
    if (s.compare(pos, n, lit) != 0) return false;
    pos += n;
    return true;
}

// Leading blanks, then the keyword.
bool scan_keyword(const std::string& s, size_t& pos, const char* kw) {
    skip_blanks(s, pos);
    return scan_literal(s, pos, kw);
}

// mm:ss:ff → frames, computed in 64 bits. A time whose frame count does not
// fit a 32-bit signed value makes the line malformed.
bool scan_time(const std::string& s, size_t& pos, int32_t& frames) {
    int64_t mm = 0, ss = 0, ff = 0;
    if (!scan_int(s, pos, mm) || !scan_literal(s, pos, ":") || !scan_int(s, pos, ss) ||
        !scan_literal(s, pos, ":") || !scan_int(s, pos, ff))
        return false;
    const int64_t total = mm * 4500 + ss * 75 + ff;
    if (total < std::numeric_limits<int32_t>::min() || total > std::numeric_limits<int32_t>::max())
        return false;
    frames = static_cast<int32_t>(total);
    return true;
}

// A whitespace-delimited word of at most max_len characters (scanf %Ns).
bool scan_word(const std::string& s, size_t& pos, size_t max_len, std::string& out) {
    skip_blanks(s, pos);
    const size_t start = pos;
    while (pos < s.size() && !is_blank(s[pos]) && pos - start < max_len) ++pos;
    if (pos == start) return false;
    out = s.substr(start, pos - start);
    return true;
}

// The FILE statement: the keyword first on the line (after blanks) and
// standing as a word of its own, so that a TITLE or REM whose text holds
// the letters (a title "PROFILE") stays an ignored line. pos ends just after
// the keyword.
bool scan_file_keyword(const std::string& u, size_t& pos) {
    pos = 0;
    if (!scan_keyword(u, pos, "FILE")) return false;
    return pos == u.size() || is_blank(u[pos]) || u[pos] == '"';
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_network_path(const std::string& s) {
    return s.size() >= 3 && is_separator(s[0]) && is_separator(s[1]) && !is_separator(s[2]);
}

bool equal_ci(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string path_utf8(const std::filesystem::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// Real cue lines are short; a longer line (a binary file given as a sheet)
// is read past without being held in memory.
constexpr size_t kMaxCueLine = 64 * 1024;

// One line up to a line feed, like std::getline, but holding at most
// kMaxCueLine bytes. False at the end of the file.
bool read_line(FILE* in, std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    int c = std::getc(in);
    if (c == EOF) return false;
    while (c != EOF && c != '\n') {
        if (line.size() < kMaxCueLine) line.push_back(static_cast<char>(c));
        else too_long = true;
        c = std::getc(in);
    }
    return true;
}

struct CloseFile {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

bool CueSheet::usable() const {
    if (!parsed || files.empty()) return false;
    for (const CueFileRef& f : files) {
        if (!f.binary || !f.exists) return false;
    }
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef& f : files) {
        if (!f.binary) return true;
    }
    return false;
}

size_t CueSheet::data_file_index() const {
    for (const CueTrack& t : tracks) {
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    }
    return 0;
}

bool path_is_readable_file(const std::filesystem::path& p) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return false;
    // Regular files only: a device (a link to /dev/zero, a drive) has no
    // end to read to, a FIFO would block the open.
    return fs::is_regular_file(st);
}

bool path_has_extension_ci(const std::filesystem::path& p, const char* ext) {
    if (ext == nullptr) return false;
    return equal_ci(path_utf8(p.extension()), ext);
}

std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& dir,
                                                const std::string& name) {
    namespace fs = std::filesystem;
    std::string text = name;
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    const fs::path p(text);
    const fs::path candidate =
        (is_network_path(text) || p.is_absolute() || (p.has_root_name() && p.has_root_directory()))
            ? p
            : dir / p;

    std::error_code ec;
    if (fs::exists(candidate, ec) && !ec) return candidate;

    // The sheet may spell the file name in another letter case than the
    // file system holds it; look through the folder for a match.
    const fs::path parent = candidate.parent_path();
    ec.clear();
    if (!parent.empty() && fs::is_directory(parent, ec) && !ec) {
        const std::string want = path_utf8(candidate.filename());
        fs::directory_iterator it(parent, ec);
        const fs::directory_iterator end;
        while (!ec && it != end) {
            if (equal_ci(path_utf8(it->path().filename()), want)) return it->path();
            it.increment(ec);
        }
    }
    return candidate;
}

CueSheet parse_cue_sheet(const std::filesystem::path& cue) {
    namespace fs = std::filesystem;
    CueSheet sheet;
    // A folder is not a sheet, though the C library would open it for
    // reading; a FIFO is refused by the open itself (it never waits for a
    // writer) and the kind is judged on the opened file, so nothing swapped
    // in under the name between a check and the open is read.
    const std::unique_ptr<FILE, CloseFile> file(platform_fopen_regular(path_utf8(cue).c_str()));
    if (!file) return sheet;
    FILE* in = file.get();
    sheet.parsed = true;
    const fs::path dir = cue.parent_path();

    int32_t current = -1;    // TRACK seen, waiting for its INDEX 01
    int32_t committed = -1;  // number of the track committed last
    int32_t pregap = 0;
    int32_t index0 = 0;
    bool has_index0 = false;
    bool audio = false;
    int32_t sector_bytes = 0;

    std::string line;
    bool too_long = false;
    bool first = true;
    while (read_line(in, line, too_long)) {
        // A sheet saved by an editor that marks UTF-8 begins with the
        // byte-order mark; the first keyword comes after it.
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        first = false;
        if (too_long) continue;  // no sheet has such lines: malformed, ignored
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string u = upper_copy(line);

        size_t file_kw = 0;
        if (scan_file_keyword(u, file_kw)) {
            const size_t t = file_kw;
            std::string fname;
            bool have_name = false;
            size_t rest = t;
            const size_t q1 = line.find('"', t);
            if (q1 != std::string::npos) {
                const size_t q2 = line.find('"', q1 + 1);
                if (q2 != std::string::npos && q2 > q1 + 1) {
                    fname = line.substr(q1 + 1, q2 - q1 - 1);
                    have_name = true;
                    rest = q2 + 1;
                }
            } else {
                size_t pos = t;
                if (scan_word(line, pos, std::string::npos, fname)) {
                    have_name = true;
                    const size_t at = line.find(fname, t);
                    rest = (at == std::string::npos ? t : at) + fname.size();
                }
            }
            if (have_name) {
                std::string type;
                size_t pos = rest;
                if (!scan_word(line, pos, std::string::npos, type)) type.clear();
                CueFileRef ref;
                ref.name = fname;
                ref.path = resolve_cue_relative_file(dir, fname);
                ref.binary = equal_ci(type, "BINARY");
                std::error_code ec;
                const auto st = fs::status(ref.path, ec);
                ref.exists = !ec && fs::exists(st) && !fs::is_directory(st);
                sheet.files.push_back(std::move(ref));
            }
            current = -1;
            committed = -1;
            pregap = 0;
            index0 = 0;
            has_index0 = false;
            continue;
        }

        size_t pos = 0;
        if (scan_keyword(u, pos, "TRACK")) {
            int32_t number = 0;
            std::string type;
            if (scan_int32(u, pos, number) && scan_word(u, pos, 31, type)) {
                current = number;
                audio = type.find("AUDIO") != std::string::npos;
                const size_t slash = type.rfind('/');
                const std::string size = slash == std::string::npos ? std::string() : type.substr(slash + 1);
                sector_bytes = audio || size == "2352" ? 2352 : size == "2048" ? 2048 : 0;
                has_index0 = false;
                committed = -1;
                pregap = 0;
                index0 = 0;
            }
            continue;
        }

        pos = 0;
        if (scan_keyword(u, pos, "PREGAP")) {
            int32_t frames = 0;
            if (scan_time(u, pos, frames) && current > 0) pregap = frames;
            continue;
        }

        pos = 0;
        if (scan_keyword(u, pos, "POSTGAP")) {
            int32_t frames = 0;
            if (scan_time(u, pos, frames) && committed >= 0 && !sheet.tracks.empty() &&
                sheet.tracks.back().number == committed)
                sheet.tracks.back().postgap = frames;
            continue;
        }

        pos = 0;
        if (scan_keyword(u, pos, "INDEX")) {
            int32_t which = 0;
            int32_t frames = 0;
            if (!scan_int32(u, pos, which) || !scan_time(u, pos, frames)) continue;
            if (current <= 0 || sheet.files.empty()) continue;
            if (which == 0) {
                index0 = frames;
                has_index0 = true;
            } else if (which == 1) {
                CueTrack track;
                track.number = current;
                track.audio = audio;
                track.sector_bytes = sector_bytes;
                track.file_index = sheet.files.size() - 1;
                track.index1 = frames;
                track.index0 = index0;
                track.has_index0 = has_index0;
                track.pregap = pregap;
                track.postgap = 0;
                sheet.tracks.push_back(track);
                committed = current;
                current = -1;
            }
            continue;
        }
    }
    return sheet;
}

}  // namespace KorvantelV4
