#include "xpath/standard_evaluate.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/namespaces.h"
#include "core/parents.h"
#include "core/subtree.h"
#include "xpath/functions.h"
#include "xpath/standard_compile.h"
#include "xpath/standard_value.h"
#include "xpath/work.h"

namespace larkspin::xpath {

namespace {

// Text is scanned far faster than nodes are visited: a unit of work is this
// many bytes of a string argument, as in the tolerant reading.
constexpr std::size_t kBytesPerUnit = 64;

struct Context {
    NodeIndex node;
    std::uint64_t position;
    std::uint64_t size;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the UTF-8 character that begins with `lead` (1 for a byte
// that begins none, so that broken text still advances).
std::size_t char_length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0 && lead < 0xF0) return 3;
    if (lead >= 0xC0 && lead < 0xE0) return 2;
    return 1;
}

// The characters of UTF-8 text, each a view.
template <typename Visit>
void for_each_char(std::string_view text, Visit&& visit) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = std::min(char_length(static_cast<unsigned char>(text[i])), text.size() - i);
        visit(text.substr(i, length));
        i += length;
    }
}

std::string normalize_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space_pending = false;
    for (const char c : text) {
        if (is_space(c)) {
            space_pending = !out.empty();
            continue;
        }
        if (space_pending) out.push_back(' ');
        space_pending = false;
        out.push_back(c);
    }
    return out;
}

std::string translate(std::string_view text, std::string_view from, std::string_view to) {
    std::vector<std::string_view> replacements;
    for_each_char(to, [&](std::string_view c) { replacements.push_back(c); });
    // Each character of `from` to its first index; later repeats change nothing.
    std::unordered_map<std::string_view, std::size_t> index;
    std::size_t i = 0;
    for_each_char(from, [&](std::string_view c) { index.emplace(c, i++); });
    std::string out;
    out.reserve(text.size());
    for_each_char(text, [&](std::string_view c) {
        const auto found = index.find(c);
        if (found == index.end()) {
            out.append(c);
        } else if (found->second < replacements.size()) {
            out.append(replacements[found->second]);
        }
    });
    return out;
}

double xpath_round(double x) {
    if (std::isnan(x) || std::isinf(x)) return x;
    double r = std::floor(x);
    if (x - r >= 0.5) r += 1.0;
    // -0.5 <= x < 0 rounds to negative zero.
    if (r == 0 && std::signbit(x)) return -0.0;
    return r;
}

// Section 4.2: the characters at positions p with round(start) <= p <
// round(start) + round(length), counted from 1; NaN and infinite bounds
// compare as IEEE 754 says.
std::string substring(std::string_view text, double start, double length, bool has_length) {
    const double first = xpath_round(start);
    const double end = has_length ? first + xpath_round(length) : std::numeric_limits<double>::infinity();
    std::string out;
    double position = 1.0;
    for_each_char(text, [&](std::string_view c) {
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

// descendant-or-self::node() without predicates: what "//" stands for.
bool is_plain_descendant_or_self(const TreeNode& step) {
    return QueryTree::axis(step) == Axis::DescendantOrSelf && step.test == NodeTest::Node && step.child_count == 0;
}

// Whether two byte strings are equal; the first byte rejects most unequal
// ones without a memcmp call.
[[gnu::always_inline]] inline bool same_bytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

// A step's node test, one type per kind of test: the loops over an axis are
// compiled once per type with the test inlined, and the test is chosen once
// per step (with_test) rather than switched on for every node. Over 30 000
// item records, a test switched on per node cost "//item/name/text()" twice
// the instructions of the tolerant reading's walk.
struct NameTest {  // a name in no namespace, in a document without namespaces
    std::uint8_t principal;  // the axis's principal node type: attributes on the attribute axis, else elements
    std::string_view name;
    [[gnu::always_inline]] bool operator()(NodeIndex, const XmlNode& node) const {
        return node.node_kind == principal && same_bytes(node_name(node), name);
    }
};
struct NamespacedNameTest {  // a name with its namespace, looked up in the document's table
    std::uint8_t principal;
    std::string_view name;
    std::string_view uri;
    const XmlDocument* document;
    const NamespaceTable* table;
    [[gnu::always_inline]] bool operator()(NodeIndex index, const XmlNode& node) const {
        return node.node_kind == principal && table->uri(index) == uri &&
               same_bytes(local_name(*document, *table, index), name);
    }
};
struct NamespaceAnyTest {  // "p:*" in a document with namespaces
    std::uint8_t principal;
    std::string_view uri;
    const NamespaceTable* table;
    [[gnu::always_inline]] bool operator()(NodeIndex index, const XmlNode& node) const {
        return node.node_kind == principal && table->uri(index) == uri;
    }
};
struct KindTest {  // "*" (the principal node type), comment()
    std::uint8_t kind;
    [[gnu::always_inline]] bool operator()(NodeIndex, const XmlNode& node) const { return node.node_kind == kind; }
};
struct TextTest {
    [[gnu::always_inline]] bool operator()(NodeIndex, const XmlNode& node) const {
        return node.node_kind == TextNode || node.node_kind == CDataNode;
    }
};
struct AnyNodeTest {  // node()
    [[gnu::always_inline]] bool operator()(NodeIndex, const XmlNode&) const { return true; }
};
struct ProcessingInstructionTest {
    std::string_view target;  // empty: any
    [[gnu::always_inline]] bool operator()(NodeIndex, const XmlNode& node) const {
        return node.node_kind == ProcessingInstructionNode && (target.empty() || node_name(node) == target);
    }
};
struct NoNodeTest {  // a namespace the document never declares
    [[gnu::always_inline]] bool operator()(NodeIndex, const XmlNode&) const { return false; }
};

// A comparison the analysis pass marked as answered in place
// (TreeNode::in_place), read off the tree once for a whole list of
// candidates: read for each one, the operand and the constant cost
// "//*[@kind='c']/tags/tag[2]" over 30 000 item records 15 to 28
// instructions more a candidate, 180 000 of them.
struct InPlaceComparison {
    bool count = false;     // count() against a number, else a simple path
    bool numeric = false;   // compared as numbers
    BinaryOp op = BinaryOp::Equal;  // the path or count() on its left
    NodeId operand = 0;     // the simple path or the call of count()
    double number = 0.0;    // the constant, when compared as numbers
    std::string_view text;  // the constant, when a literal
};

InPlaceComparison read_in_place(const QueryTree& tree, const TreeNode& comparison) {
    const bool constant_first = (comparison.marks & kConstantFirst) != 0;
    const TreeNode& constant = tree.child_node(comparison, constant_first ? 0 : 1);
    InPlaceComparison read;
    read.count = comparison.in_place == InPlace::CountWithNumber;
    read.numeric = comparison.in_place != InPlace::PathWithText;
    read.op = constant_first ? swapped(QueryTree::op(comparison)) : QueryTree::op(comparison);
    read.operand = tree.child(comparison, constant_first ? 1 : 0);
    read.number = constant.number;  // a string literal's as the analysis pass read it
    read.text = constant.text;
    return read;
}

class StandardEvaluator {
public:
    StandardEvaluator(Evaluation& evaluation, const QueryTree& tree, const Variables& variables)
        : evaluation_(evaluation), document_(evaluation.document), tree_(tree), variables_(variables) {}

    XPathValue value(NodeId id, const Context& context);

private:
    // A path the analysis pass marked simple (kSimplePath): visited in place.
    bool simple(NodeId id) const { return (tree_.node(id).marks & kSimplePath) != 0; }
    // Calls visit(node) for each node the simple path `path` selects from
    // `origin`, in document order, until it returns false; false then.
    template <typename Visit>
    bool visit_simple(const TreeNode& path, std::uint32_t step, NodeIndex origin, Visit&& visit);
    // The string of the expression `id` without a copy where it can: a
    // literal's text, or the first node of a simple path viewed in place.
    std::string_view string_view_of(NodeId id, const Context& context, std::string& scratch);
    bool compare_in_place(const InPlaceComparison& comparison, const Context& context);

    const NamespaceTable& namespaces() {
        if (namespaces_ == nullptr) namespaces_ = &namespace_table(document_);
        return *namespaces_;
    }

    NodeSet node_set(NodeId id, const Context& context, const char* what);
    bool holds(NodeId predicate, const Context& context);
    void filter(NodeSet& nodes, const TreeNode& owner, std::uint32_t first_predicate);
    void run_steps(const TreeNode& owner, std::uint32_t first_step, NodeSet& current);
    template <typename Test>
    void children_below_each(const NodeSet& current, const TreeNode& child_step, const Test& matches, NodeSet& next);
    template <typename Test>
    void step_from_each(const NodeSet& current, const TreeNode& step, const Test& matches, NodeSet& next);
    template <typename Test>
    void axis_nodes(NodeIndex origin, Axis axis, const Test& matches, NodeSet& out);
    // Calls body(test) with the node test of `step` on its axis.
    template <typename Body>
    decltype(auto) with_test(const TreeNode& step, Body&& body);
    // The table the node tests and the attribute axis read: null when the
    // document has no namespaces (and so no declarations among its attributes).
    // The first look is kept out of line so that the rest inline into the
    // node tests: once the analysis pass settled the comparisons' shapes, GCC
    // stopped inlining the whole function into compare_in_place, which cost
    // "//*[@kind='c']/tags/tag[2]" over 30 000 item records 1.3 million
    // instructions (7 for each of its 180 000 candidates).
    const NamespaceTable* namespace_lookup() {
        if (!looked_up_) look_up_namespaces();
        return lookup_;
    }
    [[gnu::noinline, gnu::cold]] void look_up_namespaces() {
        const NamespaceTable& table = namespaces();
        lookup_ = table.uri_of.empty() ? nullptr : &table;
        looked_up_ = true;
    }
    XPathValue call(const TreeNode& call, const Context& context);
    XPathValue argument(const TreeNode& call, std::size_t i, const Context& context) {
        return value(tree_.child(call, i), context);
    }
    std::string string_argument(const TreeNode& call, std::size_t i, const Context& context) {
        XPathValue v = argument(call, i, context);
        if (v.kind() == ValueKind::String) return std::move(v.text());
        return standard_to_string(document_, v);
    }
    double number_argument(const TreeNode& call, std::size_t i, const Context& context) {
        return standard_to_number(document_, argument(call, i, context));
    }
    std::string context_string(const Context& context) {
        std::string scratch;
        const std::string_view text = standard_node_string(document_, context.node, scratch);
        return text.data() == scratch.data() ? std::move(scratch) : std::string(text);
    }
    // The node a name function reads: the first of its argument, or the context node; 0 for none.
    NodeIndex named_node(const TreeNode& call, const Context& context, bool from_argument);
    std::string_view name_of(NodeIndex node, bool local);
    NodeSet ids(const XPathValue& argument);
    bool lang(std::string_view wanted, NodeIndex node);
    void spend_text(std::size_t bytes) { spend_work(evaluation_, bytes / kBytesPerUnit + 1); }

    Evaluation& evaluation_;
    const XmlDocument& document_;
    const QueryTree& tree_;
    const Variables& variables_;
    const NamespaceTable* namespaces_ = nullptr;
    const NamespaceTable* lookup_ = nullptr;
    bool looked_up_ = false;
};

template <typename Body>
decltype(auto) StandardEvaluator::with_test(const TreeNode& step, Body&& body) {
    const auto principal = static_cast<std::uint8_t>(QueryTree::axis(step) == Axis::Attribute ? AttributeNode : ElementNode);
    switch (step.test) {
        case NodeTest::Name: {
            const NamespaceTable* table = namespace_lookup();
            if (table != nullptr) return body(NamespacedNameTest{principal, step.text, step.uri, &document_, table});
            if (!step.uri.empty()) return body(NoNodeTest{});
            return body(NameTest{principal, step.text});
        }
        case NodeTest::Any: return body(KindTest{principal});
        case NodeTest::Text: return body(TextTest{});
        case NodeTest::Comment: return body(KindTest{CommentNode});
        case NodeTest::Node: return body(AnyNodeTest{});
        case NodeTest::ProcessingInstruction: return body(ProcessingInstructionTest{step.text});
        case NodeTest::NamespaceAny: {
            const NamespaceTable* table = namespace_lookup();
            if (table == nullptr) return body(NoNodeTest{});
            return body(NamespaceAnyTest{principal, step.uri, table});
        }
    }
    return body(NoNodeTest{});
}

template <typename Visit>
bool StandardEvaluator::visit_simple(const TreeNode& path, std::uint32_t step_index, NodeIndex origin,
                                     Visit&& visit) {
    const TreeNode& step = tree_.child_node(path, step_index);
    const XmlNode& node = document_.node(origin);
    const bool last = step_index + 1 == path.child_count;
    if (QueryTree::axis(step) == Axis::Attribute) {
        if (node.node_kind != ElementNode) return true;
        const NamespaceTable* declarations = namespace_lookup();
        return with_test(step, [&](const auto& matches) {
            for (NodeIndex a = node.first_attr; a != 0; a = document_.node(a).next_sibling) {
                if ((declarations != nullptr && declarations->is_declaration(a)) || !matches(a, document_.node(a))) continue;
                if (!visit(a)) return false;
            }
            return true;
        });
    }
    if (node.first_child == 0) return true;
    return with_test(step, [&](const auto& matches) {
        std::uint64_t visited = 0;
        for (NodeIndex child = node.first_child; child != 0; child = document_.node(child).next_sibling) {
            ++visited;
            if (!matches(child, document_.node(child))) continue;
            if (last ? !visit(child) : !visit_simple(path, step_index + 1, child, visit)) return false;
        }
        spend_work(evaluation_, visited + 1);
        return true;
    });
}

std::string_view StandardEvaluator::string_view_of(NodeId id, const Context& context, std::string& scratch) {
    const TreeNode& node = tree_.node(id);
    if (node.kind == TreeKind::StringLiteral) return node.text;
    if (simple(id)) {
        std::string_view found;
        visit_simple(node, 0, context.node, [&](NodeIndex first) {
            found = standard_node_string(document_, first, scratch);
            return false;
        });
        return found;
    }
    XPathValue v = value(id, context);
    if (v.kind() == ValueKind::String) {
        scratch = std::move(v.text());
    } else {
        scratch = standard_to_string(document_, v);
    }
    return scratch;
}

bool StandardEvaluator::compare_in_place(const InPlaceComparison& comparison, const Context& context) {
    if (comparison.count) {
        const double n = call(tree_.node(comparison.operand), context).as_number();
        return compare_numbers(comparison.op, n, comparison.number);
    }
    std::string scratch;
    bool result = false;
    visit_simple(tree_.node(comparison.operand), 0, context.node, [&](NodeIndex found) {
        const std::string_view text = standard_node_string(document_, found, scratch);
        if (comparison.numeric) {
            result = compare_numbers(comparison.op, standard_string_to_number(text), comparison.number);
        } else {
            result = (text == comparison.text) == (comparison.op == BinaryOp::Equal);
        }
        return !result;
    });
    return result;
}

NodeSet StandardEvaluator::node_set(NodeId id, const Context& context, const char* what) {
    XPathValue v = value(id, context);
    if (!v.is_node_set()) {
        static const char* const kNames[] = {"a node-set", "a string", "a number", "a boolean"};
        throw XPathError(std::string(what) + " needs a node-set, but this gives " +
                             kNames[static_cast<int>(v.kind())],
                         tree_.node(id).offset);
    }
    return std::move(v.nodes());
}

bool StandardEvaluator::holds(NodeId predicate, const Context& context) {
    const TreeNode& node = tree_.node(predicate);
    if (simple(predicate)) return !visit_simple(node, 0, context.node, [](NodeIndex) { return false; });
    const XPathValue v = value(predicate, context);
    if (v.kind() == ValueKind::Number) return v.as_number() == static_cast<double>(context.position);
    return standard_to_boolean(v);
}

// Keeps the nodes for which every predicate of `owner` from `first_predicate`
// on holds, each predicate seeing the positions the list has after the
// previous one.
void StandardEvaluator::filter(NodeSet& nodes, const TreeNode& owner, std::uint32_t first_predicate) {
    for (std::uint32_t i = first_predicate; i < owner.child_count && !nodes.empty(); ++i) {
        const NodeId predicate = tree_.child(owner, i);
        const TreeNode& expr = tree_.node(predicate);
        const std::uint64_t size = nodes.size();
        const bool last = expr.kind == TreeKind::FunctionCall && QueryTree::function(expr) == Function::Last;
        if (expr.kind == TreeKind::NumberLiteral || last) {
            // A constant number, or last(), keeps only the position it names.
            const double wanted = last ? static_cast<double>(size) : expr.number;
            const bool kept = wanted >= 1.0 && wanted <= static_cast<double>(size) && wanted == std::floor(wanted);
            const NodeIndex survivor = kept ? nodes[static_cast<std::size_t>(wanted) - 1] : 0;
            nodes.assign(kept ? 1 : 0, survivor);
            continue;
        }
        std::size_t kept = 0;
        if (expr.in_place != InPlace::None) {
            const InPlaceComparison comparison = read_in_place(tree_, expr);
            for (std::uint64_t j = 0; j < size; ++j) {
                spend_work(evaluation_, 1);
                const NodeIndex node = nodes[j];
                if (compare_in_place(comparison, {node, j + 1, size})) nodes[kept++] = node;
            }
        } else {
            for (std::uint64_t j = 0; j < size; ++j) {
                spend_work(evaluation_, 1);
                const NodeIndex node = nodes[j];
                if (holds(predicate, {node, j + 1, size})) nodes[kept++] = node;
            }
        }
        nodes.resize(kept);
    }
}

// The nodes of the step's axis from `origin` that pass its node test, in the
// axis's own order: reverse document order for the reverse axes.
template <typename Test>
[[gnu::always_inline]] inline void StandardEvaluator::axis_nodes(NodeIndex origin, Axis axis, const Test& matches,
                                                                 NodeSet& out) {
    const XmlDocument& document = document_;
    const XmlNode& node = document.node(origin);
    const bool is_attribute = node.node_kind == AttributeNode;
    const bool has_children = node.node_kind == ElementNode || node.node_kind == DocumentNode;
    const std::size_t before = out.size();
    auto consider = [&](NodeIndex index) {
        if (matches(index, document.node(index))) out.push_back(index);
    };
    switch (axis) {
        case Axis::Self:
            consider(origin);
            break;
        case Axis::Child:
            for (NodeIndex child = node.first_child; child != 0; child = document.node(child).next_sibling) {
                consider(child);
            }
            break;
        case Axis::DescendantOrSelf:
            consider(origin);
            [[fallthrough]];
        case Axis::Descendant:
            if (has_children && node.first_child != 0) {
                // A subtree is a run of consecutive records: every one that is
                // not an attribute is a descendant, in document order. The node
                // test comes first, since for names and "*" it already rejects
                // attributes, so that the attribute check runs on matches only
                // (over 30 000 item records, callgrind's branch simulation
                // counts 220 000 mispredictions for "//item[@id='i4242']" with
                // the attribute check first, 190 000 after the test).
                const NodeIndex end = subtree_end(document, origin);
                spend_work(evaluation_, end - origin);
                for (NodeIndex i = origin + 1; i < end; ++i) {
                    const XmlNode& descendant = document.node(i);
                    if (matches(i, descendant) && descendant.node_kind != AttributeNode) out.push_back(i);
                }
            }
            break;
        case Axis::Parent:
            if (const NodeIndex parent = parent_of(document, origin); parent != 0) consider(parent);
            break;
        case Axis::AncestorOrSelf:
            consider(origin);
            [[fallthrough]];
        case Axis::Ancestor:
            for (NodeIndex up = parent_of(document, origin); up != 0; up = parent_of(document, up)) consider(up);
            break;
        case Axis::Attribute:
            if (node.node_kind == ElementNode) {
                const NamespaceTable* declarations = namespace_lookup();
                for (NodeIndex a = node.first_attr; a != 0; a = document.node(a).next_sibling) {
                    // A namespace declaration is no attribute.
                    if (declarations != nullptr && declarations->is_declaration(a)) continue;
                    if (matches(a, document.node(a))) out.push_back(a);
                }
            }
            break;
        case Axis::FollowingSibling:
            if (!is_attribute) {
                for (NodeIndex next = node.next_sibling; next != 0; next = document.node(next).next_sibling) {
                    consider(next);
                }
            }
            break;
        case Axis::PrecedingSibling:
            if (!is_attribute) {
                const NodeIndex parent = parent_of(document, origin);
                if (parent == 0) break;
                const std::size_t first = out.size();
                for (NodeIndex sibling = document.node(parent).first_child; sibling != 0 && sibling != origin;
                     sibling = document.node(sibling).next_sibling) {
                    consider(sibling);
                }
                std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
            }
            break;
        case Axis::Following: {
            // Everything after the node's subtree (an attribute's element's
            // children follow the attribute) that is not an attribute.
            const NodeIndex from =
                node.node_kind == ElementNode ? subtree_end(document, origin) : static_cast<NodeIndex>(origin + 1);
            if (origin == kDocumentNode) break;
            spend_work(evaluation_, document.node_count - std::min<std::uint64_t>(from, document.node_count));
            for (std::uint64_t i = from; i < document.node_count; ++i) {
                const auto index = static_cast<NodeIndex>(i);
                const XmlNode& candidate = document.node(index);
                if (matches(index, candidate) && candidate.node_kind != AttributeNode) {
                    out.push_back(index);
                }
            }
            break;
        }
        case Axis::Preceding: {
            // Everything before the node that is neither an attribute nor an
            // ancestor, nearest first. The ancestors, met going down, are
            // skipped in order.
            std::vector<NodeIndex> ancestors;
            for (NodeIndex up = parent_of(document, origin); up != 0; up = parent_of(document, up)) {
                ancestors.push_back(up);
            }
            std::size_t next_ancestor = 0;
            spend_work(evaluation_, origin);
            for (NodeIndex i = origin; i-- > kDocumentNode + 1;) {
                if (next_ancestor < ancestors.size() && ancestors[next_ancestor] == i) {
                    ++next_ancestor;
                    continue;
                }
                const XmlNode& candidate = document.node(i);
                if (matches(i, candidate) && candidate.node_kind != AttributeNode) out.push_back(i);
            }
            break;
        }
        case Axis::Namespace: break;  // refused by the compiler
    }
    charge(evaluation_, out.size() - before, out.size());
}

// Applies the steps of `owner` from child `first_step` on to `current`, a
// node-set in document order, leaving the result in document order.
void StandardEvaluator::run_steps(const TreeNode& owner, std::uint32_t first_step, NodeSet& current) {
    NodeSet next;
    for (std::uint32_t s = first_step; s < owner.child_count && !current.empty(); ++s) {
        const TreeNode& step = tree_.child_node(owner, s);
        next.clear();
        if (is_plain_descendant_or_self(step) && s + 1 < owner.child_count &&
            QueryTree::axis(tree_.child_node(owner, s + 1)) == Axis::Child) {
            // "//" before a child step whose predicates count positions (the
            // compiler turns the others into descendant steps).
            const TreeNode& child_step = tree_.child_node(owner, ++s);
            with_test(child_step, [&](const auto& matches) { children_below_each(current, child_step, matches, next); });
            sort_unique(evaluation_, next);
        } else {
            with_test(step, [&](const auto& matches) { step_from_each(current, step, matches, next); });
            // One context node gives its axis in order, reversed here for a
            // reverse axis; several may overlap or interleave, and are sorted.
            const Axis axis = QueryTree::axis(step);
            const bool reverse = axis == Axis::Parent || axis == Axis::Ancestor || axis == Axis::AncestorOrSelf ||
                                 axis == Axis::PrecedingSibling || axis == Axis::Preceding;
            if (current.size() > 1) {
                sort_unique(evaluation_, next);
            } else if (reverse) {
                std::reverse(next.begin(), next.end());
            }
        }
        if (s + 1 < owner.child_count) {
            // Before a child or descendant step, a node without children
            // contributes nothing: "//x[last()]" lists every node of the
            // document first, most of them texts.
            const Axis following = QueryTree::axis(tree_.child_node(owner, s + 1));
            if (following == Axis::Child || following == Axis::Descendant) {
                next.erase(std::remove_if(next.begin(), next.end(),
                                          [&](NodeIndex n) { return document_.node(n).first_child == 0; }),
                           next.end());
            }
        }
        current.swap(next);
    }
}

// The step from each node of `current` into `next`, in order, the node test
// inlined into the loops over the axis.
template <typename Test>
void StandardEvaluator::step_from_each(const NodeSet& current, const TreeNode& step, const Test& matches,
                                       NodeSet& next) {
    const Axis axis = QueryTree::axis(step);
    const bool downwards = axis == Axis::Child || axis == Axis::Descendant;
    NodeSet candidates;
    for (const NodeIndex origin : current) {
        // Only elements and the document node have children; most nodes of a "//" list are texts.
        if (downwards && document_.node(origin).first_child == 0) {
            spend_work(evaluation_, 1);
            continue;
        }
        if (step.child_count == 0) {
            axis_nodes(origin, axis, matches, next);
            continue;
        }
        candidates.clear();
        axis_nodes(origin, axis, matches, candidates);
        filter(candidates, step, 0);
        next.insert(next.end(), candidates.begin(), candidates.end());
        charge(evaluation_, 0, next.size());
    }
}

// descendant-or-self::node()/child_step from each node of `current`. The
// children of the nodes of a subtree are its records after its root that
// are not attributes, and the subtree is a run of consecutive records, so one
// scan of the run finds the candidates rather than listing every node of the
// subtree and then its children. The predicates count positions among each
// parent's children, so the candidates are grouped by parent for them.
template <typename Test>
void StandardEvaluator::children_below_each(const NodeSet& current, const TreeNode& child_step, const Test& matches,
                                            NodeSet& next) {
    const XmlDocument& document = document_;
    NodeSet candidates, group;
    for (const NodeIndex origin : current) {
        if (document.node(origin).first_child == 0) {
            spend_work(evaluation_, 1);
            continue;
        }
        const NodeIndex end = subtree_end(document, origin);
        candidates.clear();
        for (NodeIndex from = origin + 1; from < end;) {
            // Counted a block at a time: the interrupt is asked as often as
            // when each record is counted.
            const NodeIndex until = std::min<NodeIndex>(end, from + Evaluation::kPollInterval);
            spend_work(evaluation_, until - from);
            for (NodeIndex index = from; index < until; ++index) {
                const XmlNode& candidate = document.node(index);
                if (matches(index, candidate) && candidate.node_kind != AttributeNode) candidates.push_back(index);
            }
            from = until;
        }
        charge(evaluation_, candidates.size(), candidates.size());
        group_by_parent(evaluation_, candidates, 0, origin, end);
        const NodeIndex* parents = parent_table(document);
        for (std::size_t first = 0; first < candidates.size();) {
            const NodeIndex parent = parents[candidates[first]];
            std::size_t last = first + 1;
            while (last < candidates.size() && parents[candidates[last]] == parent) ++last;
            group.assign(candidates.begin() + static_cast<std::ptrdiff_t>(first),
                         candidates.begin() + static_cast<std::ptrdiff_t>(last));
            filter(group, child_step, 0);
            next.insert(next.end(), group.begin(), group.end());
            charge(evaluation_, 0, next.size());
            first = last;
        }
    }
}

XPathValue StandardEvaluator::value(NodeId id, const Context& context) {
    const TreeNode& node = tree_.node(id);
    switch (node.kind) {
        case TreeKind::NumberLiteral: return XPathValue::number(node.number);
        case TreeKind::StringLiteral: return XPathValue::string(std::string(node.text));
        case TreeKind::Variable: {
            for (const Variable& variable : variables_) {
                if (variable.name == node.text) return variable.value;
            }
            throw XPathError("unbound variable $" + std::string(node.text), node.offset);
        }
        case TreeKind::FunctionCall: return call(node, context);
        case TreeKind::Negation: return XPathValue::number(-standard_to_number(document_, value(tree_.child(node, 0), context)));
        case TreeKind::BinaryOperation: {
            const BinaryOp op = QueryTree::op(node);
            if (op == BinaryOp::And || op == BinaryOp::Or) {
                // Section 3.4: the right operand is evaluated only when the left does not decide.
                const bool left = standard_to_boolean(value(tree_.child(node, 0), context));
                if (left == (op == BinaryOp::Or)) return XPathValue::boolean(left);
                return XPathValue::boolean(standard_to_boolean(value(tree_.child(node, 1), context)));
            }
            if (node.in_place != InPlace::None) {
                return XPathValue::boolean(compare_in_place(read_in_place(tree_, node), context));
            }
            const XPathValue left = value(tree_.child(node, 0), context);
            const XPathValue right = value(tree_.child(node, 1), context);
            if (op >= BinaryOp::Equal) {
                return XPathValue::boolean(standard_compare(op, left, right, document_, pair_meter(evaluation_)));
            }
            const double a = standard_to_number(document_, left), b = standard_to_number(document_, right);
            switch (op) {
                case BinaryOp::Add: return XPathValue::number(a + b);
                case BinaryOp::Subtract: return XPathValue::number(a - b);
                case BinaryOp::Multiply: return XPathValue::number(a * b);
                case BinaryOp::Divide: return XPathValue::number(a / b);
                case BinaryOp::Modulo: return XPathValue::number(std::fmod(a, b));  // the sign of the dividend
                case BinaryOp::Equal:
                case BinaryOp::NotEqual:
                case BinaryOp::Less:
                case BinaryOp::LessOrEqual:
                case BinaryOp::Greater:
                case BinaryOp::GreaterOrEqual:
                case BinaryOp::And:
                case BinaryOp::Or: break;  // answered above
            }
            return XPathValue::node_set({});
        }
        case TreeKind::Union: {
            NodeSet all;
            for (std::uint32_t i = 0; i < node.child_count; ++i) {
                const NodeSet member = node_set(tree_.child(node, i), context, "'|'");
                all.insert(all.end(), member.begin(), member.end());
                charge(evaluation_, member.size(), all.size());
            }
            sort_unique(evaluation_, all);
            return XPathValue::node_set(std::move(all));
        }
        case TreeKind::Path: {
            NodeSet current{QueryTree::absolute(node) ? kDocumentNode : context.node};
            run_steps(node, 0, current);
            return XPathValue::node_set(std::move(current));
        }
        case TreeKind::Filter: {
            NodeSet nodes = node_set(tree_.child(node, 0), context, "a predicate");
            filter(nodes, node, 1);
            return XPathValue::node_set(std::move(nodes));
        }
        case TreeKind::PathFrom: {
            NodeSet nodes = node_set(tree_.child(node, 0), context, "a path step");
            run_steps(node, 1, nodes);
            return XPathValue::node_set(std::move(nodes));
        }
        case TreeKind::Step:
        case TreeKind::AttributeRef:
        case TreeKind::PathText: break;  // never in a standard tree, nor at an expression's place
    }
    return XPathValue::node_set({});
}

NodeIndex StandardEvaluator::named_node(const TreeNode& call, const Context& context, bool from_argument) {
    if (!from_argument) return context.node;
    const NodeSet nodes = node_set(tree_.child(call, 0), context, "the argument");
    return nodes.empty() ? 0 : nodes.front();
}

std::string_view StandardEvaluator::name_of(NodeIndex index, bool local) {
    if (index == 0) return {};
    const XmlNode& node = document_.node(index);
    switch (static_cast<NodeKind>(node.node_kind)) {
        case ElementNode:
        case AttributeNode: return local ? local_name(document_, namespaces(), index) : node_name(node);
        case ProcessingInstructionNode: return node_name(node);
        case DocumentNode:
        case TextNode:
        case CommentNode:
        case CDataNode: return {};
    }
    return {};
}

NodeSet StandardEvaluator::ids(const XPathValue& argument) {
    // The tokens asked for, held in `texts` while the set views them.
    std::vector<std::string> texts;
    if (argument.is_node_set()) {
        std::string scratch;
        for (const NodeIndex node : argument.nodes()) texts.emplace_back(standard_node_string(document_, node, scratch));
    } else {
        texts.push_back(standard_to_string(document_, argument));
    }
    std::unordered_set<std::string_view> wanted;
    for (const std::string& text : texts) {
        std::size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && is_space(text[i])) ++i;
            const std::size_t start = i;
            while (i < text.size() && !is_space(text[i])) ++i;
            if (i > start) wanted.emplace(std::string_view(text).substr(start, i - start));
        }
    }
    NodeSet found;
    if (wanted.empty()) return found;
    // xml:id attributes are the only IDs known without a DTD; each names its
    // element once, the first of two equal ones winning.
    std::unordered_set<std::string_view> taken;
    spend_work(evaluation_, document_.node_count);
    for (std::uint64_t i = kDocumentNode + 1; i < document_.node_count; ++i) {
        const auto index = static_cast<NodeIndex>(i);
        const XmlNode& node = document_.node(index);
        if (node.node_kind != AttributeNode || node_name(node) != "xml:id") continue;
        std::string_view id = text_view(document_, node);
        while (!id.empty() && is_space(id.front())) id.remove_prefix(1);
        while (!id.empty() && is_space(id.back())) id.remove_suffix(1);
        if (wanted.count(id) != 0 && taken.insert(id).second) found.push_back(parent_of(document_, index));
    }
    sort_unique(evaluation_, found);
    return found;
}

bool StandardEvaluator::lang(std::string_view wanted, NodeIndex node) {
    for (NodeIndex at = node; at != 0; at = parent_of(document_, at)) {
        const XmlNode& record = document_.node(at);
        if (record.node_kind != ElementNode) continue;
        for (NodeIndex a = record.first_attr; a != 0; a = document_.node(a).next_sibling) {
            if (node_name(document_.node(a)) == "xml:lang") return lang_matches(text_view(document_, document_.node(a)), wanted);
        }
    }
    return false;
}

XPathValue StandardEvaluator::call(const TreeNode& call, const Context& context) {
    switch (QueryTree::function(call)) {
        case Function::True: return XPathValue::boolean(true);
        case Function::False: return XPathValue::boolean(false);
        case Function::Not: return XPathValue::boolean(!standard_to_boolean(argument(call, 0, context)));
        case Function::Boolean: return XPathValue::boolean(standard_to_boolean(argument(call, 0, context)));
        case Function::Position: return XPathValue::number(static_cast<double>(context.position));
        case Function::Last: return XPathValue::number(static_cast<double>(context.size));
        case Function::Count: {
            const NodeId argument_id = tree_.child(call, 0);
            if (simple(argument_id)) {
                std::size_t counted = 0;
                visit_simple(tree_.node(argument_id), 0, context.node, [&](NodeIndex) {
                    ++counted;
                    return true;
                });
                return XPathValue::number(static_cast<double>(counted));
            }
            return XPathValue::number(static_cast<double>(node_set(argument_id, context, "count()").size()));
        }
        case Function::Id: return XPathValue::node_set(ids(argument(call, 0, context)));
        case Function::Name:
        case Function::NameOfContext:
        case Function::LocalName:
        case Function::LocalNameOfContext: {
            const Function function = QueryTree::function(call);
            const bool from_argument = function == Function::Name || function == Function::LocalName;
            const bool local = function == Function::LocalName || function == Function::LocalNameOfContext;
            return XPathValue::string(std::string(name_of(named_node(call, context, from_argument), local)));
        }
        case Function::NamespaceUri:
        case Function::NamespaceUriOfContext: {
            const NodeIndex node = named_node(call, context, QueryTree::function(call) == Function::NamespaceUri);
            if (node == 0) return XPathValue::string({});
            const std::uint8_t kind = document_.node(node).node_kind;
            if (kind != ElementNode && kind != AttributeNode) return XPathValue::string({});
            return XPathValue::string(std::string(namespaces().uri(node)));
        }
        case Function::String: return XPathValue::string(string_argument(call, 0, context));
        case Function::StringOfContext: return XPathValue::string(context_string(context));
        case Function::Concat: {
            std::string out;
            for (std::uint32_t i = 0; i < call.child_count; ++i) out += string_argument(call, i, context);
            spend_text(out.size());
            return XPathValue::string(std::move(out));
        }
        case Function::StartsWith:
        case Function::Contains:
        case Function::SubstringBefore:
        case Function::SubstringAfter: {
            std::string text_scratch, part_scratch;
            const std::string_view text = string_view_of(tree_.child(call, 0), context, text_scratch);
            const std::string_view part = string_view_of(tree_.child(call, 1), context, part_scratch);
            spend_text(text.size() + part.size());
            const std::size_t at = text.find(part);
            switch (QueryTree::function(call)) {
                case Function::StartsWith: return XPathValue::boolean(text.substr(0, part.size()) == part);
                case Function::Contains: return XPathValue::boolean(at != std::string_view::npos);
                case Function::SubstringBefore:
                    return XPathValue::string(at == std::string_view::npos ? std::string() : std::string(text.substr(0, at)));
                case Function::SubstringAfter:
                    return XPathValue::string(at == std::string_view::npos ? std::string()
                                                                          : std::string(text.substr(at + part.size())));
                case Function::True: case Function::False: case Function::Not: case Function::Boolean:
                case Function::Position: case Function::Last: case Function::Count: case Function::Name:
                case Function::NameOfContext: case Function::LocalName: case Function::LocalNameOfContext:
                case Function::NamespaceUri: case Function::String: case Function::StringOfContext:
                case Function::EndsWith: case Function::StringLength: case Function::StringLengthOfContext:
                case Function::Substring: case Function::Concat: case Function::NormalizeSpace:
                case Function::NormalizeSpaceOfContext: case Function::Translate: case Function::Number:
                case Function::NumberOfContext: case Function::Sum: case Function::Floor: case Function::Ceiling:
                case Function::Round: case Function::Abs: case Function::Text: case Function::NamespaceUriOfContext:
                case Function::Id: case Function::Lang: case Function::Unknown: break;  // the outer case lists four
            }
            return XPathValue::string({});
        }
        case Function::Substring: {
            const std::string text = string_argument(call, 0, context);
            const double start = number_argument(call, 1, context);
            const bool has_length = call.child_count == 3;
            const double length = has_length ? number_argument(call, 2, context) : 0.0;
            spend_text(text.size());
            return XPathValue::string(substring(text, start, length, has_length));
        }
        case Function::StringLength:
        case Function::StringLengthOfContext: {
            const std::string text = QueryTree::function(call) == Function::StringLength
                                         ? string_argument(call, 0, context)
                                         : context_string(context);
            spend_text(text.size());
            return XPathValue::number(static_cast<double>(utf8_length(text)));
        }
        case Function::NormalizeSpace:
        case Function::NormalizeSpaceOfContext: {
            const std::string text = QueryTree::function(call) == Function::NormalizeSpace
                                         ? string_argument(call, 0, context)
                                         : context_string(context);
            spend_text(text.size());
            return XPathValue::string(normalize_space(text));
        }
        case Function::Translate: {
            const std::string text = string_argument(call, 0, context);
            const std::string from = string_argument(call, 1, context);
            const std::string to = string_argument(call, 2, context);
            spend_text(text.size() + from.size() + to.size());
            return XPathValue::string(translate(text, from, to));
        }
        case Function::Lang: return XPathValue::boolean(lang(string_argument(call, 0, context), context.node));
        case Function::Number: return XPathValue::number(number_argument(call, 0, context));
        case Function::NumberOfContext: return XPathValue::number(standard_string_to_number(context_string(context)));
        case Function::Sum: {
            double sum = 0.0;
            std::string scratch;
            const NodeSet nodes = node_set(tree_.child(call, 0), context, "sum()");
            for (const NodeIndex node : nodes) {
                sum += standard_string_to_number(standard_node_string(document_, node, scratch));
            }
            spend_work(evaluation_, nodes.size());
            return XPathValue::number(sum);
        }
        case Function::Floor: return XPathValue::number(std::floor(number_argument(call, 0, context)));
        case Function::Ceiling: return XPathValue::number(std::ceil(number_argument(call, 0, context)));
        case Function::Round: return XPathValue::number(xpath_round(number_argument(call, 0, context)));
        case Function::EndsWith:
        case Function::Abs:
        case Function::Text:
        case Function::Unknown: break;  // the tolerant reading's; the standard compiler resolves none of them
    }
    return XPathValue::string({});
}

// Every variable the tree reads must be bound before evaluation starts, so
// that an unbound one is reported whether or not evaluation reaches it.
void check_variables(const QueryTree& tree, const Variables& variables) {
    for (const TreeNode& node : tree.nodes) {
        if (node.kind != TreeKind::Variable) continue;
        const bool bound = std::any_of(variables.begin(), variables.end(),
                                       [&](const Variable& variable) { return variable.name == node.text; });
        if (!bound) throw XPathError("unbound variable $" + std::string(node.text), node.offset);
    }
}

}  // namespace

XPathValue evaluate_standard(Evaluation& evaluation, const QueryTree& tree, NodeIndex context,
                             const Variables& variables) {
    check_variables(tree, variables);
    return StandardEvaluator(evaluation, tree, variables).value(tree.root, {context, 1, 1});
}

}  // namespace larkspin::xpath
