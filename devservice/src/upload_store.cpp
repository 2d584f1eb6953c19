/*
 * Checks uploaded feedback pictures, writes them to the data folder's uploads directory and
 * records each one in the database. store applies the size limit first, then recognises the format
 * from the leading bytes through pictureFormats. It writes the bytes under a random name with the
 * format's extension and inserts a row holding the content type. find looks a name up in that
 * table and pairs its content type with the file path.
 */
#include "upload_store.h"

#include <array>
#include <fstream>

#include "service_context.h"

namespace {

struct PictureFormat {
    std::string_view magic;
    std::size_t offset;
    const char* contentType;
    const char* extension;
};

// Each entry pairs a byte signature with the offset where it must appear; the first match in table
// order wins.
constexpr std::array<PictureFormat, 6> pictureFormats{{
    {"\x89PNG\r\n\x1a\n", 0, "image/png", "png"},
    {"\xff\xd8\xff", 0, "image/jpeg", "jpg"},
    {"GIF87a", 0, "image/gif", "gif"},
    {"GIF89a", 0, "image/gif", "gif"},
    {"BM", 0, "image/bmp", "bmp"},
    {"WEBP", 8, "image/webp", "webp"},
}};

const PictureFormat* formatOf(std::string_view content) {
    for (const auto& format : pictureFormats) {
        // Four bytes are required beyond the signature, so content that holds only the signature
        // is rejected.
        if (content.size() >= format.offset + format.magic.size() + 4 &&
            content.substr(format.offset, format.magic.size()) == format.magic) {
            // The one entry at offset 8 is accepted only when the content also starts with "RIFF".
            if (format.offset == 8 && content.substr(0, 4) != "RIFF") {
                continue;
            }
            return &format;
        }
    }
    return nullptr;
}

// "5MB" for 5 MiB; one decimal when the limit is not a whole number of MiB.
std::string megabytes(std::size_t bytes) {
    constexpr std::size_t mebibyte = 1024 * 1024;
    if (bytes % mebibyte == 0) {
        return std::to_string(bytes / mebibyte) + "MB";
    }
    // Rounds down to tenths, so 5767168 bytes gives 55 tenths and "5.5MB".
    const std::size_t tenths = bytes * 10 / mebibyte;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "MB";
}

} // namespace

UploadStore::UploadStore(ServiceContext& context, std::size_t maxPictureSize)
    : _context(context), _folder(context.options().dataDir / "uploads"), _maxPictureSize(maxPictureSize) {
    std::filesystem::create_directories(_folder);
}

std::string UploadStore::store(std::int64_t userId, std::string_view content) {
    if (content.size() > _maxPictureSize) {
        throw ApiRefusal(ApiCode::tooLarge, "图片不能超过" + megabytes(_maxPictureSize));
    }
    const PictureFormat* format = formatOf(content);
    if (!format) {
        throw ApiRefusal(ApiCode::badRequest, "只能上传图片文件");
    }
    // The name is random hex plus the detected extension, never anything taken from client input.
    const std::string name = CryptoUtil::randomHex(16) + "." + format->extension;
    {
        // The inner scope closes the file before the database row is written.
        std::ofstream file(_folder / name, std::ios::binary);
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!file) {
            throw std::runtime_error("cannot write upload " + name);
        }
    }
    // The row is inserted only after the file was written, so a failed write leaves no row behind.
    _context.database().execute(
        "INSERT INTO uploads (name, user_id, content_type, size, created_at) VALUES (?, ?, ?, ?, ?)",
        {name, userId, std::string(format->contentType), static_cast<std::int64_t>(content.size()), _context.now()});
    return name;
}

std::optional<UploadStore::Picture> UploadStore::find(const std::string& name) const {
    const auto rows = _context.database().query("SELECT content_type FROM uploads WHERE name = ?", {name});
    if (rows.empty()) {
        return std::nullopt;
    }
    return Picture{_folder / name, rows[0].text(0)};
}

std::string UploadStore::pictureType(std::string_view content) {
    const PictureFormat* format = formatOf(content);
    // Uses the same recognition as store, but without the size limit.
    return format ? format->contentType : "";
}
