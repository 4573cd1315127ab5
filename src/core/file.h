// Reading a whole XML file into memory, bytes exactly as stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/memory.h"

namespace larkspin {

// Bytes in a block of their own, from the warm-memory cache (memory.h), to
// which it goes back when they are dropped. Unlike a std::string of the same
// size, the block is not zero-filled before the bytes are written into it:
// for a large file that first pass costs about as much as the read itself.
struct OwnedBytes {
    BlockPtr<char[]> data;
    std::size_t size = 0;

    // Room for `capacity` bytes, none of them used yet (size 0).
    static OwnedBytes with_capacity(std::size_t capacity);
    std::size_t capacity() const { return data.get_deleter().bytes; }
    std::string_view view() const { return {data.get(), size}; }
};

// The n bytes at `bytes`, copied.
OwnedBytes copy_bytes(const char* bytes, std::size_t n);

// Returns the file's bytes. Throws
// - std::invalid_argument("embedded null byte") when `path` holds a zero byte
//   (the C file API would silently open a shorter path);
// - std::runtime_error("Cannot open file: " + path) when the path cannot be
//   opened or is not a regular file (a directory would otherwise read as an
//   empty document);
// - std::runtime_error("Cannot read file: " + path) when reading fails part-way
//   (rather than returning a partial document as if all went well);
// - std::length_error when the file is too large for the parser, before any of
//   it is read.
OwnedBytes read_file(const std::string& path);

// A file read in pieces, for inputs of any size. Opening checks what
// read_file checks (and throws the same), the size excepted.
class FileStream {
public:
    explicit FileStream(const std::string& path);
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream();

    // Up to `n` bytes into `into`; 0 at the end of the file. Throws
    // std::runtime_error("Cannot read file: " + path) when reading fails.
    std::size_t read(char* into, std::size_t n);
    // The next read starts at byte `offset` of the file. Throws
    // std::runtime_error("Cannot read file: " + path) when the file refuses.
    void seek(std::uint64_t offset);

private:
    std::string path_;
    int fd_;
};

}  // namespace larkspin
