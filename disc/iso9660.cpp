// ISO 9660 file access of the disc image reader: the primary volume
// descriptor at sector 16, listings of the root and of the directories
// directly below it, look-up and reading of files by path, and the BIOS's
// look-up at any depth that the boot reader uses. Every directory is walked
// by the one listing below. The file system is read from the image as
// stored.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "disc/iso_reader.h"

namespace PS1 {

namespace {

constexpr uint32_t kSectorBytes = 2048;
constexpr uint32_t kPathDirSectors = 64;  // what the BIOS reads of a directory

std::string upper_copy(const std::string& s) {
    std::string u = s;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Parses the record at buf[off]; the identifier is read only inside the
// buffer. Returns false for records that carry no usable name.
bool parse_record(const uint8_t* buf, size_t buf_len, size_t off, ISOFileEntry& out) {
    if (off >= buf_len || buf[off] <= 32 || buf_len - off < 33) return false;
    const uint8_t* r = buf + off;
    out.lba = ISOReader::Read733(r + 2);
    out.size = ISOReader::Read733(r + 10);
    out.is_directory = (r[25] & 0x02) != 0;
    const size_t n = r[32];
    if (n == 0) return false;
    const size_t avail = buf_len - off - 33;
    if (n == 1 && avail >= 1 && r[33] == 0) {
        out.name = ".";
        return true;
    }
    if (n == 1 && avail >= 1 && r[33] == 1) {
        out.name = "..";
        return true;
    }
    const size_t limit = std::min(n, avail);
    size_t len = 0;
    while (len < limit && r[33 + len] != ';') ++len;
    out.name.assign(reinterpret_cast<const char*>(r + 33), len);
    return true;
}

// A recorded name (already cut at its version) matches a path part: equal
// without letter case once a trailing dot is dropped.
bool bios_name_match(const std::string& recorded, const char* part, size_t n) {
    size_t k = recorded.size();
    if (k > 0 && recorded[k - 1] == '.') --k;
    if (k != n) return false;
    for (size_t i = 0; i < k; ++i)
        if (std::toupper(static_cast<unsigned char>(recorded[i])) != std::toupper(static_cast<unsigned char>(part[i])))
            return false;
    return true;
}

}  // namespace

uint32_t ISOReader::Read733(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool ISOReader::ParseVolumeDescriptor() {
    uint8_t sector[kSectorBytes];
    if (!ReadSector(16, sector)) return false;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    volume_id.clear();
    for (int i = 40; i < 72; ++i) {
        if (sector[i] != 0x00 && sector[i] != 0x20) volume_id.push_back(static_cast<char>(sector[i]));
    }
    root_lba = Read733(sector + 158);
    root_size = Read733(sector + 166);
    return true;
}

bool ISOReader::ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& out) const {
    if (record == nullptr || record[0] <= 32) return false;
    // A whole record is at most 255 bytes; its length byte bounds the read.
    return parse_record(record, record[0], 0, out);
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t size) {
    std::vector<ISOFileEntry> result;
    if (!open || lba == 0 || size == 0) return result;

    // The size comes from the disc: count in 64 bits and refuse an extent
    // that runs past the end of the image before allocating anything.
    const uint64_t sectors = (static_cast<uint64_t>(size) + kSectorBytes - 1) / kSectorBytes;
    if (static_cast<uint64_t>(lba) + sectors > GetSectorCount()) return result;

    // The sector count includes gaps a cue sheet may make as long as it
    // likes, so the extent is read a sector at a time and the buffer grows
    // only with sectors that hold records: a sector that begins with a zero
    // length ends the listing (the walk below stops there too).
    std::vector<uint8_t> buf;
    for (uint64_t i = 0; i < sectors; ++i) {
        uint8_t sector[kSectorBytes];
        if (!ReadSector(static_cast<uint32_t>(lba + i), sector)) return result;
        if (i > 0 && sector[0] == 0) break;
        buf.insert(buf.end(), sector, sector + kSectorBytes);
    }
    size = static_cast<uint32_t>(std::min<uint64_t>(size, buf.size()));

    size_t off = 0;
    while (off < size) {
        size_t len = buf[off];
        if (len == 0) {
            if (off % kSectorBytes == 0) break;
            off = (off / kSectorBytes + 1) * kSectorBytes;
            if (off >= size) break;
            len = buf[off];
            if (len == 0) break;
        }
        const size_t rec = off;
        // A record ends in the sector it begins in; one that would run on
        // into the next sector ends the walk of its own.
        if (rec % kSectorBytes + len > kSectorBytes) {
            off = (rec / kSectorBytes + 1) * kSectorBytes;
            continue;
        }
        off += len;
        if (off > buf.size()) break;
        if (len >= 33) {
            ISOFileEntry e;
            if (parse_record(buf.data(), buf.size(), rec, e) && e.name != "." && e.name != "..")
                result.push_back(std::move(e));
        }
    }
    return result;
}

std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& dir) {
    if (!open) return {};
    if (dir.empty()) return ListFilesByLBA(root_lba, root_size);
    if (dir.find('/') != std::string::npos || dir.find('\\') != std::string::npos) return {};
    const std::string want = upper_copy(dir);
    for (const ISOFileEntry& e : ListFilesByLBA(root_lba, root_size)) {
        if (e.is_directory && upper_copy(e.name) == want)
            return ListFilesByLBA(e.lba, e.size == 0 ? kSectorBytes : e.size);
    }
    return {};
}

bool ISOReader::FindFile(const std::string& path, ISOFileEntry& out) {
    if (!open) return false;
    size_t s = path.find('/');
    if (s == std::string::npos) s = path.find('\\');

    std::vector<ISOFileEntry> listing;
    std::string target;
    if (s == std::string::npos) {
        listing = ListFilesByLBA(root_lba, root_size);
        target = path;
    } else {
        listing = ListFiles(path.substr(0, s));
        target = path.substr(s + 1);
    }
    const std::string want = upper_copy(target);
    for (const ISOFileEntry& e : listing) {
        if (upper_copy(e.name) == want) {
            out = e;
            return true;
        }
    }
    return false;
}

bool ISOReader::FindPath(const std::string& path, ISOFileEntry& out) {
    if (!open || root_lba == 0) return false;
    ISOFileEntry dir;
    dir.lba = root_lba;
    dir.size = root_size;
    dir.is_directory = true;
    const uint64_t total = GetSectorCount();
    size_t at = 0;
    // Each step takes one part of the path: a directory that names itself
    // or its parent cannot keep the look-up going.
    for (;;) {
        while (at < path.size() && (path[at] == '\\' || path[at] == '/')) ++at;
        size_t end = at;
        while (end < path.size() && path[end] != '\\' && path[end] != '/' && path[end] != ';') ++end;
        if (end == at) return false;
        if (dir.lba >= total) return false;
        // The directory's size comes from the disc: only its first sectors
        // are read, and only those the image holds.
        const uint64_t held = (total - dir.lba) * kSectorBytes;
        const uint64_t bytes = std::min<uint64_t>({dir.size, uint64_t{kPathDirSectors} * kSectorBytes, held});
        bool found = false;
        for (ISOFileEntry& e : ListFilesByLBA(dir.lba, static_cast<uint32_t>(bytes))) {
            if (bios_name_match(e.name, path.data() + at, end - at)) {
                dir = std::move(e);
                found = true;
                break;
            }
        }
        if (!found) return false;
        if (end < path.size() && path[end] == ';') {
            ++end;
            while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
        }
        if (end == path.size()) {
            out = std::move(dir);
            return true;
        }
        at = end;
    }
}

uint64_t ISOReader::ReadFile(const std::string& path, uint8_t* dst, uint64_t max) {
    if (dst == nullptr) return 0;
    ISOFileEntry e;
    if (!FindFile(path, e)) return 0;
    return ReadEntry(e, dst, max);
}

uint64_t ISOReader::ReadEntry(const ISOFileEntry& e, uint8_t* dst, uint64_t max) {
    if (dst == nullptr) return 0;
    const uint64_t n = std::min<uint64_t>(max, e.size);
    const uint64_t sectors = (n + kSectorBytes - 1) / kSectorBytes;
    uint8_t bounce[kSectorBytes];
    uint64_t total = 0;
    for (uint64_t i = 0; i < sectors && open; ++i) {
        const uint64_t lba = static_cast<uint64_t>(e.lba) + i;
        if (lba > 0xFFFFFFFFull || !ReadSector(static_cast<uint32_t>(lba), bounce)) break;
        const uint64_t chunk = std::min<uint64_t>(kSectorBytes, n - total);
        std::memcpy(dst + total, bounce, static_cast<size_t>(chunk));
        total += chunk;
    }
    return total;
}

uint64_t ISOReader::GetFileSize(const std::string& path) {
    ISOFileEntry e;
    return FindFile(path, e) ? e.size : 0;
}

}  // namespace PS1
