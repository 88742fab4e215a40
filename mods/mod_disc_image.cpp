// Disc images as the mod runtime sees them: the SHA-256 of an image or a
// plain file, of a byte range of the stock disc, the data file behind a cue
// sheet, and the derived disc image built with an external VCDIFF decoder
// and kept in the mods root's cache folder under the plan fingerprint.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

#include "disc/disc_limits.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "machine/psx_sha256.h"
#include "mods/runtime_mods.h"
#include "platform/file.h"
#include "platform/process.h"

namespace KorvantelV4 {

namespace fs = std::filesystem;

namespace {

// The result keeps its leading dot and is empty when the name has no extension. Folding only A to
// Z keeps the ".cue" and ".chd" comparisons independent of the locale, so "GAME.CUE" matches as
// well.
std::string lower_extension(const fs::path &p)
{
    std::string ext = p.extension().string();
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return ext;
}

std::string path_text(const fs::path &p) { return p.string(); }

// Finishing consumes the running hash, so a caller must feed in all its data first and start a new
// context for another digest.
std::string final_hex(PsxSha256Ctx &ctx)
{
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    return sha256_hex(digest);
}

// The cue FILE name of one line, or false when the line has none.
bool cue_file_name(const std::string &line, std::string &name)
{
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // The subtraction cannot wrap, because the loop above stops with i no larger than the line's
    // length.
    if (line.size() - i < 4)
        return false;
    for (size_t k = 0; k < 4; ++k) {
        char c = line[i + k];
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c != "FILE"[k])
            return false;
    }
    i += 4;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i >= line.size())
        return false;
    // A quoted name may hold blanks, an unquoted one ends at the first blank. FILE "My Game.bin"
    // BINARY gives My Game.bin, and FILE game.bin BINARY gives game.bin. An opening quote without
    // its partner rejects the line.
    if (line[i] == '"') {
        const size_t close = line.find('"', i + 1);
        if (close == std::string::npos)
            return false;
        name = line.substr(i + 1, close - i - 1);
    } else {
        size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        name = line.substr(i, end - i);
    }
    return !name.empty();
}

// Failure is ignored because the callers are already reporting another error or about to attempt
// the commit, which reports its own. An empty folder is removed too, which the publishing step
// relies on.
void remove_quietly(const fs::path &p)
{
    std::error_code ec;
    fs::remove(p, ec);
}

// The error code is tested last, after the size query has set it, so a file that vanishes between
// the two calls counts as no match. Nothing throws here.
bool regular_file_of_size(const fs::path &p, uint64_t size)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec) && fs::file_size(p, ec) == size && !ec;
}

} // namespace

// Anything but a cue sheet comes back unchanged, without a check that it exists. For a sheet, the
// first FILE line that yields a name decides and later ones are not looked at. An empty path means
// failure, with the reason in error when one was given.
fs::path raw_image_path(const fs::path &image, std::string *error)
{
    if (lower_extension(image) != ".cue")
        return image;
    // A sheet is a short text: read whole and bounded, never from a FIFO.
    std::string sheet;
    if (platform_read_file(image, 1u << 20, &sheet) != 0) {
        if (error)
            *error = "cannot open disc CUE: " + path_text(image);
        return {};
    }
    std::istringstream in(sheet);
    std::string line;
    while (std::getline(in, line)) {
        // getline cuts at the line feed only, so a sheet with CR LF endings would otherwise leave
        // the carriage return at the end of an unquoted name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string name;
        if (!cue_file_name(line, name))
            continue;
        // Cue sheets are Windows-style text: '\' separates folders too.
        for (char &c : name)
            if (c == '\\')
                c = '/';
        // The name is taken relative to the sheet's own folder, not the working directory:
        // discs/game.cue naming tracks\a.bin gives discs/tracks/a.bin. The tidying is purely
        // textual and does not touch the disk.
        return (image.parent_path() / fs::path(name)).lexically_normal();
    }
    if (error)
        *error = "disc CUE has no source file: " + path_text(image);
    return {};
}

// Follows the usual Windows command-line rules, where a backslash is special only in front of a
// double quote. Backslashes are therefore counted and held back until the next character shows
// whether they need doubling.
std::wstring quote_windows_argument(const std::wstring &arg)
{
    if (arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // The held backslashes are doubled and one more escapes the quote itself: one
            // backslash before a quote becomes three.
            out.append(2 * backslashes + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(c);
        backslashes = 0;
    }
    out.append(2 * backslashes, L'\\');
    out.push_back(L'"');
    return out;
}

// An empty path succeeds with an empty hex, so a caller must not take true alone as proof that
// something was hashed. After a failure hex is empty as well.
bool sha256_file(const fs::path &file, std::string &hex, std::string *error)
{
    hex.clear();
    if (file.empty())
        return true;
    const DiscPathResolution where = resolve_disc_path(file);
    // A CHD is hashed by its decoded 2352-byte sectors in LBA order, not by its container bytes,
    // so the digest describes the disc's contents and not how they were compressed.
    if (lower_extension(where.mount_path) == ".chd") {
        PS1::ISOReader reader;
        if (!reader.Open(path_text(where.mount_path))) {
            if (error)
                *error = "cannot decode image fingerprint: " + path_text(where.mount_path);
            return false;
        }
        PsxSha256Ctx ctx;
        psx_sha256_init(&ctx);
        uint8_t raw[2352];
        const uint32_t count = reader.GetSectorCount();
        for (uint32_t lba = 0; lba < count; ++lba) {
            if (!reader.ReadRawSector(lba, raw)) {
                if (error)
                    *error = "cannot finish decoding image fingerprint: " + path_text(where.mount_path);
                return false;
            }
            psx_sha256_update(&ctx, raw, sizeof raw);
        }
        hex = final_hex(ctx);
        return true;
    }
    // When the resolution names no separate data file, the path is hashed as it was given.
    const fs::path data = where.data_path.empty() ? file : where.data_path;
    uint8_t digest[32];
    switch (psx_sha256_file(data, digest, kDiscImageMaxBytes)) {
    case PSX_FILE_HASH_OK:
        hex = sha256_hex(digest);
        return true;
    case PSX_FILE_HASH_OPEN_FAILED:
        if (error)
            *error = "cannot fingerprint image: " + path_text(data);
        return false;
    case PSX_FILE_HASH_NOT_REGULAR:
        if (error)
            *error = "cannot fingerprint image (not a regular file): " + path_text(data);
        return false;
    case PSX_FILE_HASH_TOO_LARGE:
        if (error)
            *error = "cannot fingerprint image (larger than any disc): " + path_text(data);
        return false;
    default:
        if (error)
            *error = "cannot finish fingerprinting image: " + path_text(data);
        return false;
    }
}

// The offset counts bytes in the target's own address space: 2352 per sector for disc_raw, 2048
// for disc_user. User offset 5000 is thus byte 904 of sector 2, while raw offset 5000 is byte 296
// of sector 2. The range must lie wholly on the disc; on refusal hex stays empty.
bool sha256_disc_range(const fs::path &stock, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string &hex, std::string *error)
{
    hex.clear();
    const bool raw = target == ModPatchTarget::disc_raw;
    const uint64_t sector_size = raw ? 2352 : 2048;
    auto refuse = [&](const std::string &message) {
        if (error)
            *error = message;
        return false;
    };
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);

    if (lower_extension(stock) == ".chd") {
        PS1::ISOReader reader;
        if (!reader.Open(path_text(stock)))
            return refuse("cannot open stock CHD range: " + path_text(stock));
        const uint64_t count = reader.GetSectorCount();
        uint8_t sector[2352];
        uint64_t pos = offset;
        uint64_t left = length;
        while (left > 0) {
            const uint64_t lba = pos / sector_size;
            // Compared while still 64 bits wide, since the reader calls below narrow the sector
            // number to 32 bits.
            if (lba >= count)
                return refuse("overlay expected range exceeds stock CHD");
            const bool ok = raw ? reader.ReadRawSector((uint32_t)lba, sector) : reader.ReadSector((uint32_t)lba, sector);
            if (!ok)
                return refuse("cannot decode stock CHD overlay range");
            const uint64_t in_sector = pos % sector_size;
            // A piece ends at the sector's end at the latest, so a range that starts mid-sector
            // reads its tail first and then continues from byte 0 of the next one.
            const uint64_t take = std::min(left, sector_size - in_sector);
            psx_sha256_update(&ctx, sector + in_sector, (size_t)take);
            pos += take;
            left -= take;
        }
        hex = final_hex(ctx);
        return true;
    }

    const fs::path data = raw_image_path(stock, error);
    // The reason was already stored by raw_image_path, so it is not overwritten here.
    if (data.empty())
        return false;
    // Opened first, without waiting, and judged on the opened file: a FIFO
    // or device put under the name is refused, never waited on or read.
    struct Descriptor {
        int fd;
        ~Descriptor()
        {
            // Closing in the destructor covers each of the refusals below as well as the normal
            // return.
            if (fd >= 0)
                ::close(fd);
        }
    } in{platform_open_regular(data.c_str())};
    struct stat st;
    if (in.fd < 0)
        return refuse("cannot open stock image range: " + path_text(data));
    if (::fstat(in.fd, &st) != 0 || st.st_size < 0)
        return refuse("cannot size stock image: " + path_text(data));
    // The size selects the layout: for disc_user, a multiple of 2352 is read as raw sectors.
    // Otherwise the offset is used as the file position unchanged.
    const uint64_t file_size = (uint64_t)st.st_size;
    // User data of a raw image lies at byte 24 of each 2352-byte sector.
    const bool mapped = target == ModPatchTarget::disc_user && file_size != 0 && file_size % 2352 == 0;
    // Checked first so that pos, which climbs from offset to offset + length, cannot wrap round.
    if (length > UINT64_MAX - offset)
        return refuse("overlay expected range exceeds stock image");
    char piece[2048];
    uint64_t pos = offset;
    uint64_t left = length;
    while (left > 0) {
        uint64_t file_pos = pos;
        uint64_t take = std::min<uint64_t>(left, sizeof piece);
        if (mapped) {
            // User offset 5000 maps to 2 * 2352 + 24 + 904 = 5632. The piece must then stop at the
            // end of that sector's user data, because the next user byte lies 304 bytes further on
            // in the file.
            file_pos = (pos / 2048) * 2352 + 24 + pos % 2048;
            take = std::min<uint64_t>(left, 2048 - pos % 2048);
        }
        // Written as a subtraction, after file_pos is known to be within the file, so that no sum
        // can overflow.
        if (file_pos > file_size || take > file_size - file_pos)
            return refuse("overlay expected range exceeds stock image");
        if (!platform_read_at(in.fd, file_pos, piece, size_t(take)))
            return refuse("cannot read stock image overlay range");
        psx_sha256_update(&ctx, piece, (size_t)take);
        pos += take;
        left -= take;
    }
    hex = final_hex(ctx);
    return true;
}

// A non-empty environment variable wins; otherwise the decoder is expected beside the mods folder.
// This only builds the path, and the caller checks that a file is there.
fs::path derived_disc_decoder(const fs::path &mods_root)
{
    const char *env = std::getenv("KORVANTEL_XDELTA3");
    if (env && *env)
        return fs::path(env);
    fs::path root = mods_root;
    // A trailing separator leaves the path without a file name, and its parent is then the same
    // folder. Without this step "/game/mods/" would give /game/mods/xdelta3 in place of
    // /game/xdelta3.
    if (!root.has_filename())
        root = root.parent_path();
    return root.parent_path() / "xdelta3";
}

// True with an empty out means the plan has no derived disc; true with a path means the image
// there matched the declared size and hash. Only the first derived disc of the plan is built. The
// output goes to a temporary file and takes its final name after all checks pass.
bool materialize_derived_disc(RuntimeMods &mods, const ModResolution &plan, fs::path &out, std::string *error)
{
    out.clear();
    if (plan.derived_discs.empty())
        return true;
    const ModResolution::DerivedDisc &d = plan.derived_discs.front();
    auto refuse = [&](const std::string &message) {
        if (error)
            *error = message;
        return false;
    };

    // The patch is verified before the cache is consulted, so a changed patch file is refused even
    // when a good image is already cached.
    std::string patch_hex;
    if (!sha256_file(d.patch, patch_hex, nullptr) || patch_hex != d.patch_sha256)
        return refuse(d.package + ": derived-disc patch checksum failed");

    const fs::path cache = mods.manager.root / "cache";
    const fs::path image = cache / (plan.fingerprint + ".bin");
    // A cached image is used only while it still holds exactly the bytes the
    // package declares: one of the right size but other contents (damaged,
    // or edited by hand) is built again.
    std::string cached_hex;
    // The size comparison comes first because it is cheap and spares hashing a whole image that
    // cannot match.
    if (regular_file_of_size(image, d.output_size) && sha256_file(image, cached_hex, nullptr) &&
        cached_hex == d.output_sha256) {
        out = image;
        return true;
    }
    std::error_code ec;
    fs::create_directories(cache, ec);
    if (ec)
        return refuse("cannot create derived-disc cache: " + ec.message());

    const fs::path decoder = derived_disc_decoder(mods.manager.root);
    if (!fs::is_regular_file(decoder, ec))
        return refuse("this mod needs the trusted xdelta3 decoder, but it is missing: " + path_text(decoder));

    const fs::path source = raw_image_path(mods.disc_path, error);
    if (source.empty())
        return false;

    fs::path temp;
    if (d.output_size > kDiscImageMaxBytes)
        return refuse(d.package + ": derived disc is larger than any disc");
    std::printf("korvantel: building derived disc for %s...\n", d.package.c_str());
    std::fflush(stdout);

    // Decode (-d) from the source (-s) to standard output (-c), without the
    // decoder's own checksum (-n): the output is judged by size and hash. It
    // comes through a pipe so that the decoder is stopped the moment it
    // writes more than the declared size.
    const std::vector<std::string> argv = {path_text(decoder), "-f", "-n", "-d", "-c", "-s",
                                           path_text(source), path_text(d.patch)};
    std::string start_error;
    PlatformProcessOptions options;
    options.pipe_stdout = true;
    // Cleared so that an older error is not reported for this call; if the spawn fails and leaves
    // it at zero, ENOEXEC is reported.
    errno = 0;
    PlatformProcess *decoding = platform_process_spawn(argv, options, &start_error);
    if (!decoding) {
        const int code = errno ? errno : ENOEXEC;
        return refuse("cannot start trusted xdelta3 decoder (Windows error " + std::to_string(code) + ")");
    }
    FILE *sink = platform_fopen_temp(image, &temp, 0666);
    if (!sink) {
        // The text is taken before the process handle is closed, since that call may change errno.
        const std::string why = std::strerror(errno);
        platform_process_close(decoding);
        return refuse("cannot create a derived-disc cache file beside " + path_text(image) + ": " + why);
    }
    std::vector<char> piece(1u << 20);
    uint64_t produced = 0;
    bool oversize = false, written = true;
    for (;;) {
        const long n = platform_process_read(decoding, piece.data(), piece.size());
        if (n <= 0) {
            // Zero is the normal end of the output. A negative count is a failed read and marks
            // the result as unusable.
            written = written && n == 0;
            break;
        }
        // Counted before writing, so the temporary file never receives the piece that passes the
        // declared size.
        produced += uint64_t(n);
        if (produced > d.output_size) {
            oversize = true;
            platform_process_kill(decoding);
            break;
        }
        if (std::fwrite(piece.data(), 1, size_t(n), sink) != size_t(n)) {
            written = false;
            platform_process_kill(decoding);
            break;
        }
    }
    // Buffered data may reach the disk only now, so a full disk can first show up as a failed
    // close.
    if (std::fclose(sink) != 0)
        written = false;
    int status = 0;
    if (platform_process_wait(decoding, -1, &status) != 1)
        status = -1;
    platform_process_close(decoding);
    // Tested before the exit status, because a decoder stopped for writing too much would
    // otherwise be reported as having failed by itself.
    if (oversize) {
        remove_quietly(temp);
        return refuse(d.package + ": derived disc has the wrong output size");
    }
    if (status != 0) {
        remove_quietly(temp);
        return refuse("trusted xdelta3 decoder failed with exit code " + std::to_string(status));
    }
    if (!written) {
        remove_quietly(temp);
        return refuse("cannot write derived-disc cache file " + path_text(temp));
    }
    // The loop above catches only too much output; a decoder that ends early with status 0 is
    // caught here.
    if (!regular_file_of_size(temp, d.output_size)) {
        remove_quietly(temp);
        return refuse(d.package + ": derived disc has the wrong output size");
    }
    std::string out_hex;
    // Reads the finished file back from disk. With the decoder's own check switched off, this is
    // what ties the contents to the package's declaration.
    if (!sha256_file(temp, out_hex, nullptr) || out_hex != d.output_sha256) {
        remove_quietly(temp);
        return refuse(d.package + ": derived disc checksum failed");
    }
    // Something other than a file in the way (an empty folder) is cleared
    // first; a file is replaced by the rename itself.
    if (fs::exists(fs::symlink_status(image, ec)) && !fs::is_regular_file(image, ec))
        remove_quietly(image);
    std::string publish_error;
    if (!platform_commit_file(temp, image, &publish_error)) {
        remove_quietly(temp);
        return refuse("cannot publish derived-disc cache: " + publish_error);
    }
    std::printf("korvantel: cached derived disc %s\n", path_text(image).c_str());
    out = image;
    return true;
}

} // namespace KorvantelV4
