// Measures a speaker WAV with tests/sound/measure.py (numpy and sox): its
// format, its tones and the alias figure of a stretch.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "paths.h"

struct HeardTone {
    double start, end, frequency;  // seconds, Hz
    long cycles;
};

struct SoundMeasure {
    bool ok = false;
    std::string output;  // what the script printed, for messages
    int rate = 0, channels = 0, bits = 0;
    long samples = 0;
    int peak = 0;
    std::vector<HeardTone> tones;
    double aliasDb = 0, aliasAt = 0;
};

// Why the sound cannot be measured here (empty when it can).
inline std::string SoundToolsMissing() {
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) return "python3-numpy is not installed";
    if (std::system("sox --version >/dev/null 2>&1") != 0) return "sox is not installed";
    return {};
}

// The alias figure is taken over `aliasFrom`..`aliasTo` seconds when they differ.
inline SoundMeasure MeasureSound(const std::filesystem::path& wav, double aliasFrom = 0, double aliasTo = 0) {
    SoundMeasure m;
    std::string command = "/usr/bin/python3 '" + (SourceDir() / "tests/sound/measure.py").string() + "' '" +
                          wav.string() + "'";
    if (aliasTo > aliasFrom) command += " --alias " + std::to_string(aliasFrom) + " " + std::to_string(aliasTo);
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return m;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) m.output.append(buffer, n);
    m.ok = ::pclose(pipe) == 0;
    std::istringstream lines(m.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "rate") words >> m.rate;
        else if (key == "channels") words >> m.channels;
        else if (key == "bits") words >> m.bits;
        else if (key == "samples") words >> m.samples;
        else if (key == "peak") words >> m.peak;
        else if (key == "alias") words >> m.aliasDb >> m.aliasAt;
        else if (key == "tone") {
            HeardTone tone{};
            words >> tone.start >> tone.end >> tone.frequency >> tone.cycles;
            m.tones.push_back(tone);
        }
    }
    return m;
}
