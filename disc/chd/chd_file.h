// Reader of CHD ("MComprHD") version 5 files: compressed hunks of data with
// a hunk map and a chain of metadata records. Only what a CD image needs is
// offered: read-only files without a parent, the CD codecs (cdzl, cdlz,
// cdfl, cdzs) and uncompressed hunks.
//
// The calls and error numbers follow the long-standing CHD library
// interface so the disc reader sees the codes it expects.
#pragma once

#include <cstdint>

enum chd_error : int {
    CHDERR_NONE = 0,
    CHDERR_NO_INTERFACE = 1,
    CHDERR_OUT_OF_MEMORY = 2,
    CHDERR_INVALID_FILE = 3,
    CHDERR_INVALID_PARAMETER = 4,
    CHDERR_INVALID_DATA = 5,
    CHDERR_FILE_NOT_FOUND = 6,
    CHDERR_REQUIRES_PARENT = 7,
    CHDERR_FILE_NOT_WRITEABLE = 8,
    CHDERR_READ_ERROR = 9,
    CHDERR_WRITE_ERROR = 10,
    CHDERR_CODEC_ERROR = 11,
    CHDERR_INVALID_PARENT = 12,
    CHDERR_HUNK_OUT_OF_RANGE = 13,
    CHDERR_DECOMPRESSION_ERROR = 14,
    CHDERR_COMPRESSION_ERROR = 15,
    CHDERR_CANT_CREATE_FILE = 16,
    CHDERR_CANT_VERIFY = 17,
    CHDERR_NOT_SUPPORTED = 18,
    CHDERR_METADATA_NOT_FOUND = 19,
    CHDERR_INVALID_METADATA_SIZE = 20,
    CHDERR_UNSUPPORTED_VERSION = 21,
    CHDERR_VERIFY_INCOMPLETE = 22,
    CHDERR_INVALID_METADATA = 23,
    CHDERR_INVALID_STATE = 24,
    CHDERR_OPERATION_PENDING = 25,
    CHDERR_NO_ASYNC_OPERATION = 26,
    CHDERR_UNSUPPORTED_FORMAT = 27,
};

constexpr int CHD_OPEN_READ = 1;

constexpr uint32_t CHD_CODEC_NONE = 0;
constexpr uint32_t CHD_CODEC_CD_ZLIB = 0x63647a6c;  // "cdzl"
constexpr uint32_t CHD_CODEC_CD_LZMA = 0x63646c7a;  // "cdlz"
constexpr uint32_t CHD_CODEC_CD_FLAC = 0x6364666c;  // "cdfl"
constexpr uint32_t CHD_CODEC_CD_ZSTD = 0x63647a73;  // "cdzs"

constexpr uint32_t CDROM_TRACK_METADATA_TAG = 0x43485452;   // "CHTR"
constexpr uint32_t CDROM_TRACK_METADATA2_TAG = 0x43485432;  // "CHT2"

constexpr uint32_t CHD_CD_FRAME_BYTES = 2448;   // sector + subcode
constexpr uint32_t CHD_CD_SECTOR_BYTES = 2352;
constexpr uint32_t CHD_CD_SUBCODE_BYTES = 96;

struct chd_header {
    uint32_t length = 0;      // header bytes (124)
    uint32_t version = 0;     // 5
    uint32_t compression[4] = {};
    uint64_t logicalbytes = 0;
    uint64_t mapoffset = 0;
    uint64_t metaoffset = 0;
    uint32_t hunkbytes = 0;
    uint32_t unitbytes = 0;
    uint32_t totalhunks = 0;
    uint64_t unitcount = 0;
    uint8_t rawsha1[20] = {};
    uint8_t sha1[20] = {};
    uint8_t parentsha1[20] = {};
};

struct chd_file;

// Opens a CHD read-only. mode must be CHD_OPEN_READ and parent null; a file
// that needs a parent fails with CHDERR_REQUIRES_PARENT, versions other than
// 5 with CHDERR_UNSUPPORTED_VERSION.
chd_error chd_open(const char* filename, int mode, chd_file* parent, chd_file** chd);
void chd_close(chd_file* chd);
const chd_header* chd_get_header(const chd_file* chd);

// The searchindex-th metadata record with searchtag (0 matches any tag).
// Copies at most outputlen bytes; resultlen receives the full length.
chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output,
                           uint32_t outputlen, uint32_t* resultlen, uint32_t* resulttag,
                           uint8_t* resultflags);

// Decompresses one hunk (hunkbytes bytes) into buffer; the hunk's CRC-16 is
// checked where the map records one.
chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer);

// Reads every hunk and checks the data SHA-1 and the overall SHA-1 of the
// header (data plus checksummed metadata). Slow: it decodes the whole file.
chd_error chd_verify(chd_file* chd);

// CRC-16 (polynomial 0x1021, initial 0xFFFF, MSB first) as used by the map.
uint16_t chd_crc16(const uint8_t* data, uint32_t len);

// Regenerates the sync pattern and the P/Q parity bytes (ECMA-130 RSPC) of
// a 2352-byte Mode 1 or Mode 2 Form 1 sector; Mode 2 parity is computed
// over a zeroed header as the standard prescribes.
void chd_cd_ecc_generate(uint8_t* sector);
