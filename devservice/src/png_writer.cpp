/*
 * Writes a minimal PNG by hand: each pixel row gets a leading zero filter byte, the rows go into a
 * zlib stream of stored deflate blocks, and IHDR, IDAT and IEND chunks follow the signature.
 * codePicturePng draws a 25 by 25 module grid derived from the text at 8 pixels per module inside
 * a 4-module white border, giving 264 by 264 pixels for encodeGreyscalePng.
 */
#include "png_writer.h"

#include "crypto_util.h"

namespace {

std::uint32_t crc32(const std::string& data) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // Bitwise CRC-32 with the reflected polynomial; 0u - (crc & 1u) is all ones when the
            // low bit is set and zero otherwise, so no branch is needed.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

void appendChunk(std::string& png, const std::string& type, const std::string& data) {
    appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    png += typed;
    appendBigEndian(png, crc32(typed));
}

// zlib stream made of stored (uncompressed) deflate blocks.
std::string zlibStored(const std::string& raw) {
    std::string out = "\x78\x01";
    // a and b form the Adler-32 checksum of the uncompressed bytes, written big-endian after the
    // last block.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    std::size_t offset = 0;
    // A do-while, so empty input still yields one final block of length 0. For 69960 raw bytes it
    // writes 65535 with the final flag clear, then 4425 with it set; each length is little-endian
    // and followed by its one's complement.
    do {
        const std::size_t size = std::min<std::size_t>(65535, raw.size() - offset);
        const bool last = offset + size == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<char>(size & 0xff));
        out.push_back(static_cast<char>(size >> 8));
        out.push_back(static_cast<char>(~size & 0xff));
        out.push_back(static_cast<char>((~size >> 8) & 0xff));
        out.append(raw, offset, size);
        offset += size;
    } while (offset < raw.size());
    appendBigEndian(out, (b << 16) | a);
    return out;
}

} // namespace

std::string encodeGreyscalePng(int width, int height, const std::vector<std::uint8_t>& pixels) {
    std::string header;
    appendBigEndian(header, static_cast<std::uint32_t>(width));
    appendBigEndian(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x00\x00\x00\x00", 5); // 8-bit greyscale, deflate, no filter, no interlace
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0'); // filter type: none
        // Row y is read from y * width, so pixels must hold at least width * height bytes.
        raw.append(reinterpret_cast<const char*>(pixels.data()) + static_cast<std::size_t>(y) * width,
                   static_cast<std::size_t>(width));
    }
    std::string png = "\x89PNG\r\n\x1a\n";
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", zlibStored(raw));
    appendChunk(png, "IEND", "");
    return png;
}

std::string codePicturePng(const std::string& text) {
    constexpr int modules = 25;
    constexpr int scale = 8;
    constexpr int border = 4;
    constexpr int size = (modules + 2 * border) * scale;
    const std::string bits =
        CryptoUtil::sha256Hex(text) + CryptoUtil::sha256Hex(text + "#") + CryptoUtil::sha256Hex(text + "##");
    // Returns -1 outside the 7 by 7 box at left, top so the caller tries the next corner; inside,
    // the outer ring and the 3 by 3 core are dark and the band between them light.
    auto isFinder = [](int x, int y, int left, int top) {
        const int dx = x - left;
        const int dy = y - top;
        if (dx < 0 || dy < 0 || dx > 6 || dy > 6) {
            return -1;
        }
        const bool ring = dx == 0 || dy == 0 || dx == 6 || dy == 6;
        const bool core = dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4;
        return ring || core ? 1 : 0;
    };
    auto dark = [&](int x, int y) {
        for (const auto& [left, top] : {std::pair{0, 0}, std::pair{modules - 7, 0}, std::pair{0, modules - 7}}) {
            if (const int finder = isFinder(x, y, left, top); finder >= 0) {
                return finder == 1;
            }
        }
        const std::size_t index = static_cast<std::size_t>(y * modules + x);
        const char digit = bits[index % bits.size()];
        // Outside the finder marks, a module's parity comes from the digit at index modulo the
        // length of bits plus how many times the index has wrapped, so index bits.size() + 11
        // reads the same digit as index 11 with its parity flipped.
        return ((digit - '0') + static_cast<int>(index / bits.size())) % 2 == 1;
    };
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size, 255);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int mx = x / scale - border;
            const int my = y / scale - border;
            if (mx >= 0 && my >= 0 && mx < modules && my < modules && dark(mx, my)) {
                pixels[static_cast<std::size_t>(y) * size + x] = 0;
            }
        }
    }
    return encodeGreyscalePng(size, size, pixels);
}
