// The tolerant XML parser: one forward pass that fills an XmlDocument.
//
// It never reports an error about its input. By default comments, CDATA
// sections, processing instructions and declarations are skipped, entity and
// character references are kept as written, and every run of text between two
// pieces of markup is a node of its own. End tags close the innermost open
// element whatever their name. Checking well-formedness is a separate scan
// (serialize/wellformed.h).
#pragma once

#include <cstdint>

#include "core/document.h"

namespace larkspin {

// At most this many elements are open at once; deeper start tags still become
// (childless) elements. The open-element stack is a fixed local array, so
// nesting costs no allocation and the parse cannot overflow the call stack.
inline constexpr int kMaxOpenDepth = 255;

// Inputs must be shorter than this: offsets in the node store are 32-bit.
inline constexpr std::uint64_t kMaxInputSize = 0xFFFFFFFFull;

struct ParseOptions {
    // Read texts as the characters they stand for: the five predefined entity
    // references and character references in text and attribute values are
    // decoded (references.h says which are; any other stays as written), a
    // CDATA section's content is text, and only tags end a text node, so the
    // text on either side of a comment, processing instruction or CDATA
    // section is one node. Texts and attribute values that decoding changed,
    // and texts joined from several pieces, go to the side buffer; the rest
    // are still read in place.
    bool decode = false;
};

// Fills `document` (released first if it held anything) from the n bytes at
// `source`, which must stay alive and unmoved while the document is used.
// Throws std::length_error when n >= kMaxInputSize + 1 (4 GiB or more) and
// std::bad_alloc when memory runs out; in both cases `document` is left empty.
XmlDocument& parse_document(XmlDocument& document, const char* source, std::uint64_t n,
                            ParseOptions options = {});

// The guard parse_document applies, exposed so callers can refuse a size
// before they copy or read that much.
void check_input_size(std::uint64_t n);

}  // namespace larkspin
