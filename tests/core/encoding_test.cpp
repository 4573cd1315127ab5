/*
 * Checks the two steps that turn raw input bytes into UTF-8: detect_encoding, which reads a byte
 * order mark, the byte pattern of "<?xml" or the name in a declaration, and transcode_to_utf8,
 * which converts the bytes or gives the offset of the first bad unit. Both are table-driven: a
 * parameterized test body compares one result with one case, and the instantiations below supply
 * the cases. The steps are tested apart, so no detected encoding is passed on to the transcoder
 * here.
 */
#include "core/encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace larkspin {
namespace {

using namespace std::string_literals;

// No value in wide means neither a mark nor a pattern showed UTF-16 or UTF-32; mark_size is then 0
// in these cases, even after a UTF-8 mark.
struct DetectionCase {
    const char* name;
    // A std::string built with the s suffix keeps embedded zero bytes, where a plain literal would
    // end at the first one.
    std::string bytes;
    std::optional<Encoding> wide;
    std::size_t mark_size;
    std::optional<std::string> declared;
};

// GoogleTest calls this to show a failing parameter; the instantiations give no name generator, so
// test names carry only an index.
void PrintTo(const DetectionCase& c, std::ostream* os) { *os << c.name; }

class Detection : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(Detection, ReadsMarkAndDeclaration) {
    const DetectionCase& c = GetParam();
    const EncodingSignature signature = detect_encoding(c.bytes);
    EXPECT_EQ(signature.wide, c.wide);
    EXPECT_EQ(signature.mark_size, c.mark_size);
    // Fatal, because the branch below dereferences signature.declared whenever the case expects a
    // name.
    ASSERT_EQ(signature.declared.has_value(), c.declared.has_value());
    if (c.declared) {
        EXPECT_EQ(std::string(*signature.declared), *c.declared);
        // A view into the input, so the caller can say where the name stands.
        EXPECT_GE(signature.declared->data(), c.bytes.data());
        // Equality is allowed: a view may end exactly where the input does.
        EXPECT_LE(signature.declared->data() + signature.declared->size(), c.bytes.data() + c.bytes.size());
    }
}

// A mark decides by itself, with no "<?xml" needed after it. FF FE 00 has only one zero, so it
// stays UTF-16 LE with a mark of 2 bytes, while a lone FE is no mark.
INSTANTIATE_TEST_SUITE_P(
    ByteOrderMarks, Detection,
    ::testing::Values(
        DetectionCase{"Utf32BE", "\x00\x00\xFE\xFF\x00\x00\x00<"s, Encoding::Utf32BE, 4, std::nullopt},
        // FF FE 00 00 is UTF-32 LE, not UTF-16 LE followed by U+0000.
        DetectionCase{"Utf32LE", "\xFF\xFE\x00\x00<\x00\x00\x00"s, Encoding::Utf32LE, 4, std::nullopt},
        DetectionCase{"Utf16BE", "\xFE\xFF\x00<"s, Encoding::Utf16BE, 2, std::nullopt},
        DetectionCase{"Utf16LE", "\xFF\xFE<\x00"s, Encoding::Utf16LE, 2, std::nullopt},
        DetectionCase{"Utf16LEMarkAlone", "\xFF\xFE"s, Encoding::Utf16LE, 2, std::nullopt},
        DetectionCase{"Utf16LEThenOneZero", "\xFF\xFE\x00"s, Encoding::Utf16LE, 2, std::nullopt},
        // A UTF-8 mark is not skipped (it stays a text node), and it settles
        // the encoding: the declaration after it is not read.
        DetectionCase{"Utf8MarkAlone", "\xEF\xBB\xBF<a/>"s, std::nullopt, 0, std::nullopt},
        DetectionCase{"Utf8MarkThenDeclaration", "\xEF\xBB\xBF<?xml version='1.0' encoding='latin-1'?><a/>"s,
                      std::nullopt, 0, std::nullopt},
        DetectionCase{"HalfAMark", "\xFE"s, std::nullopt, 0, std::nullopt}));

// With no mark, all five characters must match, 10 bytes in UTF-16 or 20 in UTF-32.
// Utf16LECutShort stops after four characters, and Utf32BEOneByteOff has 01 where the "l" needs a
// zero byte, so neither is recognized.
INSTANTIATE_TEST_SUITE_P(
    WithoutMark, Detection,
    ::testing::Values(
        DetectionCase{"Utf16LE", "<\0?\0x\0m\0l\0 \0"s, Encoding::Utf16LE, 0, std::nullopt},
        DetectionCase{"Utf16BE", "\0<\0?\0x\0m\0l\0 "s, Encoding::Utf16BE, 0, std::nullopt},
        DetectionCase{"Utf32LE", "<\0\0\0?\0\0\0x\0\0\0m\0\0\0l\0\0\0"s, Encoding::Utf32LE, 0, std::nullopt},
        DetectionCase{"Utf32BE", "\0\0\0<\0\0\0?\0\0\0x\0\0\0m\0\0\0l"s, Encoding::Utf32BE, 0, std::nullopt},
        // Anything short of the whole "<?xml" is left as it is.
        DetectionCase{"Utf16LEElementOnly", "<\0a\0/\0>\0"s, std::nullopt, 0, std::nullopt},
        DetectionCase{"Utf16LECutShort", "<\0?\0x\0m\0"s, std::nullopt, 0, std::nullopt},
        DetectionCase{"Utf32BEOneByteOff", "\0\0\0<\0\0\0?\0\0\0x\0\0\0m\0\0\x01l"s, std::nullopt, 0,
                      std::nullopt},
        DetectionCase{"Empty", ""s, std::nullopt, 0, std::nullopt}));

// The name counts only inside a declaration that opens the input with lowercase "<?xml" and white
// space, and only between matching quotes. Order among the attributes does not matter. An empty
// value gives an empty name, which differs from no name at all. In VersionOnly the search must
// stop at "?>" and not take the encoding attribute of the element.
INSTANTIATE_TEST_SUITE_P(
    Declarations, Detection,
    ::testing::Values(
        DetectionCase{"DoubleQuotes", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", std::nullopt, 0,
                      "ISO-8859-1"s},
        DetectionCase{"SingleQuotes", "<?xml version='1.0' encoding='windows-1252'?>", std::nullopt, 0,
                      "windows-1252"s},
        DetectionCase{"SpacesAroundEquals", "<?xml\tversion = '1.0'\r\n encoding =\n\"utf-8\" ?>", std::nullopt,
                      0, "utf-8"s},
        DetectionCase{"EncodingFirst", "<?xml encoding=\"koi8-r\" version=\"1.0\"?>", std::nullopt, 0, "koi8-r"s},
        DetectionCase{"OtherQuoteInsideValue", "<?xml encoding='a\"b'?>", std::nullopt, 0, "a\"b"s},
        DetectionCase{"EmptyValue", "<?xml encoding=''?>", std::nullopt, 0, ""s},
        DetectionCase{"VersionOnly", "<?xml version=\"1.0\"?><a encoding='x'/>", std::nullopt, 0, std::nullopt},
        DetectionCase{"AfterStandalone", "<?xml version='1.0' standalone='yes' encoding='x'?>", std::nullopt, 0,
                      "x"s},
        DetectionCase{"UnclosedValue", "<?xml encoding=\"latin-1?><a/>", std::nullopt, 0, std::nullopt},
        DetectionCase{"UnquotedValue", "<?xml encoding=latin-1?>", std::nullopt, 0, std::nullopt},
        DetectionCase{"NoEquals", "<?xml encoding 'x'?>", std::nullopt, 0, std::nullopt},
        DetectionCase{"EndsAfterName", "<?xml encoding", std::nullopt, 0, std::nullopt},
        DetectionCase{"OpeningAlone", "<?xml", std::nullopt, 0, std::nullopt},
        DetectionCase{"StylesheetInstruction", "<?xml-stylesheet encoding='x'?>", std::nullopt, 0, std::nullopt},
        DetectionCase{"NoSpaceAfterOpening", "<?xmlencoding='x'?>", std::nullopt, 0, std::nullopt},
        DetectionCase{"UppercaseOpening", "<?XML encoding='x'?>", std::nullopt, 0, std::nullopt},
        DetectionCase{"NotAtStart", " <?xml encoding='x'?>", std::nullopt, 0, std::nullopt},
        DetectionCase{"InsideAnElement", "<a><?xml encoding='x'?></a>", std::nullopt, 0, std::nullopt}));

// Each case expects either text or an error offset; where an offset is given, utf8 is empty.
struct TranscodeCase {
    const char* name;
    Encoding from;
    std::string bytes;
    std::string utf8;                         // expected when it decodes
    std::optional<std::size_t> error_offset;  // expected when it does not
};

void PrintTo(const TranscodeCase& c, std::ostream* os) { *os << c.name; }

class Transcoding : public ::testing::TestWithParam<TranscodeCase> {};

TEST_P(Transcoding, GivesUtf8OrTheFirstBadUnit) {
    const TranscodeCase& c = GetParam();
    const Transcoded result = transcode_to_utf8(c.from, c.bytes);
    // Offset 0 and no offset are different results: the first means that the very first unit is
    // bad.
    EXPECT_EQ(result.error_offset, c.error_offset);
    // Compared on failure too, so text decoded before the bad unit must not be returned:
    // LELoneHighAtEnd starts with a good "a" but expects "".
    EXPECT_EQ(std::string(result.utf8.view()), c.utf8);
}

// Offsets count bytes and point to the start of the bad unit, so a high surrogate without its low
// half is reported itself, not what follows it. The pair D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600, four bytes in UTF-8. The literal in LEHighThenNotLow is split because "\xD8"
// directly followed by "a" would be read as one longer hex escape.
INSTANTIATE_TEST_SUITE_P(
    Utf16, Transcoding,
    ::testing::Values(
        TranscodeCase{"LEEmpty", Encoding::Utf16LE, ""s, ""s, std::nullopt},
        TranscodeCase{"LEEveryLength", Encoding::Utf16LE, "a\0\xE9\0\xAC\x20=\xD8\0\xDE"s,
                      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"s, std::nullopt},
        TranscodeCase{"BEEveryLength", Encoding::Utf16BE, "\0a\0\xE9\x20\xAC\xD8=\xDE\0"s,
                      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"s, std::nullopt},
        TranscodeCase{"LEZeroAndNonCharacter", Encoding::Utf16LE, "\0\0\xFE\xFF"s, "\0\xEF\xBF\xBE"s,
                      std::nullopt},
        TranscodeCase{"LEOddLength", Encoding::Utf16LE, "a\0b"s, ""s, 2},
        TranscodeCase{"BEOddLength", Encoding::Utf16BE, "\0a\0"s, ""s, 2},
        TranscodeCase{"LELoneHighAtEnd", Encoding::Utf16LE, "a\0\0\xD8"s, ""s, 2},
        TranscodeCase{"LEHighThenHalfAUnit", Encoding::Utf16LE, "\0\xD8\0"s, ""s, 0},
        TranscodeCase{"LEHighThenNotLow", Encoding::Utf16LE, "a\0\0\xD8"
                                                              "a\0"s,
                      ""s, 2},
        TranscodeCase{"LEHighThenHigh", Encoding::Utf16LE, "\0\xD8\0\xD8\0\xDC"s, ""s, 0},
        TranscodeCase{"BELoneLow", Encoding::Utf16BE, "\0a\0b\xDC\0"s, ""s, 4},
        TranscodeCase{"BELowThenLow", Encoding::Utf16BE, "\xDC\0\xDC\0"s, ""s, 0},
        TranscodeCase{"BEHighestPair", Encoding::Utf16BE, "\xDB\xFF\xDF\xFF"s, "\xF4\x8F\xBF\xBF"s,
                      std::nullopt}));

// Each unit is four bytes and must be at most 0x10FFFF and no surrogate, as UTF-32 has no pairs.
// LETopBitSet holds 0x80000000, which a signed comparison would take for a negative number and let
// through. Seven bytes fail at 4, where the incomplete unit starts.
INSTANTIATE_TEST_SUITE_P(
    Utf32, Transcoding,
    ::testing::Values(
        TranscodeCase{"LEEveryLength", Encoding::Utf32LE, "a\0\0\0\xE9\0\0\0\xAC\x20\0\0\0\xF6\x01\0"s,
                      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"s, std::nullopt},
        TranscodeCase{"BEEveryLength", Encoding::Utf32BE, "\0\0\0a\0\0\0\xE9\0\0\x20\xAC\0\x01\xF6\0"s,
                      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"s, std::nullopt},
        TranscodeCase{"BEHighest", Encoding::Utf32BE, "\0\x10\xFF\xFF"s, "\xF4\x8F\xBF\xBF"s, std::nullopt},
        TranscodeCase{"BEAboveHighest", Encoding::Utf32BE, "\0\0\0a\0\x11\0\0"s, ""s, 4},
        TranscodeCase{"LETopBitSet", Encoding::Utf32LE, "a\0\0\0\0\0\0\x80"s, ""s, 4},
        TranscodeCase{"LESurrogate", Encoding::Utf32LE, "\0\xD8\0\0"s, ""s, 0},
        TranscodeCase{"BELastSurrogate", Encoding::Utf32BE, "\0\0\xDF\xFF"s, ""s, 0},
        TranscodeCase{"LEThreeBytesLeft", Encoding::Utf32LE, "a\0\0\0b\0\0"s, ""s, 4},
        TranscodeCase{"BEOneByteLeft", Encoding::Utf32BE, "\0"s, ""s, 0}));

// Latin-1 bytes equal their code points, so E9 becomes C3 A9. Windows-1252 differs in 80 to 9F,
// where 80 is U+20AC and five bytes have no character. Windows1252Undefined8F expects 1, an offset
// in the input, although the 80 before it takes three bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    SingleByte, Transcoding,
    ::testing::Values(
        TranscodeCase{"Latin1", Encoding::Latin1, "a\x80\xE9\xFF"s, "a\xC2\x80\xC3\xA9\xC3\xBF"s, std::nullopt},
        TranscodeCase{"Latin1Zero", Encoding::Latin1, "\0"s, "\0"s, std::nullopt},
        TranscodeCase{"Windows1252", Encoding::Windows1252, "a\x80\x8C\x9F\xA0\xE9"s,
                      "a\xE2\x82\xAC\xC5\x92\xC5\xB8\xC2\xA0\xC3\xA9"s, std::nullopt},
        TranscodeCase{"Windows1252Undefined81", Encoding::Windows1252, "ab\x81"s, ""s, 2},
        TranscodeCase{"Windows1252Undefined8D", Encoding::Windows1252, "\x8D"s, ""s, 0},
        TranscodeCase{"Windows1252Undefined8F", Encoding::Windows1252, "\x80\x8F"s, ""s, 1},
        TranscodeCase{"Windows1252Undefined90", Encoding::Windows1252, "\x90"s, ""s, 0},
        TranscodeCase{"Windows1252Undefined9D", Encoding::Windows1252, "\x9D"s, ""s, 0}));

}  // namespace
}  // namespace larkspin
