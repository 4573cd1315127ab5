// The record splitter against the whole parse: any bytes, fed in pieces of
// sizes the input's first bytes choose, must give the records a whole parse
// has (the elements named by the tag that are not inside one), each parsed
// at its depth equal to the whole parse's subtree, in both readings, and each
// record's bytes must be the input's at its offset.
//
// Input layout: byte 0 picks the tag ("item", "a", "", or a one-byte name),
// byte 1 the reading, bytes 2-9 the piece sizes (1 to 256, used in turn);
// the rest is the document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../tests/core/record_reference.h"

namespace {

using namespace larkspin;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHeader = 10;
    if (size < kHeader) return 0;
    static const char* const kTags[] = {"item", "a", "", "x"};
    const std::string tag = data[0] < 4 ? kTags[data[0]] : std::string(1, static_cast<char>(data[0]));
    const bool decode = data[1] & 1;
    std::size_t next_piece = 0;
    const auto piece = [&] { return std::size_t{data[2 + next_piece++ % 8]} + 1; };
    const std::string_view xml(reinterpret_cast<const char*>(data) + kHeader, size - kHeader);

    bool bytes_match = false;
    const auto streamed = testing::streamed_records(xml, tag, decode, piece, &bytes_match);
    require(bytes_match);
    require(streamed == testing::whole_parse_records(xml, tag, decode));
    return 0;
}
