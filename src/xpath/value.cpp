#include "xpath/value.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>
#include <system_error>

#include "core/char_class.h"
#include "core/text.h"

namespace larkspin::xpath {

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

bool is_digit(char c) { return has_class(c, kDigit); }

// isspace in the "C" locale, which is what the C library's conversion skips.
bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Without an exponent, a mantissa of this many digits lies between 1e-300 and
// 1e300 (or is zero), far from overflow and from the subnormal range, so it
// can never be a range error and the fast reader cannot disagree with strtod.
constexpr std::size_t kMaxPlainDigits = 300;

// The "C" locale, fixed once: a caller that switches the process locale (for
// instance to one with a decimal comma) must not change how queries read numbers.
locale_t c_locale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

NumberRead read_with_c_library(std::string_view text, double& value) {
    char small[128];
    std::string large;
    const char* terminated;
    if (text.size() < sizeof small) {
        text.copy(small, text.size());
        small[text.size()] = '\0';
        terminated = small;
    } else {
        large.assign(text);
        terminated = large.c_str();
    }
    char* stop = nullptr;
    errno = 0;
    const double result = strtod_l(terminated, &stop, c_locale());
    if (stop == terminated) return NumberRead::Invalid;
    if (errno == ERANGE) return NumberRead::OutOfRange;
    value = result;
    return NumberRead::Ok;
}

// One side of a comparison between two values that are not node-sets: its
// string and, when that string (or the value itself) is a number, the number.
struct Operand {
    std::string_view text;
    double number = 0.0;
    bool numeric = false;
    bool text_is_number = false;  // a number value: its text is formatted on demand

    static Operand of_text(std::string_view text) {
        Operand operand;
        operand.text = text;
        operand.numeric = read_number(text, operand.number) == NumberRead::Ok;
        return operand;
    }

    // `value` is not a node-set and outlives the operand.
    static Operand of_value(const XPathValue& value) {
        switch (value.kind()) {
            case ValueKind::String:
                return of_text(value.text());
            case ValueKind::Number: {
                Operand operand;
                operand.number = value.as_number();
                operand.numeric = true;
                operand.text_is_number = true;
                return operand;
            }
            case ValueKind::Boolean:
            case ValueKind::NodeSet:  // never: a node-set is compared node by node
                break;
        }
        // "true" and "false" never read as numbers.
        Operand operand;
        operand.text = value.as_boolean() ? "true" : "false";
        return operand;
    }
};

bool compare_operands(BinaryOp op, const Operand& a, const Operand& b) {
    if (a.numeric && b.numeric) return compare_numbers(op, a.number, b.number);
    std::string a_text, b_text;
    if (a.text_is_number) a_text = format_number(a.number);
    if (b.text_is_number) b_text = format_number(b.number);
    return compare_texts(op, a.text_is_number ? std::string_view(a_text) : a.text,
                         b.text_is_number ? std::string_view(b_text) : b.text);
}

}  // namespace

bool compare_numbers(BinaryOp op, double a, double b) {
    switch (op) {
        case BinaryOp::Equal: return a == b;
        case BinaryOp::NotEqual: return a != b;
        case BinaryOp::Less: return a < b;
        case BinaryOp::LessOrEqual: return a <= b;
        case BinaryOp::Greater: return a > b;
        case BinaryOp::GreaterOrEqual: return a >= b;
        case BinaryOp::Add:
        case BinaryOp::Subtract:
        case BinaryOp::Multiply:
        case BinaryOp::Divide:
        case BinaryOp::Modulo:
        case BinaryOp::And:
        case BinaryOp::Or: break;  // no comparison
    }
    return false;
}

bool compare_texts(BinaryOp op, std::string_view a, std::string_view b) {
    // string_view::compare orders bytes as unsigned char, like memcmp.
    switch (op) {
        case BinaryOp::Equal: return a == b;
        case BinaryOp::NotEqual: return a != b;
        case BinaryOp::Less: return a.compare(b) < 0;
        case BinaryOp::LessOrEqual: return a.compare(b) <= 0;
        case BinaryOp::Greater: return a.compare(b) > 0;
        case BinaryOp::GreaterOrEqual: return a.compare(b) >= 0;
        case BinaryOp::Add:
        case BinaryOp::Subtract:
        case BinaryOp::Multiply:
        case BinaryOp::Divide:
        case BinaryOp::Modulo:
        case BinaryOp::And:
        case BinaryOp::Or: break;  // no comparison
    }
    return false;
}

std::string format_number(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    char buffer[352];  // "%f" of the largest double: sign, 309 digits, point, 6 digits
    std::to_chars_result written;
    if (x == std::trunc(x) && x >= -kTwoTo63 && x < kTwoTo63) {
        written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(x));
    } else {
        // Like printf's "%f" in the "C" locale, whatever locale the process uses.
        written = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, 6);
    }
    return std::string(buffer, written.ptr);
}

std::string node_string(const XmlDocument& document, NodeIndex node) {
    std::string scratch;
    const std::string_view view = string_value(document, node, scratch);
    if (view.data() == scratch.data()) return scratch;
    return std::string(view);
}

std::string value_to_string(const XmlDocument& document, const XPathValue& value) {
    switch (value.kind()) {
        case ValueKind::String: return value.text();
        case ValueKind::Boolean: return value.as_boolean() ? "true" : "false";
        case ValueKind::Number: return format_number(value.as_number());
        case ValueKind::NodeSet: break;
    }
    const NodeSet& nodes = value.nodes();
    return nodes.empty() ? std::string() : node_string(document, nodes.front());
}

NumberRead read_number(std::string_view text, double& value) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    // The C library skips the same leading white space.
    const char* cursor = begin;
    while (cursor < end && is_c_space(*cursor)) ++cursor;
    if (cursor == end) return NumberRead::Invalid;

    const bool negative = *cursor == '-';
    if (*cursor == '-' || *cursor == '+') ++cursor;
    const char* const mantissa = cursor;
    while (cursor < end && is_digit(*cursor)) ++cursor;
    std::size_t digits = static_cast<std::size_t>(cursor - mantissa);
    if (cursor < end && *cursor == '.') {
        const char* const fraction = ++cursor;
        while (cursor < end && is_digit(*cursor)) ++cursor;
        digits += static_cast<std::size_t>(cursor - fraction);
    }
    if (digits > 0) {
        // An exponent or a hexadecimal "0x" may continue the number: those
        // forms, and very long mantissas, go to the C library.
        const bool plain = digits <= kMaxPlainDigits &&
                           (cursor == end || (*cursor != 'e' && *cursor != 'E' && *cursor != 'x' && *cursor != 'X'));
        if (plain) {
            double magnitude = 0.0;
            const std::from_chars_result read = std::from_chars(mantissa, cursor, magnitude, std::chars_format::fixed);
            if (read.ec == std::errc() && read.ptr == cursor) {
                value = negative ? -magnitude : magnitude;
                return NumberRead::Ok;
            }
        }
        return read_with_c_library(text, value);
    }
    // Without a digit only "inf", "infinity" and "nan" (any case) are numbers.
    if (end - mantissa >= 3) {
        const char word[3] = {static_cast<char>(mantissa[0] | 0x20), static_cast<char>(mantissa[1] | 0x20),
                              static_cast<char>(mantissa[2] | 0x20)};
        if (std::string_view(word, 3) == "inf" || std::string_view(word, 3) == "nan") {
            return read_with_c_library(text, value);
        }
    }
    return NumberRead::Invalid;
}

double parse_number_strict(std::string_view text) {
    double value = 0.0;
    switch (read_number(text, value)) {
        case NumberRead::Ok: return value;
        case NumberRead::Invalid: throw NumberNotReadable();
        case NumberRead::OutOfRange: break;
    }
    throw NumberOutOfRange();
}

double value_to_number(const XmlDocument& document, const XPathValue& value) {
    switch (value.kind()) {
        case ValueKind::Number: return value.as_number();
        case ValueKind::Boolean: return value.as_boolean() ? 1.0 : 0.0;
        case ValueKind::String:
        case ValueKind::NodeSet: break;
    }
    std::string scratch;
    std::string_view text;
    if (value.kind() == ValueKind::String) {
        text = value.text();
    } else if (!value.nodes().empty()) {
        text = string_value(document, value.nodes().front(), scratch);
    }
    text = strip_whitespace(text);
    double number = 0.0;
    if (text.empty() || read_number(text, number) != NumberRead::Ok) return std::nan("");
    return number;
}

bool value_to_boolean(const XPathValue& value) {
    switch (value.kind()) {
        case ValueKind::Boolean: return value.as_boolean();
        case ValueKind::Number: {
            const double x = value.as_number();
            return x != 0.0 && !std::isnan(x);
        }
        case ValueKind::String: return !value.text().empty();
        case ValueKind::NodeSet: break;
    }
    return !value.nodes().empty();
}

bool compare_pair(BinaryOp op, const XPathValue& left, const XPathValue& right, const XmlDocument& /*document*/) {
    return compare_operands(op, Operand::of_value(left), Operand::of_value(right));
}

bool compare_strings(BinaryOp op, std::string_view left, std::string_view right) {
    // The right side is read only when the left is a number: otherwise the
    // texts are compared whatever it is.
    double left_number = 0.0, right_number = 0.0;
    if (read_number(left, left_number) == NumberRead::Ok && read_number(right, right_number) == NumberRead::Ok) {
        return compare_numbers(op, left_number, right_number);
    }
    return compare_texts(op, left, right);
}

bool compare_string_number(BinaryOp op, std::string_view text, double number) {
    double text_number = 0.0;
    if (read_number(text, text_number) == NumberRead::Ok) return compare_numbers(op, text_number, number);
    return compare_texts(op, text, format_number(number));
}

BinaryOp swapped(BinaryOp op) {
    switch (op) {
        case BinaryOp::Less: return BinaryOp::Greater;
        case BinaryOp::LessOrEqual: return BinaryOp::GreaterOrEqual;
        case BinaryOp::Greater: return BinaryOp::Less;
        case BinaryOp::GreaterOrEqual: return BinaryOp::LessOrEqual;
        case BinaryOp::Equal:
        case BinaryOp::NotEqual:  // symmetric
        case BinaryOp::Add:
        case BinaryOp::Subtract:
        case BinaryOp::Multiply:
        case BinaryOp::Divide:
        case BinaryOp::Modulo:
        case BinaryOp::And:
        case BinaryOp::Or: break;
    }
    return op;
}

bool xpath_compare(BinaryOp op, const XPathValue& left, const XPathValue& right, const XmlDocument& document,
                   const PairMeter& meter) {
    if (!left.is_node_set() && !right.is_node_set()) return compare_pair(op, left, right, document);

    std::string left_scratch;
    std::string right_scratch;
    if (left.is_node_set() && right.is_node_set()) {
        const NodeSet& lefts = left.nodes();
        const NodeSet& rights = right.nodes();
        if (lefts.empty() || rights.empty()) return false;
        // Every pair is tried, left nodes outside: the right side's strings
        // and numbers are read once rather than once per left node.
        std::vector<std::string> scratches(rights.size());
        std::vector<Operand> right_operands;
        right_operands.reserve(rights.size());
        for (std::size_t i = 0; i < rights.size(); ++i) {
            right_operands.push_back(Operand::of_text(string_value(document, rights[i], scratches[i])));
        }
        for (const NodeIndex l : lefts) {
            const Operand a = Operand::of_text(string_value(document, l, left_scratch));
            for (const Operand& b : right_operands) {
                if (compare_operands(op, a, b)) return true;
            }
            if (meter.spend != nullptr) meter.spend(meter.context, right_operands.size());
        }
        return false;
    }
    if (left.is_node_set()) {
        const Operand b = Operand::of_value(right);
        for (const NodeIndex l : left.nodes()) {
            if (compare_operands(op, Operand::of_text(string_value(document, l, left_scratch)), b)) return true;
        }
        return false;
    }
    const Operand a = Operand::of_value(left);
    for (const NodeIndex r : right.nodes()) {
        if (compare_operands(op, a, Operand::of_text(string_value(document, r, right_scratch)))) return true;
    }
    return false;
}

ReadNodeStrings read_node_strings(const XmlDocument& document, const NodeSet& nodes) {
    ReadNodeStrings set;
    set.texts.reserve(nodes.size());
    std::string scratch;
    for (const NodeIndex node : nodes) set.texts.emplace_back(string_value(document, node, scratch));
    return set;
}

bool xpath_compare_read(BinaryOp op, const XPathValue& value, const ReadNodeStrings& set, bool set_left,
                        const XmlDocument& document, const PairMeter& meter) {
    const auto compare = [&](const Operand& other, const std::string& text) {
        const Operand read = Operand::of_text(text);
        return set_left ? compare_operands(op, read, other) : compare_operands(op, other, read);
    };
    if (!value.is_node_set()) {
        const Operand other = Operand::of_value(value);
        for (const std::string& text : set.texts) {
            if (compare(other, text)) return true;
        }
        return false;
    }
    std::string scratch;
    for (const NodeIndex node : value.nodes()) {
        const Operand other = Operand::of_text(string_value(document, node, scratch));
        for (const std::string& text : set.texts) {
            if (compare(other, text)) return true;
        }
        if (meter.spend != nullptr) meter.spend(meter.context, set.texts.size());
    }
    return false;
}

}  // namespace larkspin::xpath
