// The well-formedness checker behind validate(): one forward scan for
// unbalanced tags, independent of the parser. It has its own, simpler reading
// of markup, so the two may disagree about a malformed document; it checks only
// that every end tag matches the innermost open start tag and that every start
// tag is closed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace larkspin {

// The messages for the n bytes at `input`, in the order found: the end-tag
// messages as the end tags occur, then one "Unclosed tag: <name>" per tag
// still open, innermost first. Empty when nothing is wrong. Runs in time
// linear in n and throws nothing but std::bad_alloc.
std::vector<std::string> check_well_formed(const char* input, std::size_t n);

}  // namespace larkspin
