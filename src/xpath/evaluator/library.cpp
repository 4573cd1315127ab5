// The evaluator's function library, for both readings (xpath/evaluator.h).
//
// Each reading's compiler resolves only the functions its reading knows (the
// readings column of xpath/functions.h), so a call here is always one its
// tree's reading knows. Where the readings' rules
// differ: the tolerant reading counts and cuts strings in bytes, rounds
// halves up with floor(x + 0.5), names nodes by the name as written, reads
// a missing argument as "" or NaN and any value that is no node-set as no
// nodes; the standard reading counts characters of UTF-8 text, rounds by
// section 4.4 (NaN, infinities and negative zero kept), names nodes through
// the namespace table, and refuses a value that is no node-set where one is
// needed.
//
// String arguments are viewed in place where they can be (a literal, an
// attribute, the first node of a simple path), and their bytes are counted
// as work, since a function's cost grows with them.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/char_class.h"
#include "core/ids.h"
#include "core/namespaces.h"
#include "core/parents.h"
#include "core/ranges.h"
#include "core/text.h"
#include "xpath/evaluator/evaluator.h"
#include "xpath/standard_compile.h"
#include "xpath/standard_value.h"
#include "xpath/work.h"

namespace larkspin::xpath {

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

bool in_int64_range(double x) { return x >= -kTwoTo63 && x < kTwoTo63; }

bool is_space(char c) { return has_class(c, kWhitespace); }  // XML's white space is XPath's

// The bytes a loop over a long text takes between two counts of its work,
// so that Ctrl-C reaches it every megabyte.
constexpr std::size_t kTextChunk = std::size_t{1} << 20;

// Calls body(piece) for the pieces of `text` in order, a chunk of bytes
// each, counting a piece's work before its turn.
template <typename Body>
void for_each_piece(Evaluation& evaluation, std::string_view text, Body&& body) {
    for (std::size_t from = 0; from < text.size(); from += kTextChunk) {
        const std::string_view piece = text.substr(from, kTextChunk);
        spend_work(evaluation, piece.size() / kBytesPerUnit + 1);
        body(piece);
    }
}

// Where `pattern` first occurs in `text`; npos for nowhere. A pattern of
// up to kShortPattern bytes is found by std::string_view::find, which
// compares it at every place its first byte occurs, at most kShortPattern
// bytes a place: a call of glibc's memmem cost the tolerant reading's
// "//item[contains(name, '99')]" over 3000 item records 12% more
// instructions. A longer one is found by memmem, linear in the worst case
// (two-way), where find took 20 to 37 s over 10 MB of text with a 100 KB
// pattern. The places a match may begin are searched a chunk at a time,
// each chunk's window (the chunk and the pattern's length after it) counted
// before it is searched. memmem reads the whole pattern first, so a pattern
// longer than a chunk makes the chunk as long as it: the search stays
// linear, the polls come every twice the pattern's length.
constexpr std::size_t kShortPattern = 16;

std::size_t find_counted(Evaluation& evaluation, std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return 0;
    if (pattern.size() > text.size()) return std::string_view::npos;
    const std::size_t places = text.size() - pattern.size() + 1;
    const std::size_t chunk = std::max(kTextChunk, pattern.size());
    for (std::size_t from = 0; from < places; from += chunk) {
        const std::size_t window = std::min(chunk, places - from) + pattern.size() - 1;
        spend_work(evaluation, window / kBytesPerUnit + 1);
        if (pattern.size() <= kShortPattern) {
            const std::size_t at = text.substr(from, window).find(pattern);
            if (at != std::string_view::npos) return from + at;
            continue;
        }
        const void* found = memmem(text.data() + from, window, pattern.data(), pattern.size());
        if (found != nullptr) return static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    }
    return std::string_view::npos;
}

// The string of a value without copying where it can: a string is moved into
// `scratch`, a node's text is viewed in the document when it is one run.
std::string_view tolerant_string_view(const XmlDocument& document, XPathValue&& value, std::string& scratch) {
    switch (value.kind()) {
        case ValueKind::String: scratch = std::move(value.text()); return scratch;
        case ValueKind::Number: scratch = format_number(value.as_number()); return scratch;
        case ValueKind::Boolean: return value.as_boolean() ? "true" : "false";
        case ValueKind::NodeSet: break;
    }
    if (value.nodes().empty()) return {};
    return string_value(document, value.nodes().front(), scratch);
}

// The text content of a node in the tolerant reading: like its string,
// except that an attribute, having no children, has none.
std::string_view text_content_view(const XmlDocument& document, NodeIndex node, std::string& scratch) {
    if (document.node(node).node_kind == AttributeNode) return {};
    return string_value(document, node, scratch);
}

std::string normalize_space(Evaluation& evaluation, std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space_pending = false;
    for_each_piece(evaluation, text, [&](std::string_view piece) {
        for (const char c : piece) {
            if (is_space(c)) {
                space_pending = !out.empty();
                continue;
            }
            if (space_pending) out.push_back(' ');
            space_pending = false;
            out.push_back(c);
        }
    });
    return out;
}

// The length of the UTF-8 character that begins with `lead` (1 for a byte
// that begins none, so that broken text still advances).
std::size_t char_length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xC0 && lead < 0xE0) return 2;
    return 1;
}

// The characters of UTF-8 text, each a view, their work counted a chunk
// of bytes at a time.
template <typename Visit>
void for_each_char(Evaluation& evaluation, std::string_view text, Visit&& visit) {
    for (std::size_t i = 0, counted_to = 0; i < text.size();) {
        if (i >= counted_to) {
            spend_work(evaluation, kTextChunk / kBytesPerUnit);
            counted_to = i + kTextChunk;
        }
        const std::size_t length = std::min(char_length(static_cast<unsigned char>(text[i])), text.size() - i);
        visit(text.substr(i, length));
        i += length;
    }
}

// translate() over bytes: the tolerant reading's.
std::string translate_bytes(Evaluation& evaluation, std::string_view text, std::string_view from,
                            std::string_view to) {
    // For each byte: -1 keeps it, -2 drops it, anything else replaces it.
    constexpr int kKeep = -1, kDrop = -2;
    std::array<int, 256> mapping;
    mapping.fill(kKeep);
    for (std::size_t i = from.size(); i-- > 0;) {  // backwards, so the first occurrence wins
        const auto byte = static_cast<unsigned char>(from[i]);
        mapping[byte] = i < to.size() ? static_cast<unsigned char>(to[i]) : kDrop;
    }
    std::string out;
    out.reserve(text.size());
    for_each_piece(evaluation, text, [&](std::string_view piece) {
        for (const char c : piece) {
            const int mapped = mapping[static_cast<unsigned char>(c)];
            if (mapped == kKeep) {
                out.push_back(c);
            } else if (mapped != kDrop) {
                out.push_back(static_cast<char>(mapped));
            }
        }
    });
    return out;
}

// translate() over characters: the standard reading's.
std::string translate_characters(Evaluation& evaluation, std::string_view text, std::string_view from,
                                 std::string_view to) {
    std::vector<std::string_view> replacements;
    for_each_char(evaluation, to, [&](std::string_view c) { replacements.push_back(c); });
    // Each character of `from` to its first index; later repeats change nothing.
    std::unordered_map<std::string_view, std::size_t> index;
    std::size_t i = 0;
    for_each_char(evaluation, from, [&](std::string_view c) { index.emplace(c, i++); });
    std::string out;
    out.reserve(text.size());
    for_each_char(evaluation, text, [&](std::string_view c) {
        const auto found = index.find(c);
        if (found == index.end()) {
            out.append(c);
        } else if (found->second < replacements.size()) {
            out.append(replacements[found->second]);
        }
    });
    return out;
}

// substring() over bytes: the tolerant reading's, its bounds rounded and
// clamped to the text. The length is read (`length()`) only when the start
// lies within the text, as the tolerant reading reads arguments only when
// they are needed.
template <typename Length>
std::string substring_bytes(std::string_view text, double start, bool has_length, Length&& length) {
    const double first = std::round(start);
    if (!in_int64_range(first)) return {};
    const auto rounded = static_cast<std::int64_t>(first);
    const std::uint64_t from = rounded <= 0 ? 0 : static_cast<std::uint64_t>(rounded - 1);
    if (from >= text.size()) return {};
    if (!has_length) return std::string(text.substr(from));
    const double count = std::round(length());
    if (!in_int64_range(count) || count <= 0) return {};
    return std::string(text.substr(from, static_cast<std::uint64_t>(count)));
}

// round() by section 4.4: halves towards positive infinity, NaN and the
// infinities unchanged, -0.5 <= x < 0 to negative zero.
double xpath_round(double x) {
    if (std::isnan(x) || std::isinf(x)) return x;
    double r = std::floor(x);
    if (x - r >= 0.5) r += 1.0;
    if (r == 0 && std::signbit(x)) return -0.0;
    return r;
}

// substring() by section 4.2: the characters at positions p with
// round(start) <= p < round(start) + round(length), counted from 1; NaN and
// infinite bounds compare as IEEE 754 says.
std::string substring_characters(Evaluation& evaluation, std::string_view text, double start, double length,
                                 bool has_length) {
    const double first = xpath_round(start);
    const double end = has_length ? first + xpath_round(length) : std::numeric_limits<double>::infinity();
    std::string out;
    double position = 1.0;
    for_each_char(evaluation, text, [&](std::string_view c) {
        if (position >= first && position < end) out.append(c);
        position += 1.0;
    });
    return out;
}

bool lang_matches(std::string_view lang, std::string_view wanted) {
    if (lang.size() < wanted.size()) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto a = static_cast<unsigned char>(lang[i]), b = static_cast<unsigned char>(wanted[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return lang.size() == wanted.size() || lang[wanted.size()] == '-';
}

}  // namespace

template <bool kStandard>
KnownValue& Evaluator<kStandard>::converted(NodeId id) {
    KnownValue& known_value = known(id);
    if (!known_value.converted) {
        if constexpr (kStandard) {
            known_value.string = standard_to_string(document_, known_value.value);
            known_value.number = standard_to_number(document_, known_value.value);
        } else {
            std::string scratch;
            known_value.string = std::string(tolerant_string_view(document_, XPathValue(known_value.value), scratch));
            known_value.number = value_to_number(document_, known_value.value);
        }
        known_value.converted = true;
    }
    return known_value;
}

template <bool kStandard>
std::string_view Evaluator<kStandard>::string_argument(const TreeNode& call, std::size_t i, NodeIndex node,
                                                       std::uint64_t position, std::uint64_t size,
                                                       std::string& scratch) {
    if (i >= call.child_count) return {};
    const NodeId id = tree_.child(call, i);
    const TreeNode& operand = tree_.node(id);
    std::string_view text;
    if (operand.invariant) {
        text = converted(id).string;
    } else if constexpr (kStandard) {
        if (operand.kind == TreeKind::StringLiteral) {
            text = operand.text;
        } else if (simple(id)) {
            visit_simple(operand, 0, node, [&](NodeIndex first) {
                text = standard_record_string(document_, first, scratch);
                return false;
            });
        } else {
            XPathValue v = value(id, node, position, size);
            scratch = v.kind() == ValueKind::String ? std::move(v.text()) : standard_to_string(document_, v);
            text = scratch;
        }
    } else {
        if ((operand.marks & kStringOperand) != 0) {
            text = view_string_operand(operand, node);
        } else if ((operand.marks & kChildNamePath) != 0) {
            text = first_child_string(tree_.child_node(tree_.child_node(operand, 0), 0), node, scratch);
        } else {
            text = tolerant_string_view(document_, value(id, node, position, size), scratch);
        }
    }
    spend_work(evaluation_, text.size() / kBytesPerUnit);  // what the function will do with it
    return text;
}

template <bool kStandard>
double Evaluator<kStandard>::number_argument(const TreeNode& call, std::size_t i, NodeIndex node,
                                             std::uint64_t position, std::uint64_t size) {
    if (i >= call.child_count) return std::nan("");
    const NodeId id = tree_.child(call, i);
    if (tree_.node(id).invariant) return converted(id).number;
    return to_number(value(id, node, position, size));
}

template <bool kStandard>
std::string_view Evaluator<kStandard>::context_string(NodeIndex node, std::string& scratch) {
    std::string_view text;
    if constexpr (kStandard) {
        text = standard_node_string(document_, node, scratch);
    } else {
        text = text_content_view(document_, node, scratch);
    }
    spend_work(evaluation_, text.size() / kBytesPerUnit);
    return text;
}

// The string of a path that is one child step by name (kChildNamePath): that
// of the first child it selects, viewed in place where it can be, without the
// node-set. The children are all counted as the path would count them, so
// the limits and the interrupt polling see the same work. In
// "//item[contains(name, '99')]" over 30 000 item records the node-set cost
// allocations for every candidate, and the predicates 39 million
// instructions; viewing the child's text (and the literal) takes them to 21
// million.
template <bool kStandard>
std::string_view Evaluator<kStandard>::first_child_string(const TreeNode& step, NodeIndex node, std::string& scratch) {
    const NameTest<ElementNode> matches{step.text};
    NodeIndex first = 0;
    std::size_t selected = 0;
    for (const NodeIndex child : children(document_, node)) {
        if (!matches(child, document_.node(child))) continue;
        if (selected++ == 0) first = child;
    }
    charge(evaluation_, selected, selected);
    return first == 0 ? std::string_view() : string_value(document_, first, scratch);
}

// contains(), starts-with() or ends-with(), whose arguments are viewed in
// place where they can be.
template <bool kStandard>
bool Evaluator<kStandard>::string_test(const TreeNode& call, NodeIndex node, std::uint64_t position,
                                       std::uint64_t size) {
    std::string first, second;  // scratch for the arguments
    const std::string_view text = string_argument(call, 0, node, position, size, first);
    const std::string_view part = string_argument(call, 1, node, position, size, second);
    switch (function_info(QueryTree::function(call)).string_test) {
        case StringTest::Contains: return find_counted(evaluation_, text, part) != std::string_view::npos;
        case StringTest::StartsWith: return text.substr(0, part.size()) == part;
        case StringTest::EndsWith:
        case StringTest::None: break;  // called for the string tests alone: ends-with() is left
    }
    return text.size() >= part.size() && text.substr(text.size() - part.size()) == part;
}

// name(), local-name() and namespace-uri(), of the first node of the
// argument or of the context node.
template <bool kStandard>
XPathValue Evaluator<kStandard>::name_function(const TreeNode& call, NodeIndex node, std::uint64_t position,
                                               std::uint64_t size) {
    const Function function = QueryTree::function(call);
    const bool from_argument =
        function == Function::Name || function == Function::LocalName || function == Function::NamespaceUri;
    const bool local = function == Function::LocalName || function == Function::LocalNameOfContext;
    const bool uri = function == Function::NamespaceUri || function == Function::NamespaceUriOfContext;
    if constexpr (!kStandard) {
        if (uri) return XPathValue::string({});  // names are read as written: no namespaces
    }
    NodeIndex named = node;
    if (from_argument) {
        const NodeSet nodes =
            call.child_count == 0 ? NodeSet() : node_set(tree_.child(call, 0), node, position, size, "the argument");
        named = nodes.empty() ? 0 : nodes.front();
    }
    if (named == 0) return XPathValue::string({});
    if constexpr (kStandard) {
        if (is_namespace_node(named)) {  // named by its prefix, in no namespace
            return XPathValue::string(uri ? std::string()
                                          : std::string(namespace_prefix(document_, read_namespace_node(document_, named))));
        }
    }
    const XmlNode& record = document_.node(named);
    if constexpr (kStandard) {
        switch (static_cast<NodeKind>(record.node_kind)) {
            case ElementNode:
            case AttributeNode:
                if (uri) return XPathValue::string(std::string(namespaces().uri(named)));
                return XPathValue::string(
                    std::string(local ? local_name(document_, namespaces(), named) : node_name(record)));
            case ProcessingInstructionNode: return XPathValue::string(uri ? std::string() : std::string(node_name(record)));
            case DocumentNode:
            case TextNode:
            case CommentNode:
            case CDataNode: break;
        }
        return XPathValue::string({});
    } else {
        std::string_view name = node_name(record);
        if (local) {
            const std::size_t colon = name.find(':');
            if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
        }
        return XPathValue::string(std::string(name));
    }
}

// The elements whose IDs (core/ids.h) the tokens of the argument's strings name.
template <bool kStandard>
NodeSet Evaluator<kStandard>::ids(const XPathValue& argument) {
    const IdTable& table = id_table(document_);
    NodeSet found;
    const auto look_up = [&](std::string_view text) {
        spend_work(evaluation_, text.size() / kBytesPerUnit + 1);
        for (std::size_t i = 0; i < text.size();) {
            while (i < text.size() && is_space(text[i])) ++i;
            const std::size_t start = i;
            while (i < text.size() && !is_space(text[i])) ++i;
            if (i == start) continue;
            if (const NodeIndex element = table.element(text.substr(start, i - start)); element != kNullNode) {
                found.push_back(element);
            }
        }
    };
    if (argument.is_node_set()) {
        std::string scratch;
        for (const NodeIndex node : argument.nodes()) look_up(standard_node_string(document_, node, scratch));
    } else {
        look_up(standard_to_string(document_, argument));
    }
    sort_unique(evaluation_, found);
    return found;
}

template <bool kStandard>
bool Evaluator<kStandard>::lang(std::string_view wanted, NodeIndex node) {
    const NodeIndex start = is_namespace_node(node) ? namespace_node_element(document_, node) : node;
    for (NodeIndex at = start; at != 0; at = parent_of(document_, at)) {
        const XmlNode& record = document_.node(at);
        if (record.node_kind != ElementNode) continue;
        for (const NodeIndex a : attributes(document_, record)) {
            if (node_name(document_.node(a)) == "xml:lang") {
                return lang_matches(text_view(document_, document_.node(a)), wanted);
            }
        }
    }
    return false;
}

// count(): the nodes of a path marked to be counted in place are counted
// without listing them.
template <bool kStandard>
std::size_t Evaluator<kStandard>::count(const TreeNode& call, NodeIndex node, std::uint64_t position,
                                        std::uint64_t size) {
    if (call.child_count == 0) return 0;
    const NodeId argument = tree_.child(call, 0);
    if constexpr (kStandard) {
        if (simple(argument)) {
            std::size_t counted = 0;
            visit_simple(tree_.node(argument), 0, node, [&](NodeIndex) {
                ++counted;
                return true;
            });
            return counted;
        }
    } else {
        if (tree_.node(argument).truth == Truth::PathCounted) return count_in_place(tree_.node(argument), node);
    }
    return node_set(argument, node, position, size, "count()").size();
}

template <bool kStandard>
XPathValue Evaluator<kStandard>::call(const TreeNode& call, NodeIndex node, std::uint64_t position,
                                      std::uint64_t size) {
    // Answered before the scratch strings below are made: made for every
    // call, they cost the standard "//item[contains(name, '99')]" over
    // 30 000 item records 1.5 million instructions (7%).
    const Function function = QueryTree::function(call);
    if (function_info(function).string_test != StringTest::None) {
        return XPathValue::boolean(string_test(call, node, position, size));
    }
    std::string first, second, third;  // scratch for string arguments
    const auto string = [&](std::size_t i, std::string& scratch) {
        return string_argument(call, i, node, position, size, scratch);
    };
    const auto number = [&](std::size_t i) { return number_argument(call, i, node, position, size); };
    const auto boolean = [&] { return call.child_count > 0 && to_boolean(value(tree_.child(call, 0), node, position, size)); };
    const auto nodes = [&](const char* what) {
        return call.child_count == 0 ? NodeSet() : node_set(tree_.child(call, 0), node, position, size, what);
    };
    switch (function) {
        case Function::True: return XPathValue::boolean(true);
        case Function::False: return XPathValue::boolean(false);
        case Function::Not: return XPathValue::boolean(!boolean());
        case Function::Boolean: return XPathValue::boolean(boolean());
        case Function::Position: return XPathValue::number(static_cast<double>(position));
        case Function::Last: return XPathValue::number(static_cast<double>(size));
        case Function::Count: return XPathValue::number(static_cast<double>(count(call, node, position, size)));
        case Function::Id:
            return XPathValue::node_set(call.child_count == 0 ? NodeSet()
                                                              : ids(value(tree_.child(call, 0), node, position, size)));
        case Function::Name:
        case Function::NameOfContext:
        case Function::LocalName:
        case Function::LocalNameOfContext:
        case Function::NamespaceUri:
        case Function::NamespaceUriOfContext: return name_function(call, node, position, size);
        case Function::String: return XPathValue::string(std::string(string(0, first)));
        case Function::StringOfContext:
        case Function::Text: return XPathValue::string(std::string(context_string(node, first)));
        case Function::Contains:
        case Function::StartsWith:
        case Function::EndsWith: break;  // answered above
        case Function::StringLength:
        case Function::StringLengthOfContext: {
            const std::string_view text =
                QueryTree::function(call) == Function::StringLength ? string(0, first) : context_string(node, first);
            if constexpr (kStandard) {
                std::size_t length = 0;
                for_each_piece(evaluation_, text, [&](std::string_view piece) { length += utf8_length(piece); });
                return XPathValue::number(static_cast<double>(length));
            } else {
                return XPathValue::number(static_cast<double>(text.size()));
            }
        }
        case Function::Substring: {
            const std::string_view text = string(0, first);
            const double start = number(1);
            const bool has_length = call.child_count >= 3;
            if constexpr (kStandard) {
                return XPathValue::string(substring_characters(evaluation_, text, start, has_length ? number(2) : 0.0, has_length));
            } else {
                return XPathValue::string(substring_bytes(text, start, has_length, [&] { return number(2); }));
            }
        }
        case Function::SubstringBefore:
        case Function::SubstringAfter: {
            const std::string_view text = string(0, first);
            const std::string_view mark = string(1, second);
            const std::size_t at = find_counted(evaluation_, text, mark);
            if (at == std::string_view::npos) return XPathValue::string({});
            if (QueryTree::function(call) == Function::SubstringBefore) {
                return XPathValue::string(std::string(text.substr(0, at)));
            }
            return XPathValue::string(std::string(text.substr(at + mark.size())));
        }
        case Function::Concat: {
            std::string joined;
            for (std::size_t i = 0; i < call.child_count; ++i) {
                for_each_piece(evaluation_, string(i, first), [&](std::string_view piece) { joined += piece; });
            }
            return XPathValue::string(std::move(joined));
        }
        case Function::NormalizeSpace: return XPathValue::string(normalize_space(evaluation_, string(0, first)));
        case Function::NormalizeSpaceOfContext: return XPathValue::string(normalize_space(evaluation_, context_string(node, first)));
        case Function::Translate: {
            const std::string_view text = string(0, first);
            const std::string_view from = string(1, second);
            const std::string_view to = string(2, third);
            return XPathValue::string(kStandard ? translate_characters(evaluation_, text, from, to)
                                                : translate_bytes(evaluation_, text, from, to));
        }
        case Function::Lang: return XPathValue::boolean(lang(string(0, first), node));
        case Function::Number: return XPathValue::number(number(0));
        case Function::NumberOfContext: {
            const std::string_view text = context_string(node, first);
            return XPathValue::number(kStandard ? standard_string_to_number(text) : parse_number_strict(text));
        }
        case Function::Sum: {
            double total = 0.0;
            const NodeSet summed = nodes("sum()");
            for (const NodeIndex n : summed) {
                spend_work(evaluation_, 1);
                if constexpr (kStandard) {
                    total += standard_string_to_number(standard_node_string(document_, n, first));
                } else {
                    double x = 0.0;
                    // Text that reads as no number, or out of range, adds nothing.
                    if (read_number(text_content_view(document_, n, first), x) == NumberRead::Ok) total += x;
                }
            }
            return XPathValue::number(total);
        }
        case Function::Floor: return XPathValue::number(std::floor(number(0)));
        case Function::Ceiling: return XPathValue::number(std::ceil(number(0)));
        case Function::Round: return XPathValue::number(kStandard ? xpath_round(number(0)) : std::floor(number(0) + 0.5));
        case Function::Abs: return XPathValue::number(std::fabs(number(0)));
        case Function::Unknown: break;
    }
    return XPathValue::string({});  // a name outside the library: "" and no argument read
}

template class Evaluator<false>;
template class Evaluator<true>;

}  // namespace larkspin::xpath
