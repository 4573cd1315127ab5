// Decoding the references XML defines without a DTD: the five predefined
// entities (&lt; &gt; &amp; &apos; &quot;) and character references
// (&#decimal; and &#xhex;). Used by the parser when a document is parsed with
// ParseOptions::decode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace larkspin {

// A reference read at some '&'.
struct Reference {
    std::size_t length = 0;  // bytes from the '&' to the ';' inclusive; 0 when no reference is there
    std::size_t size = 0;    // bytes of its character in UTF-8 (1 to 4)
    char bytes[4] = {};      // that character
};

// True for the code points XML allows in a document (its Char production):
// tab, line feed, carriage return, U+0020-U+D7FF, U+E000-U+FFFD and
// U+10000-U+10FFFF. Everything else (0, other controls, surrogates, U+FFFE,
// U+FFFF, and beyond U+10FFFF) cannot be written by a reference either.
bool is_xml_char(std::uint32_t code_point);

// The reference that begins at `begin` (which must hold '&'), reading no
// further than `end`. A reference must end in ';', name one of the five
// predefined entities exactly, or give at least one digit (a lower-case 'x'
// for hexadecimal, as XML has it) for a code point is_xml_char allows.
// Anything else (unknown names, a missing ';', "&#;", "&#X41;", "&#0;",
// "&#xD800;", "&#x110000;") gives length 0, and the caller keeps the bytes as
// written.
Reference read_reference(const char* begin, const char* end);

// Writes the text [begin, end) of a document's own bytes to `out` as decoding
// reads it: every reference read_reference accepts replaced by its character,
// and "\r\n" or a lone '\r' as '\n' (XML 1.0, 2.11). Returns the end of what
// it wrote, never more than end - begin bytes past `out`: the shortest
// reference, "&#9;", is four bytes, the longest character four.
char* decode_text_to(const char* begin, const char* end, char* out);

}  // namespace larkspin
