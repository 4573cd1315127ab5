// The well-formedness checker behind validate(): one forward scan for
// unbalanced tags, independent of the parser but for the document type
// declaration, which it skips by the decoding reading's rule (core/doctype.h).
// It has its own, simpler reading of other markup, so the two may disagree
// about a malformed document; it checks only that every end tag matches the
// innermost open start tag and that every start tag is closed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace larkspin {

// One problem the checker found, at the '<' of the construct that drew it:
// the end tag, or the start tag left open. Line and column count from 1; a
// line ends at a line feed, and the column counts bytes.
struct WellFormedMessage {
    std::size_t line;
    std::size_t column;
    std::string text;
};

// The messages for the n bytes at `input`, in the order found: the end-tag
// messages as the end tags occur, then one "Unclosed tag: <name>" per tag
// still open, innermost first. Empty when nothing is wrong. Runs in time
// linear in n and throws nothing but std::bad_alloc.
std::vector<WellFormedMessage> check_well_formed(const char* input, std::size_t n);

}  // namespace larkspin
