// A file's SHA-256, by bcrypt, read in blocks.
#include "PlatformTests.h"

#include <cstdint>
#include <string>

namespace tolvanex::platform_tests {
namespace {

// --- a file's SHA-256 ---

struct HashRow {
    const char* name;
    std::string content;
    const char* sha256; // as sha256sum writes it
};

class FileSha256 : public ::testing::TestWithParam<HashRow> {};

std::string Hex(const Sha256& digest) {
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += "0123456789abcdef"[byte >> 4];
        text += "0123456789abcdef"[byte & 15];
    }
    return text;
}

TEST_P(FileSha256, IsTheDigestOfWhatTheFileHolds) {
    TempDir dir(L"Hash");
    const std::wstring file = dir.Make(L"content");
    WriteText(file, GetParam().content);
    const auto digest = HashOf(file);
    ASSERT_TRUE(digest);
    EXPECT_EQ(Hex(*digest), GetParam().sha256);
}

// Blocks of the size the file is read in, a byte more, and several, each byte told apart.
std::string Bytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(i % 256);
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Contents, FileSha256,
    ::testing::Values(
        HashRow{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        HashRow{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        HashRow{"OneBlock", std::string(HashBlockBytes, 'a'),
                "9bc1b2a288b26af7257a36277ae3816a7d4f16e89c1e7e77d0a5c48bad62b360"},
        HashRow{"OneBlockAndAByte", std::string(HashBlockBytes, 'a') + "b",
                "371264331be3a89bb42c4fea3770469e9094f6ce8c8244b9ac2beb9ffd80e621"},
        HashRow{"ThreeBlocks", Bytes(3 * HashBlockBytes),
                "f6dd7fec8584ad00219a447071c1fa368a1caee4d9c146083d233713ddccd2c0"}),
    testing::RowName());

} // namespace
} // namespace tolvanex::platform_tests
