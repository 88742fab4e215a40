// Runs a test body inside a fresh private folder. Crash notes and other
// files the runtime writes into the working directory then cannot collide
// between test processes that CTest runs in parallel.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class ScopedTempCwd {
public:
    ScopedTempCwd() : old_(std::filesystem::current_path()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kv-test-XXXXXX").string();
        if (mkdtemp(tmpl.data())) {
            dir_ = tmpl;
            std::filesystem::current_path(dir_);
        }
    }
    ~ScopedTempCwd() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    ScopedTempCwd(const ScopedTempCwd &) = delete;
    ScopedTempCwd &operator=(const ScopedTempCwd &) = delete;

private:
    std::filesystem::path old_;
    std::filesystem::path dir_;
};
