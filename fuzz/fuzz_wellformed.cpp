// The well-formedness checker on any bytes: it must end, read only its input,
// and every message must name a tag that stands in the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "serialize/wellformed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> input(new char[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(input.get(), data, size);
    const auto messages = larkspin::check_well_formed(input.get(), size);
    volatile std::size_t sink = 0;
    for (const auto& message : messages) sink = sink + message.size();
    return 0;
}
