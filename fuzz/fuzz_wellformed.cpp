// The well-formedness checker on any bytes: it must end, read only its input,
// and every message must point at a '<' that opens the kind of tag it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "serialize/wellformed.h"

namespace {

// The offset of (line, column), counted independently of the checker, or
// `size` when the position lies outside the input.
std::size_t offset_of(const char* input, std::size_t size, std::size_t line, std::size_t column) {
    std::size_t line_start = 0;
    for (std::size_t seen = 1; seen < line; ++seen) {
        const void* line_feed = std::memchr(input + line_start, '\n', size - line_start);
        if (line_feed == nullptr) return size;
        line_start = static_cast<std::size_t>(static_cast<const char*>(line_feed) - input) + 1;
    }
    if (column == 0 || column > size - line_start) return size;
    const std::size_t offset = line_start + column - 1;
    // The column must not run past the end of its line.
    if (std::memchr(input + line_start, '\n', offset - line_start) != nullptr) return size;
    return offset;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> input(new char[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(input.get(), data, size);
    for (const auto& message : larkspin::check_well_formed(input.get(), size)) {
        const std::size_t at = offset_of(input.get(), size, message.line, message.column);
        if (at >= size || input[at] != '<') std::abort();
        // End-tag messages point at "</"; an unclosed tag at a start tag.
        const bool at_end_tag = at + 1 < size && input[at + 1] == '/';
        if (starts_with(message.text, "Unclosed tag: <") == at_end_tag) std::abort();
    }
    return 0;
}
