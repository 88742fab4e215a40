// The TOML side of the manifest reader, shared by the mod modules that read
// manifest entries.
#pragma once

#include <string>
#include <vector>

#include <toml.hpp>

#include "mods/mod_packages.h"

namespace KorvantelV4 {

// Fills conditions from an entry's "when_option"/"when_value" and "when"
// keys and checks them against the options of feature_id. Throws
// std::runtime_error with table_name and the rule's message, or the TOML
// library's error.
void read_conditions(const toml::value &entry, const std::vector<ModOption> &options, const std::string &feature_id,
                     ModConditions &conditions, const std::string &table_name);

// The text as a TOML basic string, quotes included: line feed, carriage
// return, quote and backslash escaped, other control bytes but tab as
// \u00XX, everything else copied.
std::string quote_toml(const std::string &s);

} // namespace KorvantelV4
