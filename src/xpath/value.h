// XPath values: node-sets, strings, numbers and booleans, their conversions
// and the six comparison operators over every pair of kinds. Every other part
// of the engine converts and compares values only through these functions.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/document.h"
#include "xpath/ast.h"

namespace larkspin::xpath {

// Node indices in the order their producer appended them; duplicates allowed.
// "The first node" of a node-set is its first entry, not its smallest index.
using NodeSet = std::vector<NodeIndex>;

// The alternatives' order is the value kind's code.
enum class ValueKind : std::uint8_t { NodeSet = 0, String = 1, Number = 2, Boolean = 3 };

struct XPathValue {
    std::variant<NodeSet, std::string, double, bool> data;

    static XPathValue node_set(NodeSet nodes) { return {std::move(nodes)}; }
    static XPathValue string(std::string text) { return {std::move(text)}; }
    static XPathValue number(double x) { return {x}; }
    static XPathValue boolean(bool b) { return {b}; }

    ValueKind kind() const { return static_cast<ValueKind>(data.index()); }
    bool is_node_set() const { return kind() == ValueKind::NodeSet; }

    const NodeSet& nodes() const { return std::get<NodeSet>(data); }
    NodeSet& nodes() { return std::get<NodeSet>(data); }
    const std::string& text() const { return std::get<std::string>(data); }
    double as_number() const { return std::get<double>(data); }
    bool as_boolean() const { return std::get<bool>(data); }
};

// "NaN", "Infinity", "-Infinity"; integral values in the signed 64-bit range
// as plain integers ("0" for -0); everything else in "%f" form.
std::string format_number(double x);

// The tolerant reading's string of a node, core/text.h's string_value,
// copied.
std::string node_string(const XmlDocument& document, NodeIndex node);

std::string value_to_string(const XmlDocument& document, const XPathValue& value);

enum class NumberRead : std::uint8_t { Ok, Invalid, OutOfRange };

// Reads the longest prefix of `text` that the C library's string-to-double
// conversion accepts, in the "C" locale: leading white space, sign, decimal,
// hexadecimal, "inf", "infinity", "nan"; the rest of the text is ignored.
// Never throws: plain decimal prefixes are read without the C library, and
// only the rarer forms pay for a terminated copy.
NumberRead read_number(std::string_view text, double& value);

// The failures of parse_number_strict: types of their own, so that a caller
// that must tell a text the records hold apart from a fault of the query
// (the table reader, the command line) does so by type, never by message.
// They stay an invalid_argument and an out_of_range, which the binding
// reports as ValueError and IndexError, with the message "stod" as before.
class NumberNotReadable : public std::invalid_argument {
public:
    NumberNotReadable() : std::invalid_argument("stod") {}
};
class NumberOutOfRange : public std::out_of_range {
public:
    NumberOutOfRange() : std::out_of_range("stod") {}
};

// read_number, failing with NumberNotReadable when no prefix is a number and
// NumberOutOfRange on a range error.
double parse_number_strict(std::string_view text);

// Never fails: text that reads as no number (after trimming space, tab, line
// feed and carriage return at both ends) is NaN.
double value_to_number(const XmlDocument& document, const XPathValue& value);

bool value_to_boolean(const XPathValue& value);

// `op` is one of Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual.
// Neither value may be a node-set.
bool compare_pair(BinaryOp op, const XPathValue& left, const XPathValue& right, const XmlDocument& document);

// `op` of two byte strings, in the order of unsigned bytes.
bool compare_texts(BinaryOp op, std::string_view left, std::string_view right);

// `op` of two numbers: NaN compares false except by NotEqual.
bool compare_numbers(BinaryOp op, double a, double b);

// compare_pair of a string value, given by its bytes, and a number: as
// numbers when the text reads as one, otherwise as texts, the number
// written by format_number.
bool compare_string_number(BinaryOp op, std::string_view text, double number);

// The operator that gives the same answer with its operands swapped ("<"
// for ">"); "=" and "!=" are their own.
BinaryOp swapped(BinaryOp op);

// compare_pair of two string values, given by their bytes.
bool compare_strings(BinaryOp op, std::string_view left, std::string_view right);

// Told of the work a comparison of two node-sets does, which grows with the
// product of their sizes: `spend` gets the pairs tried after each left node,
// and may throw to abandon the comparison. None by default.
struct PairMeter {
    void (*spend)(void* context, std::uint64_t pairs) = nullptr;
    void* context = nullptr;
};

// The strings of a node-set's nodes read once, for comparing the set with
// value after value: an operand that is the same for every candidate of a
// predicate. The standard reading also keeps what its comparisons ask of
// them (standard_value.h).
struct ReadNodeStrings {
    std::vector<std::string> texts;  // each node's string value, in order
    // The standard reading's: the distinct texts (views of `texts`), the
    // numbers they read as, whether one reads as NaN, and the extremes.
    std::unordered_set<std::string_view> distinct;
    std::unordered_set<double> numbers;
    bool any_nan = false;
    double least = 0.0, greatest = 0.0;  // of `numbers`, when there are any
};

// The tolerant reading's texts of `nodes` (string_value's).
ReadNodeStrings read_node_strings(const XmlDocument& document, const NodeSet& nodes);

// xpath_compare of `value` and a node-set whose strings are `set`, the set on
// the left when `set_left`.
bool xpath_compare_read(BinaryOp op, const XPathValue& value, const ReadNodeStrings& set, bool set_left,
                        const XmlDocument& document, const PairMeter& meter = {});

// The general comparison: a node-set compares through the strings of its
// nodes, true when any node (or pair of nodes) satisfies the operator; an
// empty node-set makes every comparison false.
bool xpath_compare(BinaryOp op, const XPathValue& left, const XPathValue& right, const XmlDocument& document,
                   const PairMeter& meter = {});

}  // namespace larkspin::xpath
