#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Encodes an 8-bit greyscale picture as PNG (uncompressed deflate blocks: small pictures only).
std::string encodeGreyscalePng(int width, int height, const std::vector<std::uint8_t>& pixels);

// A QR-style square picture (three finder marks and a module pattern derived from the text) for the anti-loss page.
std::string codePicturePng(const std::string& text);
