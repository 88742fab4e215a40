// Mod packages: manifests, the catalogue and the plug-ins compiled into the
// program.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace KorvantelV4 {

// The result of auditing mod manifests against the plug-ins compiled in.
struct ModPluginAudit {
    std::vector<std::string> undeclared;  // compiled-in ids no manifest declares
    std::vector<std::string> declared;    // ids the manifests declare
    std::vector<std::string> errors;      // "<manifest path>: <message>"
    size_t manifests = 0;                 // manifests read
};

// Reads the manifests and compares their declared plug-in ids with the ids
// compiled into the program.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string> &manifest_paths);

// The plug-in ids compiled into the program.
std::vector<std::string> mod_registered_plugin_ids();

} // namespace KorvantelV4
