// Builds firmware files byte by byte for tests: the signature letters, eight key bytes and one
// group per image byte (the byte scrambled with the key, two filler bytes, the check byte), then
// an optional tail. Written apart from the code under test so that both must agree on the format.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

#include "link/bytes.h"

namespace q47::test {

// A file whose image is `image`, scrambled with the XOR of `key`. Untested signature bytes hold
// `free_byte`; the fillers vary with the position so that the check byte means something.
struct FileBuilder {
    FileBuilder(Bytes bytes) : image(std::move(bytes)), key(8) {
        for (std::size_t i = 0; i < key.size(); ++i)
            key[i] = static_cast<std::uint8_t>(0x12 + 0x22 * i);
    }

    Bytes image;
    Bytes key;
    std::uint8_t free_byte = '-';
    Bytes tail;

    Bytes build() const {
        Bytes file(18, free_byte);
        const std::pair<int, char> letters[] = {{0, 'V'},  {2, 'l'}, {3, 'k'},  {5, 'r'},
                                                {7, 'i'},  {8, 'r'}, {11, 'a'}, {14, 'F'},
                                                {15, 'i'}, {16, 'l'}};
        for (auto [at, letter] : letters) file[at] = static_cast<std::uint8_t>(letter);
        file.insert(file.end(), key.begin(), key.end());
        std::uint8_t k = 0;
        for (auto b : key) k ^= b;
        for (std::size_t i = 0; i < image.size(); ++i) {
            const std::uint8_t scrambled = image[i] ^ k;
            const auto f1 = static_cast<std::uint8_t>(i * 37 + 11);
            const auto f2 = static_cast<std::uint8_t>(i * 91 + 200);
            file.insert(file.end(),
                        {scrambled, f1, f2, static_cast<std::uint8_t>(scrambled ^ f1 ^ f2)});
        }
        file.insert(file.end(), tail.begin(), tail.end());
        return file;
    }
};

inline void write_bytes(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

}  // namespace q47::test
