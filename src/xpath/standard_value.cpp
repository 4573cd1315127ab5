/*
 * Turns XPath values into strings, numbers and booleans, and compares them by the rules for each
 * pair of kinds. Nodes are read through standard_node_string, which returns a view either of
 * stored text or of a scratch string lent by the caller, so a view must be used or copied before
 * that scratch is reused. standard_compare picks a helper by which sides are node-sets. When one
 * node-set is to be compared repeatedly, standard_read_strings digests it once and
 * standard_compare_read then answers from the digest. Node reads in comparisons are charged to the
 * caller's PairMeter.
 */
#include "core/ranges.h"
#include "xpath/standard_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "core/char_class.h"
#include "core/text.h"
#include "xpath/namespace_nodes.h"

namespace larkspin::xpath {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool is_equality(BinaryOp op) { return op == BinaryOp::Equal || op == BinaryOp::NotEqual; }

// The numbers of a node-set's strings, for the relational operators: a
// relation holds for some pair exactly when it holds between the extremes.
struct Extremes {
    double least = std::numeric_limits<double>::infinity();
    double greatest = -std::numeric_limits<double>::infinity();
    bool any = false;  // some node's string is a number (NaN satisfies no relation)
};

// One pass per side replaces a test of every pair. The strings "3", "x" and "10" give least 3 and
// greatest 10; an empty set, or one without numbers, leaves `any` false and the infinities in
// place.
Extremes extremes(const XmlDocument& document, const NodeSet& nodes, const PairMeter& meter) {
    Extremes found;
    std::string scratch;
    for (const NodeIndex node : nodes) {
        const double x = standard_string_to_number(standard_node_string(document, node, scratch));
        if (std::isnan(x)) continue;
        found.any = true;
        found.least = std::min(found.least, x);
        found.greatest = std::max(found.greatest, x);
    }
    if (meter.spend != nullptr) meter.spend(meter.context, nodes.size());
    return found;
}

// Two values neither of which is a node-set.
bool compare_atoms(BinaryOp op, const XPathValue& left, const XPathValue& right, const XmlDocument& document) {
    // Relational operators compare numbers even when both sides are strings, so "10" < "9" is
    // false although it would hold as text.
    if (!is_equality(op)) {
        return compare_numbers(op, standard_to_number(document, left), standard_to_number(document, right));
    }
    bool equal;
    // The order of these tests is the rule: a boolean on either side decides first, then a number,
    // and text is compared only when both are strings. So true() = "false" holds, since a
    // non-empty string converts to true.
    if (left.kind() == ValueKind::Boolean || right.kind() == ValueKind::Boolean) {
        equal = standard_to_boolean(left) == standard_to_boolean(right);
    } else if (left.kind() == ValueKind::Number || right.kind() == ValueKind::Number) {
        const double a = standard_to_number(document, left), b = standard_to_number(document, right);
        return op == BinaryOp::Equal ? a == b : a != b;  // NaN is unequal to everything
    } else {
        equal = left.text() == right.text();
    }
    return op == BinaryOp::Equal ? equal : !equal;
}

// A node-set (left) against a value that is not one.
bool compare_set_with_atom(BinaryOp op, const NodeSet& nodes, const XPathValue& atom, const XmlDocument& document,
                           const PairMeter& meter) {
    // Against a boolean the set counts as a whole, by whether it has nodes, and no string is read.
    // An empty set therefore equals false(), whereas against a number or string it satisfies
    // nothing, not even "!=".
    if (atom.kind() == ValueKind::Boolean) {
        return compare_atoms(op, XPathValue::boolean(!nodes.empty()), atom, document);
    }
    if (meter.spend != nullptr) meter.spend(meter.context, nodes.size());
    std::string scratch;
    // The atom is converted once, ahead of the loop. A string atom is taken as a number only for
    // relational operators; under "=" and "!=" it is matched as text.
    const bool numeric = atom.kind() == ValueKind::Number || !is_equality(op);
    const double number = numeric ? standard_to_number(document, atom) : 0.0;
    for (const NodeIndex node : nodes) {
        const std::string_view text = standard_node_string(document, node, scratch);
        // One matching node is enough, so "=" and "!=" are not opposites here: the set {"a", "b"}
        // satisfies both against "a".
        if (numeric) {
            if (compare_numbers(op, standard_string_to_number(text), number)) return true;
        } else if ((text == atom.text()) == (op == BinaryOp::Equal)) {
            return true;
        }
    }
    return false;
}

bool compare_sets(BinaryOp op, const NodeSet& left, const NodeSet& right, const XmlDocument& document,
                  const PairMeter& meter) {
    // No pair exists if either side is empty, so even "!=" is false. The call to left.front()
    // further down relies on this test.
    if (left.empty() || right.empty()) return false;
    if (!is_equality(op)) {
        const Extremes a = extremes(document, left, meter), b = extremes(document, right, meter);
        // The flag is needed because infinity can also be a real value, from a string with too
        // many digits: the untouched least of a side without numbers would then pass "<=" against
        // it.
        if (!a.any || !b.any) return false;
        // Some pair satisfies "<" exactly when the least left is below the greatest right.
        switch (op) {
            case BinaryOp::Less: return a.least < b.greatest;
            case BinaryOp::LessOrEqual: return a.least <= b.greatest;
            case BinaryOp::Greater: return a.greatest > b.least;
            case BinaryOp::GreaterOrEqual: return a.greatest >= b.least;
            case BinaryOp::Equal:
            case BinaryOp::NotEqual:  // not here: equality is answered below
            case BinaryOp::Add:
            case BinaryOp::Subtract:
            case BinaryOp::Multiply:
            case BinaryOp::Divide:
            case BinaryOp::Modulo:
            case BinaryOp::And:
            case BinaryOp::Or: break;
        }
        return false;
    }
    std::string scratch;
    if (op == BinaryOp::Equal) {
        // Owned strings, because a view may lie in `scratch`, which the next read can overwrite.
        // Hashing one side makes the work grow with the sum of the two sizes rather than their
        // product.
        std::unordered_set<std::string> strings;
        for (const NodeIndex node : left) strings.emplace(standard_node_string(document, node, scratch));
        if (meter.spend != nullptr) meter.spend(meter.context, left.size() + right.size());
        for (const NodeIndex node : right) {
            if (strings.count(std::string(standard_node_string(document, node, scratch))) != 0) return true;
        }
        return false;
    }
    // "!=" holds for some pair unless every string on both sides is one and the same.
    if (meter.spend != nullptr) meter.spend(meter.context, left.size() + right.size());
    // Copied for the same reason: later reads reuse `scratch`. One string that differs from
    // `first` settles the answer: on the right it differs from `first` itself, and on the left no
    // right string can equal both of them.
    const std::string first(standard_node_string(document, left.front(), scratch));
    for (const NodeSet* side : {&left, &right}) {
        for (const NodeIndex node : *side) {
            if (standard_node_string(document, node, scratch) != first) return true;
        }
    }
    return false;
}

}  // namespace

std::string standard_format_number(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    // Catches negative zero too, which would otherwise be written with a sign.
    if (x == 0) return "0";
    // The shortest fixed form that reads back as x: at most 309 digits before
    // the point and 1074 after it (the least subnormal), with a sign.
    char buffer[1100];
    // Fixed notation keeps exponents out: 1e-7 becomes "0.0000001". to_chars writes no terminating
    // null, so the string is built from the end pointer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

// Accepts optional surrounding white space, an optional minus, and digits with at most one point;
// anything else is NaN. "12." and ".5" are numbers, while "+1", "- 5" and "1e3" are not.
double standard_string_to_number(std::string_view text) {
    const std::string_view number = strip_whitespace(text);
    std::size_t i = number.empty() || number[0] != '-' ? 0 : 1;
    const std::size_t digits_from = i;
    // Counts digits on both sides of the point, so that "." or "-" alone, with none, is refused
    // below.
    std::size_t digits = 0;
    while (i < number.size() && has_class(number[i], kDigit)) ++i, ++digits;
    if (i < number.size() && number[i] == '.') {
        ++i;
        while (i < number.size() && has_class(number[i], kDigit)) ++i, ++digits;
    }
    if (digits == 0 || i != number.size()) return kNaN;
    double value = 0.0;
    const char* first = number.data() + digits_from;
    const char* last = number.data() + number.size();
    const auto result = std::from_chars(first, last, value, std::chars_format::fixed);
    // from_chars leaves `value` untouched when out of range, so the result is chosen here. A 1
    // followed by 400 zeros has a nonzero digit before the point and becomes infinity; 0.000...1
    // with 400 zeros after the point becomes 0.
    if (result.ec == std::errc::result_out_of_range) {
        // Past the range of doubles: a large number is infinite, a tiny one 0.
        const bool large = std::any_of(first, std::find(first, last, '.'), [](char c) { return c != '0'; });
        value = large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    // The sign was skipped before parsing and is put back here, which also covers the out-of-range
    // results: "-0" gives negative zero and a huge negative gives -Infinity.
    return digits_from == 1 ? -value : value;
}

// Looks only at kind and content, not at position, so callers must pass a child of the document
// node. One leading byte order mark is ignored, and text that is empty after that counts as blank.
bool is_blank_outside_document_element(const XmlDocument& document, const XmlNode& node) {
    if (node.node_kind != TextNode) return false;
    std::string_view text = text_view(document, node);
    static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    return std::all_of(text.begin(), text.end(), [](char c) { return has_class(c, kWhitespace); });
}

namespace {

// The document node's string-value: the text of its elements and text
// children, as append_text_content reads them, less the white space outside
// the document element; viewed in place when one child gives it all.
std::string_view document_string(const XmlDocument& document, std::string& scratch) {
    NodeIndex only = 0;
    std::size_t counted = 0;
    for (const NodeIndex child : children(document, kDocumentNode)) {
        // Two contributing children already mean the text must be joined, so the rest need not be
        // examined. `only` is used just when the count ends at one.
        if (counted == 2) break;
        const XmlNode& node = document.node(child);
        const bool has_text = node.node_kind == ElementNode || node.node_kind == TextNode;
        if (!has_text || is_blank_outside_document_element(document, node)) continue;
        only = child;
        ++counted;
    }
    if (counted == 0) return {};
    if (counted == 1) return standard_node_string(document, only, scratch);
    // The caller may have left an earlier node's text here, and the appends below would add to it.
    // The second pass must apply the same filter as the first.
    scratch.clear();
    for (const NodeIndex child : children(document, kDocumentNode)) {
        const XmlNode& node = document.node(child);
        const bool has_text = node.node_kind == ElementNode || node.node_kind == TextNode;
        if (has_text && !is_blank_outside_document_element(document, node)) append_text_content(document, child, scratch);
    }
    return scratch;
}

}  // namespace

// Namespace nodes are separated first, before the index is looked up with document.node. The
// result may view `scratch`, so it lasts only until that string is changed or destroyed.
std::string_view standard_node_string(const XmlDocument& document, NodeIndex node, std::string& scratch) {
    if (is_namespace_node(node)) return namespace_node_string(document, node);
    return standard_record_string(document, node, scratch);
}

// Does not test for namespace nodes, so `node` must not be one; standard_node_string is the entry
// that takes either.
std::string_view standard_record_string(const XmlDocument& document, NodeIndex node, std::string& scratch) {
    if (document.node(node).node_kind == DocumentNode) return document_string(document, scratch);
    return string_value(document, node, scratch);
}

std::string standard_to_string(const XmlDocument& document, const XPathValue& value) {
    switch (value.kind()) {
        case ValueKind::String: return value.text();
        case ValueKind::Boolean: return value.as_boolean() ? "true" : "false";
        case ValueKind::Number: return standard_format_number(value.as_number());
        case ValueKind::NodeSet: break;
    }
    // A node-set converts through its first node alone, which is the first in document order; an
    // empty set gives the empty string.
    if (value.nodes().empty()) return {};
    std::string scratch;
    const std::string_view text = standard_node_string(document, value.nodes().front(), scratch);
    // The result must own its characters, since `scratch` ends with this function and the view may
    // point into it.
    return text.data() == scratch.data() ? scratch : std::string(text);
}

double standard_to_number(const XmlDocument& document, const XPathValue& value) {
    switch (value.kind()) {
        case ValueKind::Number: return value.as_number();
        case ValueKind::Boolean: return value.as_boolean() ? 1.0 : 0.0;
        case ValueKind::String: return standard_string_to_number(value.text());
        case ValueKind::NodeSet: break;
    }
    // NaN rather than 0, in agreement with converting the empty set to "" and then to a number.
    if (value.nodes().empty()) return kNaN;
    std::string scratch;
    return standard_string_to_number(standard_node_string(document, value.nodes().front(), scratch));
}

// Needs no document, because a node-set is judged by having nodes and not by their text. The
// strings "false" and "0" are both true, being non-empty.
bool standard_to_boolean(const XPathValue& value) {
    switch (value.kind()) {
        case ValueKind::Number: return value.as_number() != 0 && !std::isnan(value.as_number());
        case ValueKind::Boolean: return value.as_boolean();
        case ValueKind::String: return !value.text().empty();
        case ValueKind::NodeSet: break;
    }
    return !value.nodes().empty();
}

bool standard_compare(BinaryOp op, const XPathValue& left, const XPathValue& right, const XmlDocument& document,
                      const PairMeter& meter) {
    if (left.is_node_set() && right.is_node_set()) return compare_sets(op, left.nodes(), right.nodes(), document, meter);
    if (left.is_node_set()) return compare_set_with_atom(op, left.nodes(), right, document, meter);
    // The set is moved to the left, so the operator has to be mirrored: 3 < set is asked as set >
    // 3.
    if (right.is_node_set()) return compare_set_with_atom(swapped(op), right.nodes(), left, document, meter);
    return compare_atoms(op, left, right, document);
}

// Reads every node up front and charges no meter. The texts are all stored before any view is
// taken, because growing the vector could move the strings and leave the views in `distinct`
// dangling.
ReadNodeStrings standard_read_strings(const XmlDocument& document, const NodeSet& nodes) {
    ReadNodeStrings set;
    set.texts.reserve(nodes.size());
    std::string scratch;
    for (const NodeIndex node : nodes) set.texts.emplace_back(standard_node_string(document, node, scratch));
    set.least = std::numeric_limits<double>::infinity();
    set.greatest = -std::numeric_limits<double>::infinity();
    for (const std::string& text : set.texts) {  // views of `texts`, which no longer grows
        set.distinct.insert(text);
        const double x = standard_string_to_number(text);
        if (std::isnan(x)) {
            // Kept apart from `numbers` because a NaN still satisfies "!=", though no other
            // operator.
            set.any_nan = true;
            continue;
        }
        set.numbers.insert(x);
        set.least = std::min(set.least, x);
        set.greatest = std::max(set.greatest, x);
    }
    return set;
}

namespace {

// Whether some text of `set` read as a number stands in `op` to `x`
// (set op x): NaN stands in no relation but "!=", and a relational operator
// holds for some number exactly when it holds for one of the extremes.
bool some_number(BinaryOp op, const ReadNodeStrings& set, double x) {
    // Needed ahead of the "!=" branch, where a NaN `x` would otherwise make an empty set match.
    if (set.texts.empty()) return false;
    if (op == BinaryOp::Equal) return set.numbers.count(x) != 0;
    if (op == BinaryOp::NotEqual) {
        // With two distinct numbers at least one differs from `x`, so only a single number needs
        // comparing: {3, 4} != 3 holds, {3} != 3 does not.
        return set.any_nan || std::isnan(x) || set.numbers.size() > 1 ||
               (set.numbers.size() == 1 && *set.numbers.begin() != x);
    }
    // Testing both extremes avoids choosing one by operator: for {2, 9} < 5 the least succeeds,
    // for {2, 9} > 5 the greatest.
    return !set.numbers.empty() && (compare_numbers(op, set.least, x) || compare_numbers(op, set.greatest, x));
}

// Whether some text of `set` is (for "=") or is not (for "!=") `text`.
bool some_text(BinaryOp op, const ReadNodeStrings& set, std::string_view text) {
    if (op == BinaryOp::Equal) return set.distinct.count(text) != 0;
    // Same reasoning as for numbers; an empty set has no distinct text and gives false.
    return set.distinct.size() > 1 || (set.distinct.size() == 1 && *set.distinct.begin() != text);
}

}  // namespace

// `set_left` tells which side of the original expression the digest stood on. The answer follows
// the same rules as standard_compare, without reading the digested nodes again.
bool standard_compare_read(BinaryOp op, const XPathValue& value, const ReadNodeStrings& set, bool set_left,
                           const XmlDocument& document, const PairMeter& meter) {
    // As "set op value".
    const BinaryOp set_op = set_left ? op : swapped(op);
    switch (value.kind()) {
        case ValueKind::Boolean:
            return compare_atoms(set_op, XPathValue::boolean(!set.texts.empty()), value, document);
        case ValueKind::Number: return some_number(set_op, set, value.as_number());
        case ValueKind::String:
            if (is_equality(op)) return some_text(set_op, set, value.text());
            return some_number(set_op, set, standard_string_to_number(value.text()));
        case ValueKind::NodeSet: break;
    }
    const NodeSet& nodes = value.nodes();
    // Only the nodes of `value` are charged, as each costs one read and a test against the digest,
    // however many texts the digest holds.
    if (meter.spend != nullptr) meter.spend(meter.context, nodes.size());
    std::string scratch;
    for (const NodeIndex node : nodes) {
        const std::string_view text = standard_node_string(document, node, scratch);
        if (is_equality(op) ? some_text(set_op, set, text)
                            : some_number(set_op, set, standard_string_to_number(text))) {
            return true;
        }
    }
    return false;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), which gives characters rather than
// bytes: C3 A9 counts as 1. The encoding is not validated.
std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

}  // namespace larkspin::xpath
