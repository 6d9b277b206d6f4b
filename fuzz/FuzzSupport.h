// Shared pieces of the fuzz targets: a private folder for the files a reader needs, and a check
// that stops the run with a message (libFuzzer keeps the input that stopped it).
#pragma once

#include "SysUtils.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzz {

namespace fs = std::filesystem;

// A folder of this process's own, removed when the process ends normally.
inline const fs::path& WorkDir() {
    struct TDir {
        fs::path Path;
        TDir() {
            // On a RAM disk where there is one: the targets write a file per input.
            fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
            String pattern = (base / "zarn-fuzz-XXXXXX").string();
            if (!mkdtemp(pattern.data())) {
                std::perror("mkdtemp");
                std::abort();
            }
            Path = pattern;
        }
        ~TDir() {
            std::error_code ec;
            fs::remove_all(Path, ec);
        }
    };
    static TDir dir;
    return dir.Path;
}

inline String File(const String& Name) {
    return (WorkDir() / Name).string();
}

inline void WriteFile(const String& Path, std::string_view Text) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
}

inline String ReadFile(const String& Path) {
    std::ifstream in(Path, std::ios::binary);
    return String(std::istreambuf_iterator<char>(in), {});
}

// A broken promise: the message goes to standard error and the run stops as a crash.
[[noreturn]] inline void Fail(const String& What) {
    std::fprintf(stderr, "fuzz check failed: %s\n", What.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void Require(bool Holds, const String& What) {
    if (!Holds) Fail(What);
}

} // namespace fuzz
