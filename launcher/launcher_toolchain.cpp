// The portable tool chain: PATH check, download, checksum, unpack.
#include "launcher/launcher_toolchain.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "host/runtime_files.h"
#include "launcher/launcher_setup_jobs.h"
#include "machine/psx_sha256.h"
#include "platform/file.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// Thrown by the helpers below and caught in launcher_zip_unpack and launcher_toolchain_install,
// which hand its text to their caller. It does not derive from std::exception, so it needs a catch
// clause of its own.
struct Failure {
    std::string text;
};

uint32_t le16(const uint8_t *p) { return p[0] | (p[1] << 8); }
// The top byte is made unsigned before the shift, since 0x80 or more shifted by 24 does not fit a
// signed int. The bytes 50 4B 03 04 read as 0x04034b50.
uint32_t le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

std::vector<uint8_t> read_all(const fs::path &p)
{
    // (a toolchain archive: bounded, and never a FIFO or device)
    std::vector<uint8_t> data;
    if (platform_read_file(p, size_t(2) << 30, &data) != 0)
        throw Failure{"cannot read " + p.string()};
    return data;
}

// A safe relative entry name, else the reason it is refused.
std::string name_problem(const std::string &name)
{
    if (name.empty())
        return "an entry has no name";
    // Refuses absolute paths, backslashes and a colon in second place, as in a drive letter.
    if (name[0] == '/' || name.find('\\') != std::string::npos || (name.size() > 1 && name[1] == ':'))
        return "entry " + name + " is not a relative path";
    size_t start = 0;
    // Looks at whole parts between slashes: "a/../b" is refused for its middle part, while "a..b"
    // is an ordinary name.
    while (start <= name.size()) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..")
            return "entry " + name + " leaves the archive's folder";
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return "";
}

struct Entry {
    std::string name;
    // `method` is 0 for stored and 8 for deflated data, `local` is the offset of the entry's local
    // header, and `mode` holds the Unix file mode.
    uint32_t method, csize, usize, crc, local, mode;
    bool dir;
};

// Reads the central directory at the end of the archive and checks the entries' names and kinds
// before launcher_zip_unpack creates anything, so an archive refused here leaves nothing on disk.
std::vector<Entry> directory(const std::vector<uint8_t> &z)
{
    if (z.size() < 22)
        throw Failure{"not a ZIP archive"};
    size_t eocd = std::string::npos;
    // Searches backwards for the end record, which is 22 bytes plus a comment of up to 65535. The
    // first position tried is size - 22; in a 22-byte file that is offset 0.
    for (size_t i = z.size() - 22 + 1; i-- > 0 && z.size() - i <= 22 + 65535;)
        if (le32(&z[i]) == 0x06054b50) {
            eocd = i;
            break;
        }
    if (eocd == std::string::npos)
        throw Failure{"not a ZIP archive"};
    const uint32_t count = le16(&z[eocd + 10]), size = le32(&z[eocd + 12]), offset = le32(&z[eocd + 16]);
    // Added in 64 bits so that two large 32-bit values cannot wrap round and pass. The directory
    // has to lie wholly before the end record.
    if ((uint64_t)offset + size > eocd)
        throw Failure{"ZIP directory out of range"};
    std::vector<Entry> out;
    size_t p = offset;
    for (uint32_t i = 0; i < count; ++i) {
        if (p + 46 > eocd || le32(&z[p]) != 0x02014b50)
            throw Failure{"ZIP directory is damaged"};
        Entry e;
        e.method = le16(&z[p + 10]);
        e.crc = le32(&z[p + 16]);
        e.csize = le32(&z[p + 20]);
        e.usize = le32(&z[p + 24]);
        const uint32_t n = le16(&z[p + 28]), extra = le16(&z[p + 30]), comment = le16(&z[p + 32]);
        // The upper half of the external attributes carries the Unix mode.
        e.mode = le32(&z[p + 38]) >> 16;
        e.local = le32(&z[p + 42]);
        if (p + 46 + n > eocd)
            throw Failure{"ZIP directory is damaged"};
        e.name.assign((const char *)&z[p + 46], n);
        // A trailing slash marks a folder. It is cut off before the name check, so an entry named
        // just "/" becomes empty and is refused.
        e.dir = !e.name.empty() && e.name.back() == '/';
        if (e.dir)
            e.name.pop_back();
        const std::string why = name_problem(e.name);
        if (!why.empty())
            throw Failure{why};
        // A symbolic link could send a later entry's file outside the destination, so links are
        // refused.
        if ((e.mode & 0170000) == 0120000)
            throw Failure{"entry " + e.name + " is a link"};
        if (e.method != 0 && e.method != 8)
            throw Failure{"entry " + e.name + " uses an unsupported compression"};
        out.push_back(e);
        // The name, extra field and comment have variable lengths: with 10, 0 and 4 bytes the next
        // header starts 60 bytes on.
        p += 46 + n + extra + comment;
    }
    return out;
}

void extract(const std::vector<uint8_t> &z, const Entry &e, const fs::path &dest)
{
    const fs::path target = dest / e.name;
    std::error_code ec;
    if (e.dir) {
        fs::create_directories(target, ec);
        if (ec)
            throw Failure{"cannot create " + target.string()};
        return;
    }
    if ((uint64_t)e.local + 30 > z.size() || le32(&z[e.local]) != 0x04034b50)
        throw Failure{"entry " + e.name + " is damaged"};
    // The local header has its own name and extra lengths, and the extra field may differ from the
    // directory's, so the data offset is worked out from these.
    const size_t data = e.local + 30 + le16(&z[e.local + 26]) + le16(&z[e.local + 28]);
    if ((uint64_t)data + e.csize > z.size())
        throw Failure{"entry " + e.name + " is damaged"};
    std::vector<uint8_t> out(e.usize);
    if (e.method == 0) {
        if (e.csize != e.usize)
            throw Failure{"entry " + e.name + " is damaged"};
        std::memcpy(out.data(), &z[data], e.usize);
    } else {
        z_stream s{};
        // Negative window bits select raw deflate: ZIP entries carry no zlib header or trailer.
        if (inflateInit2(&s, -15) != Z_OK)
            throw Failure{"cannot inflate " + e.name};
        s.next_in = const_cast<Bytef *>(&z[data]);
        s.avail_in = e.csize;
        s.next_out = out.data();
        s.avail_out = e.usize;
        // Input and output are both complete, so one call has to reach the end of the stream. Data
        // that stops early or produces more or less than the stated size is refused.
        const int rc = inflate(&s, Z_FINISH);
        const bool ok = rc == Z_STREAM_END && s.total_out == e.usize;
        inflateEnd(&s);
        if (!ok)
            throw Failure{"entry " + e.name + " is damaged"};
    }
    if (crc32(0L, out.data(), (uInt)out.size()) != e.crc)
        throw Failure{"entry " + e.name + " fails its checksum"};
    // An archive need not list its folders, so a file's parents are made here.
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        throw Failure{"cannot create " + target.parent_path().string()};
    // The unpacking began in a new folder, so a file already present came from this same archive.
    // symlink_status looks at the name itself without following a link.
    if (fs::exists(fs::symlink_status(target, ec)))
        throw Failure{"entry " + e.name + " appears twice"};
    std::ofstream f(target, std::ios::binary);
    f.write((const char *)out.data(), (std::streamsize)out.size());
    // Closed before the test so that an error in the final flush is noticed too.
    f.close();
    if (!f)
        throw Failure{"cannot write " + target.string()};
    ::chmod(target.c_str(), (e.mode & 0111) ? 0755 : 0644);
}

void note(SetupJobContext *ctx, float f, const char *text)
{
    if (ctx)
        ctx->progress(f, text);
}

// curl into `file`; the child is tracked so closing the launcher ends it.
void download(const std::string &url, const fs::path &file, SetupJobContext *ctx)
{
    // -f turns an HTTP error into a failing exit status instead of a saved error page, and "--"
    // keeps the address from being taken as an option.
    const std::vector<std::string> argv = {"curl", "-fsSL", "--retry", "2", "-o", file.string(), "--", url};
    PlatformProcessOptions o;
    o.pipe_stderr = true;
    std::string why;
    PlatformProcess *p = platform_process_spawn(argv, o, &why);
    if (!p)
        throw Failure{"cannot run curl: " + why};
    if (ctx)
        ctx->track(p);
    std::string err;
    // Standard error is collected before the wait, because a child can block on a full pipe that
    // nobody reads.
    platform_process_communicate(p, nullptr, nullptr, &err);
    // Starts as a failure, so a wait that reports no status is not taken for success.
    int status = -1;
    platform_process_wait(p, -1, &status);
    // Untracked before it is closed, so a closing launcher cannot reach a closed process.
    if (ctx)
        ctx->untrack(p);
    platform_process_close(p);
    if (status != 0) {
        while (!err.empty() && (err.back() == '\n' || err.back() == '\r'))
            err.pop_back();
        throw Failure{"Toolchain download failed" + (err.empty() ? std::string(".") : ": " + err)};
    }
}

}  // namespace

const std::vector<std::string> &launcher_toolchain_tools()
{
    static const std::vector<std::string> k = {"python3", "cmake", "ninja", "g++", "mipsel-linux-gnu-gcc",
                                               "mipsel-linux-gnu-as", "mipsel-linux-gnu-ld"};
    return k;
}

std::vector<std::string> launcher_toolchain_missing()
{
    std::vector<std::string> out;
    for (const std::string &t : launcher_toolchain_tools())
        if (find_on_path(t.c_str()).empty())
            out.push_back(t);
    return out;
}

fs::path launcher_toolchain_cache()
{
    const char *xdg = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored and HOME is tried next. With neither usable the path is
    // empty, which callers take as having no cache.
    if (xdg && xdg[0] == '/')
        return fs::path(xdg) / "korvantel" / "toolchains";
    const char *home = std::getenv("HOME");
    if (home && home[0])
        return fs::path(home) / ".cache" / "korvantel" / "toolchains";
    return {};
}

std::string launcher_toolchain_installed_version()
{
    const fs::path cache = launcher_toolchain_cache();
    if (cache.empty())
        return "";
    std::string v;
    if (platform_read_file(cache / "current", 4096, &v) != 0)
        v.clear();
    // Keeps the first line: "1.2" and a newline become "1.2", and text without a newline is kept
    // whole.
    v = v.substr(0, v.find('\n'));
    std::error_code ec;
    // The text is about to serve as a folder name, so it must be one plain part and its folder
    // must exist. A version whose folder was deleted counts as not installed.
    return !v.empty() && name_problem(v).empty() && v.find('/') == std::string::npos &&
                   fs::is_directory(cache / v, ec)
               ? v
               : "";
}

fs::path launcher_toolchain_bin_dir()
{
    const std::string v = launcher_toolchain_installed_version();
    if (v.empty())
        return {};
    std::error_code ec;
    const fs::path bin = launcher_toolchain_cache() / v / "bin";
    return fs::is_directory(bin, ec) ? bin : fs::path();
}

bool launcher_zip_unpack(const fs::path &zip, const fs::path &dest, std::string *error)
{
    std::error_code ec;
    // Tells the handlers whether this call created `dest`; a folder that was there before is never
    // removed.
    bool made = false;
    try {
        const std::vector<uint8_t> z = read_all(zip);
        const std::vector<Entry> entries = directory(z);
        if (fs::exists(fs::symlink_status(dest, ec)))
            throw Failure{dest.string() + " exists already"};
        // create_directories returns false without an error when the folder exists already, so one
        // that appeared since the check above is refused as well.
        if (!fs::create_directories(dest, ec) || ec)
            throw Failure{"cannot create " + dest.string()};
        made = true;
        for (const Entry &e : entries)
            extract(z, e, dest);
        return true;
    } catch (const Failure &f) {
        if (made)
            fs::remove_all(dest, ec);
        if (error)
            *error = f.text;
    } catch (const std::exception &e) {
        // Failures from the standard library, such as running out of memory for an entry, get the
        // same cleanup.
        if (made)
            fs::remove_all(dest, ec);
        if (error)
            *error = e.what();
    }
    return false;
}

bool launcher_toolchain_install(const LauncherToolchainPack &pack, const std::string &zip, std::string *error,
                                SetupJobContext *ctx)
{
    const fs::path cache = launcher_toolchain_cache();
    std::error_code ec;
    fs::path staging, downloaded;
    try {
        if (cache.empty())
            throw Failure{"No cache folder (set HOME or XDG_CACHE_HOME)."};
        // The version becomes part of folder and file names in the cache, so it is held to a
        // single plain path part.
        if (pack.version.empty() || !name_problem(pack.version).empty() || pack.version.find('/') != std::string::npos)
            throw Failure{"The toolchain version is not set."};
        fs::create_directories(cache, ec);
        if (ec)
            throw Failure{"cannot create " + cache.string() + ": " + ec.message()};
        fs::path archive = zip;
        if (zip.empty()) {
            // A SHA-256 digest of 32 bytes is 64 hex digits; another length means none was
            // configured.
            if (pack.url.empty() || pack.sha256.size() != 64)
                throw Failure{"No toolchain download is configured for this build."};
            downloaded = cache / (".download-" + pack.version + ".zip");
            fs::remove(downloaded, ec);
            note(ctx, -1.0f, "Downloading the portable toolchain\xE2\x80\xA6");
            download(pack.url, downloaded, ctx);
            uint8_t digest[32];
            // The checksum is compared before the archive is opened for unpacking, so a damaged
            // download stops here.
            if (psx_sha256_file(downloaded, digest) != PSX_FILE_HASH_OK)
                throw Failure{"cannot read the downloaded toolchain"};
            if (psx_sha256_hex(digest) != pack.sha256)
                throw Failure{"Toolchain download does not match its checksum."};
            archive = downloaded;
        }
        note(ctx, -1.0f, "Unpacking the portable toolchain\xE2\x80\xA6");
        staging = cache / (".staging-" + pack.version);
        // Clears what an interrupted install left behind; launcher_zip_unpack refuses a
        // destination that exists.
        fs::remove_all(staging, ec);
        std::string why;
        if (!launcher_zip_unpack(archive, staging, &why))
            throw Failure{"The toolchain archive cannot be used: " + why};
        const fs::path final_dir = cache / pack.version;
        const fs::path old = cache / (".old-" + pack.version);
        fs::remove_all(old, ec);
        // A rename cannot replace a folder that has contents, so an installed copy of the same
        // version is moved aside first. All these folders sit in the cache, so the renames
        // normally copy no files.
        if (fs::exists(final_dir, ec))
            fs::rename(final_dir, old, ec);
        fs::rename(staging, final_dir, ec);
        if (ec)
            throw Failure{"cannot install the toolchain: " + ec.message()};
        fs::remove_all(old, ec);
        const std::string current = pack.version + "\n";
        std::string not_current;
        // Written after the folder is in place, so `current` does not name a version that is still
        // being unpacked.
        if (!platform_write_file_atomic(cache / "current", current.data(), current.size(), &not_current))
            std::fprintf(stderr, "korvantel: %s\n", not_current.c_str());
        if (!downloaded.empty())
            fs::remove(downloaded, ec);
        return true;
    } catch (const Failure &f) {
        // Both paths stay empty until their step begins, so the cleanup leaves alone what this
        // call did not get to.
        if (!staging.empty())
            fs::remove_all(staging, ec);
        if (!downloaded.empty())
            fs::remove(downloaded, ec);
        if (error)
            *error = f.text;
    }
    return false;
}
