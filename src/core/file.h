// Reading a whole XML file into memory, bytes exactly as stored.
#pragma once

#include <string>

namespace larkspin {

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
std::string read_file(const std::string& path);

}  // namespace larkspin
