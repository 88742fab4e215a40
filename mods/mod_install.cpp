// Package archive installation: our own ZIP reader (stored and deflated
// entries) over an archive held whole in memory, extraction into a private
// staging folder, validation of the staged manifest, and publication by one
// rename that never replaces.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "machine/crc32.h"
#include "mods/mod_inflate.h"
#include "mods/mod_packages.h"

namespace KorvantelV4 {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t k_max_entries = 4096;
constexpr uint64_t k_end_record = 22;
constexpr uint64_t k_end_search = 65557;  // the record plus the largest comment
constexpr uint32_t k_sig_end = 0x06054B50;
constexpr uint32_t k_sig_central = 0x02014B50;
constexpr uint32_t k_sig_local = 0x04034B50;

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct ZipEntry {
    std::string name;  // '/' separators; a folder keeps its trailing '/'
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool is_directory = false;
};

struct Failure {
    std::string message;
};

// The entry name as a relative path: single dots dropped, "name/.." pairs
// cancelled (the name passed safe_archive_name, so nothing climbs out).
fs::path relative_path(const std::string &name)
{
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= name.size()) {
        size_t end = name.find('/', at);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    fs::path p;
    for (const std::string &part : parts)
        p /= part;
    return p;
}

// Writes bytes as a new regular file (never through a link); false on any
// failure of open, write or close.
bool write_whole(const fs::path &path, const uint8_t *data, size_t size)
{
    // O_NONBLOCK: a FIFO at the name fails the open (no reader) instead of
    // holding it; anything but a regular file is refused.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += size_t(n);
    }
    return ::close(fd) == 0;
}

// The name with each zero byte written as \0, for messages.
std::string visible_name(const std::string &name)
{
    std::string out;
    for (const char c : name) {
        if (c == '\0')
            out += "\\0";
        else
            out.push_back(c);
    }
    return out;
}

bool object_exists(const fs::path &p)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    return fs::exists(st) || (ec && ec != std::errc::no_such_file_or_directory);
}

std::vector<ZipEntry> read_directory(const std::vector<uint8_t> &zip)
{
    const uint64_t size = zip.size();
    if (size < k_end_record)
        throw Failure{"not a ZIP archive"};
    const uint8_t *z = zip.data();
    const uint64_t lowest = size > k_end_search ? size - k_end_search : 0;
    uint64_t end = UINT64_MAX;
    for (uint64_t pos = size - k_end_record;; --pos) {
        if (le32(z + pos) == k_sig_end) {
            end = pos;
            break;
        }
        if (pos == lowest)
            break;
    }
    if (end == UINT64_MAX)
        throw Failure{"ZIP end record is missing"};
    const uint64_t count = le16(z + end + 10);
    const uint64_t dir_size = le32(z + end + 12);
    const uint64_t dir_offset = le32(z + end + 16);
    if (count > k_max_entries)
        throw Failure{"archive has " + std::to_string(count) + " entries; a package may have at most " +
                      std::to_string(k_max_entries)};
    if (dir_offset + dir_size > size)
        throw Failure{"ZIP central directory is invalid"};
    if (count == 0)
        throw Failure{"archive root does not contain manifest.toml"};

    std::vector<ZipEntry> entries;
    entries.reserve(size_t(count));
    uint64_t pos = dir_offset;
    uint64_t total = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (pos > size || size - pos < 46 || le32(z + pos) != k_sig_central)
            throw Failure{"ZIP entry record is invalid"};
        const uint8_t *h = z + pos;
        const uint16_t flags = le16(h + 8);
        ZipEntry e;
        e.method = le16(h + 10);
        if (flags & 1)
            throw Failure{"encrypted ZIP entries are not supported"};
        if (e.method != 0 && e.method != 8)
            throw Failure{"ZIP compression method is not supported"};
        e.crc32 = le32(h + 16);
        e.compressed_size = le32(h + 20);
        e.uncompressed_size = le32(h + 24);
        const uint64_t n = le16(h + 28), m = le16(h + 30), k = le16(h + 32);
        e.local_header_offset = le32(h + 42);
        if (size - pos < 46 + n + m + k)
            throw Failure{"ZIP entry name is truncated"};
        e.name.assign(reinterpret_cast<const char *>(h + 46), size_t(n));
        for (char &c : e.name)
            if (c == '\\')
                c = '/';
        e.is_directory = !e.name.empty() && e.name.back() == '/';
        const std::string tested = e.is_directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        // A zero byte would cut the name short where the system reads it
        // (and in every message that shows it): named as such, shown as \0.
        if (e.name.find('\0') != std::string::npos)
            throw Failure{"ZIP entry name holds a zero byte: " + visible_name(e.name)};
        if (!safe_archive_name(tested))
            throw Failure{"unsafe ZIP path: " + e.name};
        total += e.uncompressed_size;
        if (total > k_mod_read_file_limit)
            throw Failure{"expanded archive exceeds the size limit"};
        entries.push_back(std::move(e));
        pos += 46 + n + m + k;
    }
    return entries;
}

void extract(const std::vector<uint8_t> &zip, const ZipEntry &e, const fs::path &staging)
{
    const fs::path target = staging / relative_path(e.name);
    std::error_code ec;
    if (e.is_directory) {
        fs::create_directories(target, ec);
        if (ec)
            throw Failure{"cannot create archive directory: " + ec.message()};
        return;
    }
    const uint64_t size = zip.size();
    const uint8_t *z = zip.data();
    const uint64_t off = e.local_header_offset;
    if (off > size || size - off < 30 || le32(z + off) != k_sig_local)
        throw Failure{"ZIP local entry is invalid"};
    const uint64_t start = off + 30 + le16(z + off + 26) + le16(z + off + 28);
    if (start > size || size - start < e.compressed_size)
        throw Failure{"ZIP entry payload is invalid"};
    const uint8_t *bytes = z + start;
    std::vector<uint8_t> inflated;
    uint64_t length = e.compressed_size;
    if (e.method == 0) {
        if (e.compressed_size != e.uncompressed_size)
            throw Failure{"stored ZIP entry has inconsistent size"};
    } else {
        if (!inflate_deflate(bytes, e.compressed_size, e.uncompressed_size, inflated))
            throw Failure{"cannot inflate ZIP entry: " + e.name};
        bytes = inflated.data();
        length = inflated.size();
    }
    if (crc32_compute(bytes, size_t(length)) != e.crc32)
        throw Failure{"ZIP entry checksum failed: " + e.name};
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        throw Failure{"cannot create archive parent directory: " + ec.message()};
    if (!write_whole(target, bytes, size_t(length)))
        throw Failure{"cannot extract archive entry: " + e.name};
}

// A message about the unpacked package names the archive's entries, not
// the staging folder they were unpacked into: "manifest.toml: ...",
// "cannot open data/x.bin".
std::string entry_message(std::string message, const fs::path &staging)
{
    const std::string folder = staging.string() + "/";
    for (size_t at = message.find(folder); at != std::string::npos; at = message.find(folder, at))
        message.erase(at, folder.size());
    return message;
}

// Every refusal names the archive it is about (once).
std::string archive_message(const fs::path &archive, const std::string &message)
{
    const std::string name = archive.string();
    if (message.find(name) != std::string::npos)
        return message;
    return name + ": " + message;
}

} // namespace

bool ModPackageManager::install_archive(const fs::path &archive, std::string *id, std::string *version,
                                        std::string *error)
{
    const fs::path staging_root = root / ".staging";
    bool made_staging_root = false;
    fs::path staging;  // set once this install created it
    // Whatever happens, the staging root this install made goes when empty.
    struct RootCleanup {
        const fs::path &root;
        const bool &made;
        ~RootCleanup()
        {
            std::error_code ec;
            if (made && fs::is_directory(fs::symlink_status(root, ec)) && fs::is_empty(root, ec))
                fs::remove(root, ec);
        }
    } root_cleanup{staging_root, made_staging_root};
    try {
        std::vector<uint8_t> zip;
        std::string message;
        if (!read_file(archive, zip, &message, "archive is too large"))
            throw Failure{message};
        const std::vector<ZipEntry> entries = read_directory(zip);
        // Exactly one entry is the package's manifest. A second one (under
        // the same name, or one that lands on it, "./manifest.toml") would
        // silently replace the first as it is extracted: which package the
        // archive holds would be a matter of entry order, so it is refused.
        bool has_manifest = false;
        size_t manifests = 0;
        for (const ZipEntry &e : entries) {
            has_manifest = has_manifest || (!e.is_directory && e.name == "manifest.toml");
            manifests += !e.is_directory && relative_path(e.name) == "manifest.toml";
        }
        if (!has_manifest)
            throw Failure{"archive root does not contain manifest.toml"};
        if (manifests > 1)
            throw Failure{"archive holds more than one manifest.toml"};

        std::error_code ec;
        const fs::path work = staging_root / ("install-" + std::to_string(crc32_compute(zip.data(), zip.size())));
        // The staging root is made for this install when there is none, and
        // goes again with it (below) unless another install uses it by then.
        made_staging_root = !object_exists(staging_root);
        for (int attempt = 0;; ++attempt) {
            fs::create_directories(staging_root, ec);
            if (ec)
                throw Failure{"cannot create install staging root: " + ec.message()};
            if (object_exists(work))
                throw Failure{"install staging path already exists; remove " + work.string()};
            if (fs::create_directory(work, ec) && !ec)
                break;
            // A concurrent install may have removed the empty root meanwhile.
            if (ec != std::errc::no_such_file_or_directory || attempt == 3)
                throw Failure{"cannot create staging directory: " + (ec ? ec.message() : std::string("it exists"))};
        }
        staging = work;

        for (const ZipEntry &e : entries)
            extract(zip, e, staging);
        zip = {};

        ModPackage package;
        if (!read_manifest(staging / "manifest.toml", package, &message))
            throw Failure{entry_message(message, staging)};
        if (!developer_channel && !strip_developer_features(package))
            throw Failure{"this package contains only developer-channel features, which are not available in this "
                          "build"};
        // The version becomes a folder name: a pre-release tail may hold any
        // character, so one with a separator is refused.
        if (package.version.find_first_of("/\\") != std::string::npos ||
            package.version.find('\0') != std::string::npos)
            throw Failure{"package version is not usable as a folder name"};

        const fs::path dest = installed_root() / package.id / package.version;
        if (object_exists(dest))
            throw Failure{"package version is already installed: " + package.id + " " + package.version + " is in " +
                          dest.string() + "; raise the version in the package's manifest.toml, or remove the " +
                          "installed " + package.version + " first"};
        fs::create_directories(dest.parent_path(), ec);
        if (ec)
            throw Failure{"cannot create package directory: " + ec.message()};
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) != 0)
            throw Failure{"cannot publish installed package: " + std::string(std::strerror(errno))};
        staging.clear();

        // The catalogue entry is read from where the package now lives, so
        // its payload paths name the installed folder.
        ModPackage installed;
        if (read_manifest(dest / "manifest.toml", installed, nullptr) &&
            (developer_channel || strip_developer_features(installed)))
            package = std::move(installed);
        else
            package.directory = dest;
        package.origin = ModPackageOrigin::installed;
        if (id)
            *id = package.id;
        if (version)
            *version = package.version;
        const std::string key_id = package.id, key_version = package.version;
        catalog[key_id][key_version] = std::move(package);
        return true;
    } catch (const Failure &f) {
        if (error)
            *error = archive_message(archive, f.message);
    } catch (const std::exception &e) {
        if (error)
            *error = archive_message(archive, std::string("cannot install archive: ") + e.what());
    }
    if (!staging.empty()) {
        std::error_code ec;
        fs::remove_all(staging, ec);
    }
    return false;
}

} // namespace KorvantelV4
