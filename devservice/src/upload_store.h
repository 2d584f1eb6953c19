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
    struct Picture {
        std::filesystem::path file;
        std::string contentType;
    };

    // `maxPictureSize` is the deployment's "feedbackUploadMaxBytes", the limit the client checks too.
    UploadStore(ServiceContext& context, std::size_t maxPictureSize);

    std::size_t maxPictureSize() const { return _maxPictureSize; }

    // Returns the stored name; refuses with an ApiRefusal what is not a picture or is too large.
    std::string store(std::int64_t userId, std::string_view content);
    std::optional<Picture> find(const std::string& name) const;

    // The content type of a picture recognised by its first bytes, or "" when it is none of them.
    static std::string pictureType(std::string_view content);

private:
    ServiceContext& _context;
    std::filesystem::path _folder;
    std::size_t _maxPictureSize;
};
