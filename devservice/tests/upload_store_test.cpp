/*
 * Checks that UploadStore::pictureType names a picture's MIME type from its leading bytes alone,
 * and returns an empty string for other formats and for input that is too short.
 */
#include "upload_store.h"

#include <gtest/gtest.h>

namespace {

TEST(UploadStoreTest, PictureTypeFromTheFirstBytes) {
    // Pads each leading-byte pattern so the input is long enough to be judged; the truncated case
    // and the empty case must still give "".
    const std::string filler(16, '\0');
    struct Case {
        std::string content;
        std::string type;
    };
    const std::vector<Case> cases = {
        {std::string("\x89PNG\r\n\x1a\n", 8) + filler, "image/png"},
        {"\xff\xd8\xff\xe0" + filler, "image/jpeg"},
        {"GIF89a" + filler, "image/gif"},
        {"GIF87a" + filler, "image/gif"},
        {"BM" + filler, "image/bmp"},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + filler, "image/webp"},
        {std::string("RIFF\x10\0\0\0WAVEfmt ", 16) + filler, ""},
        {"<svg xmlns='http://www.w3.org/2000/svg'/>", ""},
        {"%PDF-1.7" + filler, ""},
        {"\x89PN", ""},
        {"", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(UploadStore::pictureType(cases[i].content), cases[i].type) << "case " << i;
    }
}

} // namespace
