#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class ServiceContext;

// Feedback pictures: accepted only when their bytes are a known picture format and within the size limit, stored
// under a generated name so that nothing a client sends becomes part of a path.
class UploadStore {
public:
    static constexpr std::size_t maxPictureSize = 5 * 1024 * 1024;

    struct Picture {
        std::filesystem::path file;
        std::string contentType;
    };

    explicit UploadStore(ServiceContext& context);

    // Returns the stored name; refuses with an ApiRefusal what is not a picture or is too large.
    std::string store(std::int64_t userId, std::string_view content);
    std::optional<Picture> find(const std::string& name) const;

    // The content type of a picture recognised by its first bytes, or "" when it is none of them.
    static std::string pictureType(std::string_view content);

private:
    ServiceContext& _context;
    std::filesystem::path _folder;
};
