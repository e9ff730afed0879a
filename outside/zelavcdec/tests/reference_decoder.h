#pragma once
// FFmpeg's own decoders as the reference, and samples made by the ffmpeg program.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zelavcdec_test {

struct Planes {
    int width = 0, height = 0, shiftX = 0, shiftY = 0;
    bool grey = false;
    std::vector<uint8_t> y, cb, cr; // tightly packed planes
    int chromaWidth = 0;
};

// Decodes one JPEG picture with FFmpeg's JPEG decoder.
Planes decodeJpegReference(const std::vector<uint8_t>& jpeg);
// Splits an H.264 elementary stream into access units with FFmpeg's parser.
std::vector<std::vector<uint8_t>> splitH264(const std::vector<uint8_t>& stream);
// Decodes access units in order with FFmpeg's H.264 decoder; one entry per picture it makes.
std::vector<Planes> decodeH264Reference(const std::vector<std::vector<uint8_t>>& units);

std::vector<uint8_t> readFile(const std::filesystem::path& p);
// Runs the ffmpeg program with the given arguments (output folder given by the caller); true on success.
bool runFfmpeg(const std::string& args);

} // namespace zelavcdec_test
