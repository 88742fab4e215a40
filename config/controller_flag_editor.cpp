#include "config/controller_flag_editor.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <toml.hpp>

#include "config/user_settings.h"
#include "platform/file.h"

namespace KorvantelV4 {

namespace {

constexpr size_t k_max_game_toml_bytes = 16u << 20;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

size_t first_non_blank(const std::string &line)
{
    size_t i = 0;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    return i;
}

bool is_header(const std::string &line)
{
    const size_t i = first_non_blank(line);
    return i < line.size() && line[i] == '[';
}

// "[controller]" exactly, or with spaces or tabs inside the brackets (the
// same table to a TOML reader). Dotted and array headers are other tables.
bool is_controller_header(const std::string &line)
{
    const size_t open = line.find('[');
    const size_t close = line.find(']', open + 1);
    if (close == std::string::npos)
        return false;
    std::string name = line.substr(open + 1, close - open - 1);
    size_t a = 0, b = name.size();
    while (a < b && is_blank(name[a]))
        ++a;
    while (b > a && is_blank(name[b - 1]))
        --b;
    return name.compare(a, b - a, "controller") == 0 && b - a == 10;
}

// Whether the line (a body line, not blank, not a comment) sets `name`:
// the key bare or in quotes, then any spaces or tabs, then '='.
bool sets_key(const std::string &line, const std::string &name)
{
    size_t i = first_non_blank(line);
    const auto match_at = [&](size_t at) { return line.compare(at, name.size(), name) == 0; };
    if (i < line.size() && (line[i] == '"' || line[i] == '\'')) {
        const char q = line[i];
        if (!match_at(i + 1) || i + 1 + name.size() >= line.size() || line[i + 1 + name.size()] != q)
            return false;
        i += name.size() + 2;
    } else {
        if (!match_at(i))
            return false;
        i += name.size();
    }
    while (i < line.size() && is_blank(line[i]))
        ++i;
    return i < line.size() && line[i] == '=';
}

bool parses_as_toml(const std::string &text)
{
    try {
        (void)config_parse_toml_text(text, "game.toml");
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool upsert_game_toml_controller_bool(const std::filesystem::path &path, const char *name_c, bool value)
{
    if (name_c == nullptr || name_c[0] == '\0')
        return false;
    const std::string name = name_c;

    // A missing file is created; one that exists must be read completely,
    // or it is left alone.
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    const bool missing = st.type() == std::filesystem::file_type::not_found;
    if (ec && !missing)
        return false;
    std::filesystem::path target = path;
    std::string text;
    if (!missing) {
        if (!std::filesystem::is_regular_file(st))
            return false;
        // Write through a symbolic link to the file it names, as an edit in
        // place would; and keep a file its owner made read-only.
        target = std::filesystem::canonical(path, ec);
        if (ec || ::access(target.c_str(), W_OK) != 0)
            return false;
        if (platform_read_file(target, k_max_game_toml_bytes, &text) != 0)
            return false;
    }

    const std::string new_line = name + " = " + (value ? "true" : "false");
    const bool ended_with_lf = !text.empty() && text.back() == '\n';

    std::vector<std::string> lines;
    {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(std::move(line));
            start = end + 1;
        }
    }

    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (is_header(lines[i]) && is_controller_header(lines[i])) {
            header = i;
            break;
        }
    }

    std::string out;
    if (header == lines.size()) {
        // CR LF pairs become LF, as everywhere in the rewritten file.
        for (size_t i = 0; i < lines.size(); ++i) {
            out += lines[i];
            if (i + 1 < lines.size() || ended_with_lf)
                out += '\n';
        }
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
    } else {
        size_t body_end = header + 1;
        while (body_end < lines.size() && !is_header(lines[body_end]))
            ++body_end;
        bool replaced = false;
        size_t last_content = header;
        for (size_t i = header + 1; i < body_end; ++i) {
            const size_t nb = first_non_blank(lines[i]);
            if (nb == lines[i].size())
                continue;
            last_content = i;
            if (lines[i][nb] == '#')
                continue;
            if (!replaced && sets_key(lines[i], name)) {
                lines[i] = new_line;
                replaced = true;
            }
        }
        if (!replaced)
            lines.insert(lines.begin() + std::ptrdiff_t(last_content + 1), new_line);
        for (size_t i = 0; i < lines.size(); ++i) {
            out += lines[i];
            if (i + 1 < lines.size() || ended_with_lf)
                out += '\n';
        }
    }

    // A textual edit cannot see every way TOML can spell a table or key (an
    // inline controller table, a dotted key); never turn a file the game
    // could read into one it cannot.
    if (!missing && !parses_as_toml(out) && parses_as_toml(text))
        return false;

    return platform_write_file_atomic(target, out.data(), out.size());
}

} // namespace KorvantelV4
