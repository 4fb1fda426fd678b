// SPDX-License-Identifier: GPL-2.0-or-later
// Reading what a file sink captured: 16-bit PCM WAV, with a header that may not have been
// finished (a sound cut off before its end).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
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
    double rmsDb = -200;           // of all samples, dB below full scale
    std::vector<int16_t> samples;  // interleaved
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
    c.samples.resize(samples);
    if (samples) std::memcpy(c.samples.data(), &bytes[dataAt], samples * 2);
    double sum = 0;
    for (int16_t s : c.samples) sum += double(s) * s;
    c.seconds = double(samples) / c.channels / c.rate;
    if (samples) c.rmsDb = 10 * std::log10(sum / samples / (32768.0 * 32768.0) + 1e-20);
    return c;
}

// Total energy in dB: level and length together, so padding with silence changes nothing.
inline double energyDb(const Capture& c) {
    return c.rmsDb + 10 * std::log10(c.seconds + 1e-9);
}

// The lengths in seconds of the loud stretches of a capture, in order, to the sample: from its
// first sample louder than about -30 dB below full scale to its last, a stretch ended by 100 ms
// without one.
inline std::vector<double> loudSpans(const Capture& c) {
    std::vector<double> spans;
    if (!c.present) return spans;
    constexpr int loud = 1000;
    const size_t frames = c.samples.size() / c.channels;
    const size_t gap = static_cast<size_t>(c.rate) / 10;
    size_t first = 0, last = 0;
    bool inSpan = false;
    for (size_t frame = 0; frame < frames; ++frame) {
        const int16_t s = c.samples[frame * c.channels];
        if (s > loud || s < -loud) {
            if (!inSpan || frame - last > gap) {
                if (inSpan) spans.push_back(double(last - first + 1) / c.rate);
                first = frame;
                inSpan = true;
            }
            last = frame;
        }
    }
    if (inSpan) spans.push_back(double(last - first + 1) / c.rate);
    return spans;
}

// Writes a steady tone as 44.1 kHz stereo 16-bit WAV: a sound whose every stretch is loud.
inline void writeTone(const std::string& path, double seconds, double hertz) {
    const uint32_t frames = static_cast<uint32_t>(seconds * 44100);
    std::vector<int16_t> data(frames * 2);
    for (uint32_t i = 0; i < frames; ++i)
        data[2 * i] = data[2 * i + 1] =
            static_cast<int16_t>(16000 * std::sin(2 * M_PI * hertz * i / 44100));
    auto u32 = [](std::string& out, uint32_t v) { out.append(reinterpret_cast<char*>(&v), 4); };
    auto u16 = [](std::string& out, uint16_t v) { out.append(reinterpret_cast<char*>(&v), 2); };
    std::string header = "RIFF";
    u32(header, 36 + frames * 4);
    header += "WAVEfmt ";
    u32(header, 16);
    u16(header, 1);
    u16(header, 2);
    u32(header, 44100);
    u32(header, 44100 * 4);
    u16(header, 4);
    u16(header, 16);
    header += "data";
    u32(header, frames * 4);
    std::ofstream out(path, std::ios::binary);
    out << header;
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size() * sizeof(int16_t)));
}

// How long the high-pitched start of a marked tone lasts.
constexpr double kMarkSeconds = 0.04;

// A tone whose first 40 ms are at 3 kHz, the rest at `hertz`: a start that is lost shows.
inline void writeMarkedTone(const std::string& path, double seconds, double hertz) {
    writeTone(path, seconds, hertz);
    const auto frames = static_cast<uint32_t>(seconds * 44100);
    const auto marked = static_cast<uint32_t>(kMarkSeconds * 44100);
    std::vector<int16_t> data(marked * 2);
    for (uint32_t i = 0; i < marked; ++i)
        data[2 * i] = data[2 * i + 1] =
            static_cast<int16_t>(16000 * std::sin(2 * M_PI * 3000 * i / 44100));
    if (marked > frames) return;
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(44);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size() * sizeof(int16_t)));
}

// For each loud stretch of a capture, how long its high-pitched start lasts (seconds): from its
// first loud sample to the last zero crossing before one that comes slower than 3 kHz would.
inline std::vector<double> markedStarts(const Capture& c) {
    std::vector<double> starts;
    if (!c.present) return starts;
    const size_t frames = c.samples.size() / c.channels;
    const auto at = [&](size_t frame) { return c.samples[frame * c.channels]; };
    const size_t slowCrossing = static_cast<size_t>(c.rate) / 1500;  // a 750 Hz half-period
    const size_t quietEnd = static_cast<size_t>(c.rate) / 10;
    size_t frame = 0;
    while (frame < frames) {
        while (frame < frames && std::abs(at(frame)) < 1000) ++frame;
        if (frame >= frames) break;
        const size_t start = frame;
        size_t lastCrossing = frame;
        for (++frame; frame < frames; ++frame) {
            if ((at(frame - 1) < 0) == (at(frame) < 0)) continue;
            if (frame - lastCrossing > slowCrossing) break;
            lastCrossing = frame;
        }
        starts.push_back(double(lastCrossing - start) / c.rate);
        for (size_t quiet = 0; frame < frames && quiet < quietEnd; ++frame)
            quiet = std::abs(at(frame)) < 1000 ? quiet + 1 : 0;
    }
    return starts;
}
