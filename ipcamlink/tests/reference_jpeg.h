#pragma once
// Source pictures as FFmpeg's own JPEG decoder sees them, packed as Y0 Cb Y1 Cr for comparison.
#include <cstdint>
#include <string>
#include <vector>

bool runFfmpeg(const std::string& args);
std::vector<uint8_t> packedReference(const std::vector<uint8_t>& jpeg);
// Samples of got that differ from ref; a huge number when any differs by more than maxDiff.
int differingSamples(const std::vector<uint8_t>& ref, const uint8_t* got, int maxDiff);
