/*
 * Decodes character and predefined entity references, and applies XML's line-ending rule while
 * copying text. decode_text_to jumps from one stop byte to the next, copies the bytes between them
 * and passes each '&' to read_reference. That function sends "&#" forms to the numeric reader and
 * checks anything else against a small table. Failure comes back as a Reference whose length is
 * still 0.
 */
#include "core/references.h"

#include <cstring>
#include <string_view>

#include "core/byte_search.h"

namespace larkspin {

namespace {

// Digits beyond the largest code point cannot bring a value back into range,
// so the value is held here rather than overflowing on a long run of digits.
constexpr std::uint32_t kPastUnicode = 0x110000;

int digit_value(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point is_xml_char has accepted, since it tests neither surrogates nor the upper
// limit. U+20AC takes the three-byte branch: E2 82 AC.
std::size_t encode_utf8(std::uint32_t code_point, char* out) {
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

Reference read_character_reference(const char* begin, const char* end) {
    const char* p = begin + 2;  // past "&#"
    const bool hex = p != end && *p == 'x';
    if (hex) ++p;
    const char* const digits = p;
    std::uint32_t code_point = 0;
    for (; p != end; ++p) {
        const int digit = digit_value(*p, hex);
        if (digit < 0) break;
        code_point = code_point * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        // Clamping each round keeps the next multiplication within 32 bits: 0x110000 * 16 + 15 is
        // 0x1100000F.
        if (code_point > kPastUnicode) code_point = kPastUnicode;
    }
    Reference reference;
    // The end test must precede the read of *p. A clamped value fails is_xml_char, so overlong
    // numbers are refused here.
    if (p == digits || p == end || *p != ';' || !is_xml_char(code_point)) return reference;
    reference.length = static_cast<std::size_t>(p + 1 - begin);
    reference.size = encode_utf8(code_point, reference.bytes);
    return reference;
}

struct PredefinedEntity {
    // Holding the ';' in the name lets one comparison check both, so "&ltx;" does not match "lt;".
    std::string_view name_and_semicolon;
    char character;
};

constexpr PredefinedEntity kPredefinedEntities[] = {
    {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'},
};

}  // namespace

bool is_xml_char(std::uint32_t code_point) {
    if (code_point < 0x20) return code_point == 0x09 || code_point == 0x0A || code_point == 0x0D;
    if (code_point <= 0xD7FF) return true;
    if (code_point < 0xE000) return false;
    if (code_point <= 0xFFFD) return true;
    return code_point >= 0x10000 && code_point <= 0x10FFFF;
}

Reference read_reference(const char* begin, const char* end) {
    if (end - begin > 1 && begin[1] == '#') return read_character_reference(begin, end);
    const std::string_view rest(begin + 1, static_cast<std::size_t>(end - begin - 1));
    Reference reference;
    for (const PredefinedEntity& entity : kPredefinedEntities) {
        // substr shortens to what is left, so a cut-off "&am" compares unequal instead of reading
        // past the end.
        if (rest.substr(0, entity.name_and_semicolon.size()) == entity.name_and_semicolon) {
            reference.length = 1 + entity.name_and_semicolon.size();
            reference.size = 1;
            reference.bytes[0] = entity.character;
            break;
        }
    }
    return reference;
}

char* decode_text_to(const char* begin, const char* end, char* out) {
    static constexpr LowBitsSet kDecodeStops{'&', '\r', '\r', '\r'};
    const char* p = begin;
    for (;;) {
        const char* const hit = kDecodeStops.find(p, end);
        // memcpy requires that `out` does not overlap the input, so text cannot be decoded in
        // place.
        std::memcpy(out, p, static_cast<std::size_t>(hit - p));
        out += hit - p;
        if (hit == end) return out;
        if (*hit == '\r') {
            *out++ = '\n';
            // "\r\r\n" gives two line feeds: the first '\r' is taken alone, the second together
            // with its '\n'.
            p = hit + (hit + 1 != end && hit[1] == '\n' ? 2 : 1);
            continue;
        }
        const Reference reference = read_reference(hit, end);
        if (reference.length == 0) {
            *out++ = '&';
            // Only the '&' is consumed, so a reference right behind it is still found: "&&lt;"
            // becomes "&<".
            p = hit + 1;
        } else {
            // The character goes straight to the output and is not scanned again, so "&amp;lt;"
            // becomes "&lt;", not "<".
            std::memcpy(out, reference.bytes, reference.size);
            out += reference.size;
            p = hit + reference.length;
        }
    }
}

}  // namespace larkspin
