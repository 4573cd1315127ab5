#include "core/encoding.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/parser.h"

namespace larkspin {

namespace {

using namespace std::string_view_literals;

bool starts_with(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

// Whether `bytes` opens with "<?xml" written in units of `width` bytes, each
// character's byte at `at` within its unit and zero bytes around it.
bool opens_with_declaration_in_units(std::string_view bytes, std::size_t width, std::size_t at) {
    constexpr std::string_view kOpening = "<?xml";
    if (bytes.size() < kOpening.size() * width) return false;
    for (std::size_t i = 0; i < kOpening.size() * width; ++i) {
        const char expected = i % width == at ? kOpening[i / width] : '\0';
        if (bytes[i] != expected) return false;
    }
    return true;
}

// The four whitespace bytes XML allows inside a declaration.
bool is_declaration_space(char byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }

bool is_ascii_letter(char byte) { return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'); }

// The value of the encoding pseudo-attribute of the declaration that opens
// `bytes`, or nothing. The declaration is read as far as it is well formed:
// `<?xml`, whitespace, then name="value" or name='value' pairs (the names
// being letters, as version, encoding and standalone are), until the
// encoding's value or anything else, "?>" included.
std::optional<std::string_view> declared_encoding(std::string_view bytes) {
    constexpr std::string_view kOpening = "<?xml";
    // "<?xml-stylesheet" and the like are processing instructions, not
    // declarations: the opening must be followed by whitespace.
    if (!starts_with(bytes, kOpening) || bytes.size() == kOpening.size() ||
        !is_declaration_space(bytes[kOpening.size()])) {
        return std::nullopt;
    }
    std::size_t at = kOpening.size();
    const auto skip_space = [&] {
        while (at < bytes.size() && is_declaration_space(bytes[at])) ++at;
    };
    for (;;) {
        skip_space();
        const std::size_t name_start = at;
        while (at < bytes.size() && is_ascii_letter(bytes[at])) ++at;
        const std::string_view name = bytes.substr(name_start, at - name_start);
        if (name.empty()) return std::nullopt;
        skip_space();
        if (at == bytes.size() || bytes[at] != '=') return std::nullopt;
        ++at;
        skip_space();
        if (at == bytes.size() || (bytes[at] != '"' && bytes[at] != '\'')) return std::nullopt;
        const std::size_t value_start = at + 1;
        const std::size_t value_end = bytes.find(bytes[at], value_start);
        if (value_end == std::string_view::npos) return std::nullopt;
        if (name == "encoding") return bytes.substr(value_start, value_end - value_start);
        at = value_end + 1;
    }
}

// One decoded unit: its code point and its length in bytes; a length of 0
// means the unit does not decode.
struct Unit {
    char32_t code_point;
    std::size_t length;
};

constexpr Unit kUndecodable{0, 0};

// Windows-1252 at bytes 0x80-0x9F, where it differs from ISO-8859-1; 0 marks
// the five bytes it leaves undefined (Python's cp1252 refuses them too).
constexpr char16_t kWindows1252C1[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

char32_t read_16(const unsigned char* p, bool big_endian) {
    return big_endian ? (char32_t{p[0]} << 8) | p[1] : (char32_t{p[1]} << 8) | p[0];
}

char32_t read_32(const unsigned char* p, bool big_endian) {
    return big_endian ? (char32_t{p[0]} << 24) | (char32_t{p[1]} << 16) | (char32_t{p[2]} << 8) | p[3]
                      : (char32_t{p[3]} << 24) | (char32_t{p[2]} << 16) | (char32_t{p[1]} << 8) | p[0];
}

bool is_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The unit at `p`, with `left` bytes (at least 1) remaining.
template <Encoding From>
Unit decode_unit(const unsigned char* p, std::size_t left) {
    if constexpr (From == Encoding::Latin1) {
        return Unit{p[0], 1};
    } else if constexpr (From == Encoding::Windows1252) {
        if (p[0] < 0x80 || p[0] >= 0xA0) return Unit{p[0], 1};
        const char16_t mapped = kWindows1252C1[p[0] - 0x80];
        return mapped == 0 ? kUndecodable : Unit{mapped, 1};
    } else if constexpr (From == Encoding::Utf16LE || From == Encoding::Utf16BE) {
        constexpr bool big_endian = From == Encoding::Utf16BE;
        if (left < 2) return kUndecodable;
        const char32_t first = read_16(p, big_endian);
        if (!is_surrogate(first)) return Unit{first, 2};
        if (first >= 0xDC00 || left < 4) return kUndecodable;  // a low surrogate first, or no room for one
        const char32_t second = read_16(p + 2, big_endian);
        if (second < 0xDC00 || second > 0xDFFF) return kUndecodable;
        return Unit{0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00), 4};
    } else {
        static_assert(From == Encoding::Utf32LE || From == Encoding::Utf32BE);
        if (left < 4) return kUndecodable;
        const char32_t value = read_32(p, From == Encoding::Utf32BE);
        if (value > 0x10FFFF || is_surrogate(value)) return kUndecodable;
        return Unit{value, 4};
    }
}

std::size_t utf8_length(char32_t code_point) {
    return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

char* put_utf8(char* out, char32_t code_point) {
    if (code_point < 0x80) {
        *out++ = static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code_point >> 6));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code_point >> 12));
        *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code_point >> 18));
        *out++ = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

// Two passes: the first checks every unit and sums the UTF-8 length, so the
// size limit is applied before anything is allocated and the output block is
// exact; the second writes.
template <Encoding From>
Transcoded transcode(std::string_view bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t utf8_size = 0;
    for (std::size_t at = 0; at < n;) {
        const Unit unit = decode_unit<From>(in + at, n - at);
        if (unit.length == 0) return Transcoded{OwnedBytes{}, at};
        utf8_size += utf8_length(unit.code_point);
        at += unit.length;
    }
    check_input_size(utf8_size);

    OwnedBytes utf8 = OwnedBytes::with_capacity(utf8_size);
    utf8.size = utf8_size;
    char* out = utf8.data.get();
    for (std::size_t at = 0; at < n;) {
        const Unit unit = decode_unit<From>(in + at, n - at);
        out = put_utf8(out, unit.code_point);
        at += unit.length;
    }
    return Transcoded{std::move(utf8), std::nullopt};
}

}  // namespace

EncodingSignature detect_encoding(std::string_view bytes) {
    // The first byte rules out nearly every document at once: every mark and
    // every form of "<?xml" begins with one of these four. A UTF-8 mark (EF)
    // is not among them: it settles the encoding as the others do, whatever
    // a declaration after it says (read as that name, the mark itself and any
    // non-ASCII text would turn to garbage).
    if (bytes.empty()) return EncodingSignature{};
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first != 0x00 && first != 0xFE && first != 0xFF && first != '<') return EncodingSignature{};
    // And the second byte most of the rest: only UTF-16 LE and UTF-32 LE put
    // a zero byte after the '<'.
    if (first == '<' && bytes.size() > 1 && bytes[1] != '\0') {
        return EncodingSignature{std::nullopt, 0, declared_encoding(bytes)};
    }
    // The 4-byte marks first: FF FE 00 00 also begins with UTF-16 LE's mark.
    // (As UTF-16 it would start with U+0000, which XML never allows.)
    if (starts_with(bytes, "\x00\x00\xFE\xFF"sv)) return EncodingSignature{Encoding::Utf32BE, 4, std::nullopt};
    if (starts_with(bytes, "\xFF\xFE\x00\x00"sv)) return EncodingSignature{Encoding::Utf32LE, 4, std::nullopt};
    if (starts_with(bytes, "\xFE\xFF"sv)) return EncodingSignature{Encoding::Utf16BE, 2, std::nullopt};
    if (starts_with(bytes, "\xFF\xFE"sv)) return EncodingSignature{Encoding::Utf16LE, 2, std::nullopt};
    if (opens_with_declaration_in_units(bytes, 4, 3)) return EncodingSignature{Encoding::Utf32BE, 0, std::nullopt};
    if (opens_with_declaration_in_units(bytes, 4, 0)) return EncodingSignature{Encoding::Utf32LE, 0, std::nullopt};
    if (opens_with_declaration_in_units(bytes, 2, 1)) return EncodingSignature{Encoding::Utf16BE, 0, std::nullopt};
    if (opens_with_declaration_in_units(bytes, 2, 0)) return EncodingSignature{Encoding::Utf16LE, 0, std::nullopt};
    return EncodingSignature{std::nullopt, 0, declared_encoding(bytes)};
}

Transcoded transcode_to_utf8(Encoding from, std::string_view bytes) {
    switch (from) {
        case Encoding::Utf16LE: return transcode<Encoding::Utf16LE>(bytes);
        case Encoding::Utf16BE: return transcode<Encoding::Utf16BE>(bytes);
        case Encoding::Utf32LE: return transcode<Encoding::Utf32LE>(bytes);
        case Encoding::Utf32BE: return transcode<Encoding::Utf32BE>(bytes);
        case Encoding::Latin1: return transcode<Encoding::Latin1>(bytes);
        case Encoding::Windows1252: return transcode<Encoding::Windows1252>(bytes);
    }
    // Only a value cast from outside the enumeration gets here.
    throw std::invalid_argument("unknown encoding");
}

}  // namespace larkspin
