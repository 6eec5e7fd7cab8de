// Where the tests find their data.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

// The public BMP corpus, from ZARNIK_BMPSUITE or beside the checkout;
// empty when it is not on this machine.
inline std::filesystem::path BmpSuiteDir() {
    if (const char* dir = std::getenv("ZARNIK_BMPSUITE")) return dir;
    std::stringstream dirs(ZARNIK_BMPSUITE_DIRS);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (std::filesystem::is_directory(dir)) return dir;
    }
    return {};
}

inline std::filesystem::path SourceDir() { return ZARNIK_SOURCE_DIR; }
inline std::filesystem::path BinaryDir() { return ZARNIK_BINARY_DIR; }
