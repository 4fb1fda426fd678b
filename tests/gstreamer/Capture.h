// Reading what a file sink captured: 16-bit PCM WAV, with a header that may not have been
// finished (a sound cut off before its end).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct Capture {
    bool present = false;
    int rate = 0;
    int channels = 0;
    double seconds = 0;
    double rmsDb = -200;  // of all samples, dB below full scale
};

inline Capture readCapture(const std::string& path) {
    Capture c;
    std::ifstream in(path, std::ios::binary);
    if (!in) return c;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return c;
    size_t at = 12;
    size_t dataAt = 0, dataSize = 0;
    while (at + 8 <= bytes.size()) {
        uint32_t size = u32(at + 4);
        if (std::memcmp(&bytes[at], "fmt ", 4) == 0 && at + 24 <= bytes.size()) {
            c.channels = bytes[at + 10] | bytes[at + 11] << 8;
            c.rate = static_cast<int>(u32(at + 12));
        } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
            dataAt = at + 8;
            // An unfinished header gives no size (or a wrong one): take the rest of the file.
            dataSize = size == 0 || dataAt + size > bytes.size() ? bytes.size() - dataAt : size;
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (!dataAt || c.rate <= 0 || c.channels <= 0) return c;
    c.present = true;
    size_t samples = dataSize / 2;
    double sum = 0;
    for (size_t i = 0; i < samples; ++i) {
        int16_t s;
        std::memcpy(&s, &bytes[dataAt + 2 * i], 2);
        sum += double(s) * s;
    }
    c.seconds = double(samples) / c.channels / c.rate;
    if (samples) c.rmsDb = 10 * std::log10(sum / samples / (32768.0 * 32768.0) + 1e-20);
    return c;
}

// Total energy in dB: level and length together, so padding with silence changes nothing.
inline double energyDb(const Capture& c) {
    return c.rmsDb + 10 * std::log10(c.seconds + 1e-9);
}
