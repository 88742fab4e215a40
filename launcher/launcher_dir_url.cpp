// Folder texts as file URLs.
#include "launcher/launcher_dir_url.h"

#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "host/host_paths.h"

namespace fs = std::filesystem;

namespace {

// Throws when the text is not well-formed UTF-8 (no overlongs, no
// surrogates, nothing above U+10FFFF).
void require_utf8(const std::string &s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = (unsigned char)s[i];
        // n counts the continuation bytes and cp collects the code point, starting with the
        // payload bits of the lead byte. For C3 A9, n is 1 and cp goes from 3 to E9 hex.
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            throw std::range_error("the folder text is not valid UTF-8");
        }
        // The last continuation byte sits at i + n, so a sequence cut off by the end of the text
        // is refused before it is read.
        if (i + n >= s.size())
            throw std::range_error("the folder text is not valid UTF-8");
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char d = (unsigned char)s[i + k];
            if ((d & 0xC0) != 0x80)
                throw std::range_error("the folder text is not valid UTF-8");
            cp = (cp << 6) | (d & 0x3F);
        }
        // Smallest code point for each n; a lower one is overlong. C0 AF decodes to 2F hex, below
        // 80 hex, and is refused.
        static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            throw std::range_error("the folder text is not valid UTF-8");
        i += n + 1;
    }
}

bool copied_unchanged(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string launcher_directory_path_url(const fs::path &path)
{
    std::string body = path.lexically_normal().generic_string();
    for (char &c : body)
        if (c == '\\')
            c = '/';
    // A network path keeps exactly two leading slashes (its host follows).
    if (KorvantelV4::host_is_network_path(path)) {
        // Two slashes stay as they are, one gets a second, none gets both: "/srv/a" becomes
        // "//srv/a".
        if (body.rfind("//", 0) == 0) {
        } else if (!body.empty() && body[0] == '/') {
            body.insert(0, 1, '/');
        } else {
            body.insert(0, "//");
        }
    }
    std::string url;
    if (body.rfind("//", 0) == 0)
        url = "file:";
    else if (!body.empty() && body[0] == '/')
        url = "file://";
    else
        url = "file:///";
    static const char kHex[] = "0123456789ABCDEF";
    // Only the colon at index 1 of a form like "C:/" stays literal; another colon becomes %3A.
    const bool drive = body.size() > 2 && body[1] == ':' && body[2] == '/';
    for (size_t i = 0; i < body.size(); ++i) {
        const unsigned char c = (unsigned char)body[i];
        if (copied_unchanged(c) || (i == 1 && drive)) {
            url += (char)c;
        } else {
            // Works byte by byte, so a space becomes %20 and a two-byte character two escapes. The
            // unsigned type keeps the table index within 0..15.
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0xF];
        }
    }
    return url;
}

bool launcher_directory_url(const char *folder, std::string &url, std::string &error)
{
    url.clear();
    error.clear();
    if (!folder || !folder[0]) {
        error = "No folder selected.";
        return false;
    }
    try {
        const std::string text(folder);
        // Malformed text throws here, before a path is built, and ends in the catch below.
        require_utf8(text);
        const fs::path p(text);
        std::error_code ec;
        const fs::path abs = fs::absolute(p, ec);
        if (ec) {
            error = ec.message();
            return false;
        }
        // status follows symbolic links, so a link to a folder is accepted.
        const fs::file_status st = fs::status(abs, ec);
        if (st.type() == fs::file_type::directory) {
            url = launcher_directory_path_url(abs);
            return true;
        }
        // A missing path is no error of the query: it just is not a folder.
        if (ec && st.type() != fs::file_type::not_found)
            error = ec.message();
        else
            error = "The selected folder does not exist.";
        return false;
    } catch (const std::exception &e) {
        // An exception may come at a late step, so url is emptied again to keep it empty on
        // failure.
        url.clear();
        error = std::string("Invalid folder path: ") + e.what();
        return false;
    }
}
