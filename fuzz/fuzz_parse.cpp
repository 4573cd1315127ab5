// Parse any bytes, check the store's invariants, then read every node the way
// the module does: names, text views, text content, and both serializations.
// Also checks that every element's subtree is the run of records iter() scans.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/parser.h"
#include "document_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size heap copy: a read one byte past the input is an ASan report.
    std::unique_ptr<char[]> source(new char[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(source.get(), data, size);

    larkspin::XmlDocument doc;
    larkspin::parse_document(doc, source.get(), size);
    larkspin::fuzzing::check_document(doc);
    return 0;
}
