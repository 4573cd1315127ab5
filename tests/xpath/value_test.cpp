#include "xpath/value.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "parsed_document.h"

namespace larkspin::xpath {
namespace {

using testing::ParsedDocument;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// The indices of the records named `name` (elements or attributes), in index order.
NodeSet named(const XmlDocument& doc, std::string_view name) {
    NodeSet found;
    for (NodeIndex i = 2; i < doc.node_count; ++i) {
        if (node_name(doc.node(i)) == name) found.push_back(i);
    }
    return found;
}

// --- format_number -------------------------------------------------------

struct FormatCase {
    double x;
    const char* text;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.text; }

class FormatNumber : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatNumber, WritesNumber) { EXPECT_EQ(format_number(GetParam().x), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Table, FormatNumber,
    ::testing::Values(FormatCase{3, "3"}, FormatCase{-0.0, "0"}, FormatCase{0.5, "0.500000"},
                      FormatCase{-2.25, "-2.250000"}, FormatCase{1e-7, "0.000000"}, FormatCase{-1e-7, "-0.000000"},
                      FormatCase{0.1 + 0.2, "0.300000"}, FormatCase{2.0000005, "2.000001"},
                      FormatCase{9223372036854775808.0, "9223372036854775808.000000"},
                      FormatCase{-9223372036854775808.0, "-9223372036854775808"},
                      // The largest double below 2^63 is still an integer in range.
                      FormatCase{9223372036854774784.0, "9223372036854774784"},
                      FormatCase{1e19, "10000000000000000000.000000"},
                      FormatCase{1e21, "1000000000000000000000.000000"}, FormatCase{-42, "-42"},
                      FormatCase{kNaN, "NaN"}, FormatCase{kInf, "Infinity"}, FormatCase{-kInf, "-Infinity"}));

TEST(FormatNumber, LargestDoubleHasAllDigitsAndNoExponent) {
    const std::string text = format_number(std::numeric_limits<double>::max());
    EXPECT_EQ(text.size(), 309u + 7u);
    EXPECT_EQ(text.substr(0, 6), "179769");
    EXPECT_EQ(text.substr(text.size() - 7), ".000000");
}

// --- reading numbers -----------------------------------------------------

struct ReadCase {
    std::string text;
    NumberRead outcome;
    double value;  // when outcome is Ok
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ReadNumber : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadNumber, ReadsLongestPrefix) {
    const ReadCase& c = GetParam();
    double value = -12345.0;
    ASSERT_EQ(read_number(c.text, value), c.outcome);
    if (c.outcome != NumberRead::Ok) return;
    if (std::isnan(c.value)) {
        EXPECT_TRUE(std::isnan(value));
    } else {
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(std::signbit(value), std::signbit(c.value));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadNumber,
    ::testing::Values(
        ReadCase{"12abc", NumberRead::Ok, 12}, ReadCase{" 42", NumberRead::Ok, 42},
        ReadCase{"\v\f7", NumberRead::Ok, 7}, ReadCase{"+5", NumberRead::Ok, 5}, ReadCase{"-0", NumberRead::Ok, -0.0},
        ReadCase{".5", NumberRead::Ok, 0.5}, ReadCase{"5.", NumberRead::Ok, 5}, ReadCase{"-.25x", NumberRead::Ok, -0.25},
        ReadCase{"1e3", NumberRead::Ok, 1000}, ReadCase{"1e", NumberRead::Ok, 1}, ReadCase{"1e+", NumberRead::Ok, 1},
        ReadCase{"2E-1", NumberRead::Ok, 0.2}, ReadCase{"0x1A", NumberRead::Ok, 26}, ReadCase{"0x", NumberRead::Ok, 0},
        ReadCase{"0X1p4", NumberRead::Ok, 16}, ReadCase{"-0x10", NumberRead::Ok, -16},
        ReadCase{"00x5", NumberRead::Ok, 0}, ReadCase{"inf", NumberRead::Ok, kInf},
        ReadCase{"INFINITY", NumberRead::Ok, kInf}, ReadCase{"-Inf", NumberRead::Ok, -kInf},
        ReadCase{"infinite", NumberRead::Ok, kInf}, ReadCase{"nan", NumberRead::Ok, kNaN},
        ReadCase{" NaN", NumberRead::Ok, kNaN}, ReadCase{std::string("5\0" "1", 3), NumberRead::Ok, 5},
        ReadCase{"1" + std::string(307, '0') + ".5", NumberRead::Ok, 1e307},
        ReadCase{"0." + std::string(299, '0') + "1", NumberRead::Ok, 1e-300},
        ReadCase{"abc", NumberRead::Invalid, 0}, ReadCase{"", NumberRead::Invalid, 0},
        ReadCase{".", NumberRead::Invalid, 0}, ReadCase{"-", NumberRead::Invalid, 0},
        ReadCase{"- 5", NumberRead::Invalid, 0}, ReadCase{"+.e1", NumberRead::Invalid, 0},
        ReadCase{"   ", NumberRead::Invalid, 0}, ReadCase{"true", NumberRead::Invalid, 0},
        ReadCase{"1e400", NumberRead::OutOfRange, 0}, ReadCase{"-1e400", NumberRead::OutOfRange, 0},
        ReadCase{"1e-400", NumberRead::OutOfRange, 0},
        ReadCase{"1" + std::string(400, '0'), NumberRead::OutOfRange, 0}));

// The fast reader must agree with the C library on every input, bit for bit:
// random strings over the bytes that matter to either.
TEST(ReadNumber, AgreesWithCLibrary) {
    const std::string alphabet = "0123456789000..+-eExXpPinfatyINF \t\n";
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> length(0, 14);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int round = 0; round < 200000; ++round) {
        std::string text(length(rng), ' ');
        for (char& c : text) c = alphabet[pick(rng)];

        char* stop = nullptr;
        errno = 0;
        const double expected = std::strtod(text.c_str(), &stop);
        const NumberRead expected_outcome = stop == text.c_str() ? NumberRead::Invalid
                                            : errno == ERANGE    ? NumberRead::OutOfRange
                                                                 : NumberRead::Ok;
        double value = 0.0;
        ASSERT_EQ(read_number(text, value), expected_outcome) << '"' << text << '"';
        if (expected_outcome != NumberRead::Ok) continue;
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(value)) << '"' << text << '"';
        } else {
            ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << '"' << text << '"';
        }
    }
}

TEST(ParseNumberStrict, FailsWithStodErrors) {
    EXPECT_EQ(parse_number_strict(" 12abc"), 12);
    try {
        parse_number_strict("abc");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "stod");
    }
    try {
        parse_number_strict("1e999");
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "stod");
    }
}

// --- conversions ---------------------------------------------------------

struct ToNumberCase {
    const char* text;
    double number;
};

void PrintTo(const ToNumberCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class StringToNumber : public ::testing::TestWithParam<ToNumberCase> {};

TEST_P(StringToNumber, Converts) {
    XmlDocument empty;
    const double x = value_to_number(empty, XPathValue::string(GetParam().text));
    if (std::isnan(GetParam().number)) {
        EXPECT_TRUE(std::isnan(x)) << x;
    } else {
        EXPECT_EQ(x, GetParam().number);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StringToNumber,
                         ::testing::Values(ToNumberCase{" 42 ", 42}, ToNumberCase{"\r\n\t42\t", 42},
                                           ToNumberCase{"4 2", 4}, ToNumberCase{"12abc", 12},
                                           ToNumberCase{"abc", kNaN}, ToNumberCase{"", kNaN},
                                           ToNumberCase{" \t ", kNaN}, ToNumberCase{"1e400", kNaN},
                                           ToNumberCase{"0x1A", 26}, ToNumberCase{"inf", kInf},
                                           ToNumberCase{"-3.5e1", -35}));

TEST(ValueConversions, ScalarsAndNodeSets) {
    ParsedDocument p("<r><a>7</a><b>x</b><c k='2'/></r>");
    const NodeSet a = named(p.doc, "a"), b = named(p.doc, "b"), k = named(p.doc, "k");
    EXPECT_EQ(value_to_number(p.doc, XPathValue::boolean(true)), 1);
    EXPECT_EQ(value_to_number(p.doc, XPathValue::boolean(false)), 0);
    EXPECT_EQ(value_to_number(p.doc, XPathValue::node_set(a)), 7);
    EXPECT_EQ(value_to_number(p.doc, XPathValue::node_set(k)), 2);
    EXPECT_TRUE(std::isnan(value_to_number(p.doc, XPathValue::node_set({}))));
    EXPECT_TRUE(std::isnan(value_to_number(p.doc, XPathValue::node_set(b))));

    EXPECT_EQ(value_to_string(p.doc, XPathValue::boolean(true)), "true");
    EXPECT_EQ(value_to_string(p.doc, XPathValue::number(-0.0)), "0");
    EXPECT_EQ(value_to_string(p.doc, XPathValue::node_set({})), "");
    // The first node in sequence order, although the later one has the smaller index.
    EXPECT_EQ(value_to_string(p.doc, XPathValue::node_set({b[0], a[0]})), "x");

    EXPECT_TRUE(value_to_boolean(XPathValue::string("false")));
    EXPECT_FALSE(value_to_boolean(XPathValue::string("")));
    EXPECT_FALSE(value_to_boolean(XPathValue::number(kNaN)));
    EXPECT_FALSE(value_to_boolean(XPathValue::number(-0.0)));
    EXPECT_TRUE(value_to_boolean(XPathValue::number(-0.5)));
    EXPECT_FALSE(value_to_boolean(XPathValue::node_set({})));
    EXPECT_TRUE(value_to_boolean(XPathValue::node_set({0})));
}

TEST(NodeString, TextAttributeElementAndDocument) {
    ParsedDocument p("<r> <p>x<b>y</b>z</p><e/><one>only</one><d k='v'/> </r>");
    const XmlDocument& doc = p.doc;
    EXPECT_EQ(node_string(doc, named(doc, "p")[0]), "xyz");
    EXPECT_EQ(node_string(doc, named(doc, "b")[0]), "y");
    EXPECT_EQ(node_string(doc, named(doc, "e")[0]), "");
    EXPECT_EQ(node_string(doc, named(doc, "one")[0]), "only");
    EXPECT_EQ(node_string(doc, named(doc, "k")[0]), "v");
    EXPECT_EQ(node_string(doc, named(doc, "d")[0]), "");
    EXPECT_EQ(node_string(doc, kDocumentNode), " xyzonly ");
    EXPECT_EQ(node_string(doc, kNullNode), "");
    const NodeIndex first_text = doc.node(named(doc, "p")[0]).first_child;
    EXPECT_EQ(node_string(doc, first_text), "x");
}

// --- comparisons ---------------------------------------------------------

struct PairCase {
    const char* name;
    XPathValue left;
    BinaryOp op;
    XPathValue right;
    bool result;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class ComparePair : public ::testing::TestWithParam<PairCase> {};

TEST_P(ComparePair, Compares) {
    XmlDocument empty;
    const PairCase& c = GetParam();
    EXPECT_EQ(compare_pair(c.op, c.left, c.right, empty), c.result);
    EXPECT_EQ(xpath_compare(c.op, c.left, c.right, empty), c.result);
    // Two strings compare alike when given by their bytes (as the evaluator
    // compares attributes with literals).
    if (c.left.kind() == ValueKind::String && c.right.kind() == ValueKind::String) {
        EXPECT_EQ(compare_strings(c.op, c.left.text(), c.right.text()), c.result);
    }
}

XPathValue S(const char* s) { return XPathValue::string(s); }
XPathValue N(double x) { return XPathValue::number(x); }
XPathValue B(bool b) { return XPathValue::boolean(b); }

INSTANTIATE_TEST_SUITE_P(
    Table, ComparePair,
    ::testing::Values(
        PairCase{"PrefixesReadAsNumbers", S("1a"), BinaryOp::Equal, S("1b"), true},
        PairCase{"NumericOrder", S("10"), BinaryOp::Less, S("9"), false},
        PairCase{"TextOrder", S("abc"), BinaryOp::Less, S("abd"), true},
        PairCase{"WordAgainstNumberAsText", S("x"), BinaryOp::Greater, S("10"), true},
        PairCase{"NumericTextAgainstWord", S("10"), BinaryOp::Less, S("x"), true},
        PairCase{"PrefixSortsFirst", S("abc"), BinaryOp::Less, S("ab"), false},
        PairCase{"PrefixLessOrEqual", S("ab"), BinaryOp::LessOrEqual, S("abc"), true},
        PairCase{"NaNEqualsNothing", S("NaN"), BinaryOp::Equal, S("NaN"), false},
        PairCase{"NaNNotEqual", S("NaN"), BinaryOp::NotEqual, S("NaN"), true},
        PairCase{"NaNNotOrdered", N(kNaN), BinaryOp::GreaterOrEqual, N(kNaN), false},
        PairCase{"InfSpellings", S("inf"), BinaryOp::Equal, S("infinity"), true},
        PairCase{"LeadingBlankRead", N(5), BinaryOp::Equal, S(" 5"), true},
        PairCase{"TrailingBlankIgnored", S("5 "), BinaryOp::Equal, N(5), true},
        PairCase{"ZeroSigns", N(0), BinaryOp::Equal, N(-0.0), true},
        PairCase{"NumberAgainstExponent", N(1e19), BinaryOp::Equal, S("1e19"), true},
        PairCase{"BooleanAsText", B(true), BinaryOp::Equal, S("true"), true},
        PairCase{"BooleanNotOne", B(true), BinaryOp::Equal, N(1), false},
        PairCase{"BooleansOrderAsText", B(false), BinaryOp::Less, B(true), true},
        PairCase{"NumberAgainstWordAsText", N(5), BinaryOp::Less, S("abc"), true},
        PairCase{"NumberReadFromPrefix", N(0.5), BinaryOp::Equal, S("0.5x"), true},
        PairCase{"NumberNotEqualWord", N(5), BinaryOp::NotEqual, S("abc"), true},
        PairCase{"BytesUnsigned", S("\xc3\xa9"), BinaryOp::Greater, S("z"), true},
        PairCase{"OutOfRangeIsText", S("1e400"), BinaryOp::Equal, S("1e400"), true},
        PairCase{"OutOfRangeOrdersAsText", S("1e400"), BinaryOp::Less, N(2), true}));

TEST(XPathCompare, NodeSets) {
    ParsedDocument p("<r><a>a</a><a>b</a><n>10</n><n>9</n><x k='5'/><m>1<i>2</i></m></r>");
    const XmlDocument& doc = p.doc;
    const XPathValue a = XPathValue::node_set(named(doc, "a"));
    const XPathValue n = XPathValue::node_set(named(doc, "n"));
    const XPathValue k = XPathValue::node_set(named(doc, "k"));
    const XPathValue m = XPathValue::node_set(named(doc, "m"));
    const XPathValue empty = XPathValue::node_set({});

    EXPECT_TRUE(xpath_compare(BinaryOp::Equal, a, S("b"), doc));
    EXPECT_TRUE(xpath_compare(BinaryOp::NotEqual, a, S("b"), doc));
    EXPECT_TRUE(xpath_compare(BinaryOp::Greater, S("b"), a, doc));
    EXPECT_FALSE(xpath_compare(BinaryOp::Less, S("b"), a, doc));
    EXPECT_TRUE(xpath_compare(BinaryOp::Equal, a, a, doc));
    EXPECT_TRUE(xpath_compare(BinaryOp::Greater, n, n, doc));  // 10 > 9 as numbers
    EXPECT_FALSE(xpath_compare(BinaryOp::Greater, n, N(10), doc));
    EXPECT_TRUE(xpath_compare(BinaryOp::Equal, k, N(5), doc));  // an attribute by its value
    EXPECT_TRUE(xpath_compare(BinaryOp::Equal, m, N(12), doc));  // an element by its text content
    EXPECT_TRUE(xpath_compare(BinaryOp::Equal, a, XPathValue::node_set({named(doc, "a")[1]}), doc));
    EXPECT_FALSE(xpath_compare(BinaryOp::Equal, a, n, doc));

    const BinaryOp ops[] = {BinaryOp::Equal, BinaryOp::NotEqual, BinaryOp::Less,
                            BinaryOp::LessOrEqual, BinaryOp::Greater, BinaryOp::GreaterOrEqual};
    for (const BinaryOp op : ops) {
        for (const XPathValue& other : {S(""), N(1), B(false), a, empty}) {
            EXPECT_FALSE(xpath_compare(op, empty, other, doc)) << static_cast<int>(op);
            EXPECT_FALSE(xpath_compare(op, other, empty, doc)) << static_cast<int>(op);
        }
    }
}

}  // namespace
}  // namespace larkspin::xpath
