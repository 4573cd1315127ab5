#include "xpath/evaluate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "core/char_class.h"
#include "core/parents.h"
#include "core/subtree.h"
#include "xpath/compile.h"
#include "xpath/functions.h"
#include "xpath/work.h"

namespace larkspin::xpath {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kTwoTo63 = 9223372036854775808.0;

// Text is scanned far faster than nodes are visited: a unit of work is this
// many bytes of a string argument.
constexpr std::size_t kBytesPerUnit = 64;

// --- node tests ------------------------------------------------------------------

// Whether two byte strings are equal; the first byte rejects most unequal
// ones without a memcmp call, which cost "@id='i4242'" a fifth of its
// instructions when both the name and the value went through one.
inline bool same_bytes(const char* a, std::size_t a_size, std::string_view b) {
    return a_size == b.size() && (a_size == 0 || (a[0] == b[0] && std::memcmp(a, b.data(), a_size) == 0));
}

// A step's node test, ready for the inner loops.
struct NodeMatcher {
    NodeTest test;
    std::string_view name;
    bool text_honoured;  // only the child and descendant axes select text nodes

    NodeMatcher(const QueryTree& tree, const TreeNode& step, bool text_axis)
        : test(step.test), name(tree.text(step)), text_honoured(text_axis) {}

    bool name_equals(const XmlNode& node) const { return same_bytes(node.name_ptr, node.name_len, name); }

    bool matches(const XmlNode& node) const {
        switch (test) {
            case NodeTest::Name: return node.node_kind == ElementNode && name_equals(node);
            case NodeTest::Any: return node.node_kind == ElementNode;
            case NodeTest::Text: return text_honoured && node.node_kind == TextNode;
            case NodeTest::Node: return true;
            // On every axis, as node() (documents parsed without the options
            // hold neither kind).
            case NodeTest::Comment: return node.node_kind == CommentNode;
            case NodeTest::ProcessingInstruction:
                return node.node_kind == ProcessingInstructionNode && (name.empty() || name_equals(node));
            case NodeTest::NamespaceAny: break;  // the standard reading's
        }
        return false;
    }

    // On the attribute axis a name is an attribute's name, and only the name
    // test and "*" select.
    bool matches_attribute(const XmlNode& attribute) const {
        return test == NodeTest::Any || (test == NodeTest::Name && name_equals(attribute));
    }
};

// Inlined where the walks call it, so that the node test is settled once per
// call rather than once per child: as a call of its own it cost "//item[last()]"
// over 30 000 item records a quarter more instructions.
[[gnu::always_inline]] inline void append_children(const XmlDocument& document, const XmlNode& parent,
                                                   const NodeMatcher& matcher, NodeSet& out) {
    for (NodeIndex child = parent.first_child; child != 0;) {
        const XmlNode& node = document.node(child);
        if (matcher.matches(node)) out.push_back(child);
        child = node.next_sibling;
    }
}

bool is_plain_descendant_or_self(const TreeNode& step) {
    return QueryTree::axis(step) == Axis::DescendantOrSelf && step.test == NodeTest::Node && step.child_count == 0;
}

// The value of an attribute named `name` of `node`, viewed in the document;
// empty when the node has no such attribute.
std::string_view attribute_value(const XmlDocument& document, NodeIndex node, std::string_view name) {
    for (NodeIndex a = document.node(node).first_attr; a != 0; a = document.node(a).next_sibling) {
        const XmlNode& attribute = document.node(a);
        if (same_bytes(attribute.name_ptr, attribute.name_len, name)) return text_view(document, attribute);
    }
    return {};
}

bool predicate_holds(const XPathValue& value, std::uint64_t position) {
    switch (value.kind()) {
        case ValueKind::Number: return std::trunc(value.as_number()) == static_cast<double>(position);
        case ValueKind::Boolean: return value.as_boolean();
        case ValueKind::String: return !value.text().empty();
        case ValueKind::NodeSet: break;
    }
    return !value.nodes().empty();
}

// The string of a value without copying where it can: a string is moved into
// `scratch`, a node's text is viewed in the document when it is one run.
std::string_view string_view_of(const XmlDocument& document, XPathValue&& value, std::string& scratch) {
    switch (value.kind()) {
        case ValueKind::String: scratch = std::move(value.text()); return scratch;
        case ValueKind::Number: scratch = format_number(value.as_number()); return scratch;
        case ValueKind::Boolean: return value.as_boolean() ? "true" : "false";
        case ValueKind::NodeSet: break;
    }
    if (value.nodes().empty()) return {};
    return node_string_view(document, value.nodes().front(), scratch);
}

// The text content of a node: like its string, except that an attribute,
// having no children, has none.
std::string_view text_content_view(const XmlDocument& document, NodeIndex node, std::string& scratch) {
    if (document.node(node).node_kind == AttributeNode) return {};
    return node_string_view(document, node, scratch);
}

bool in_int64_range(double x) { return x >= -kTwoTo63 && x < kTwoTo63; }

std::string normalize_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space_pending = false;
    for (const char c : text) {
        if (has_class(c, kWhitespace)) {  // XML's white space is XPath's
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
    for (const char c : text) {
        const int mapped = mapping[static_cast<unsigned char>(c)];
        if (mapped == kKeep) {
            out.push_back(c);
        } else if (mapped != kDrop) {
            out.push_back(static_cast<char>(mapped));
        }
    }
    return out;
}

// --- the evaluator ---------------------------------------------------------------

// One query tree evaluated within one call.
class Evaluator {
public:
    Evaluator(Evaluation& evaluation, const QueryTree& tree)
        : evaluation_(evaluation), document_(evaluation.document), tree_(tree) {}

    NodeSet run_query(const NodeIndex* context, std::size_t count, NodeId root);
    NodeSet run_steps(const NodeIndex* context, std::size_t count, const TreeNode& path);
    XPathValue value(NodeId expr, NodeIndex node, std::uint64_t position, std::uint64_t size);
    bool holds(NodeId predicate, NodeIndex node, std::uint64_t position, std::uint64_t size);
    bool truth(NodeId expr, NodeIndex node, std::uint64_t position, std::uint64_t size);

private:
    friend class CallArguments;

    // Steps.
    template <typename Visit>
    void for_each_descendant(std::vector<NodeIndex>& pending, NodeIndex origin, Visit&& visit);
    void append_candidates(NodeIndex origin, const TreeNode& step, NodeSet& out);
    void apply_step(NodeIndex origin, const TreeNode& step, NodeSet& candidates, NodeSet& out);
    void step_into(const NodeIndex* context, std::size_t count, const TreeNode& step, NodeSet& out);
    void descendant_children_into(const NodeIndex* context, std::size_t count, const TreeNode& child_step,
                                  NodeSet& out);
    void scan_children_below(NodeIndex origin, const TreeNode& child_step, const NodeMatcher& matcher,
                             NodeSet& candidates, NodeSet& out);
    bool holds_everywhere(const TreeNode& step, NodeIndex node);
    void filter_into(NodeSet& candidates, const TreeNode& step, NodeSet& out);
    void filter_predicates(NodeSet& candidates, const TreeNode& step);

    // Expressions.
    std::string_view view_string_operand(const TreeNode& operand, NodeIndex node) const;
    XPathValue binary(const TreeNode& expr, NodeIndex node, std::uint64_t position, std::uint64_t size);
    bool compared_in_place(const TreeNode& expr, NodeIndex node) const;
    bool count_compared(const TreeNode& expr, NodeIndex node);
    XPathValue attribute_reference(const TreeNode& expr, NodeIndex node) const;
    XPathValue call(const TreeNode& call, NodeIndex node, std::uint64_t position, std::uint64_t size);
    bool string_test(const TreeNode& call, NodeIndex node, std::uint64_t position, std::uint64_t size);
    std::size_t count_in_place(const TreeNode& path_text, NodeIndex origin);
    std::size_t count_steps(const TreeNode& path, std::uint32_t step, NodeIndex origin, std::size_t* listed);

    Evaluation& evaluation_;
    const XmlDocument& document_;
    const QueryTree& tree_;
};

// Calls visit(index, node) for every descendant of `origin` in document
// order: depth-first, each node before its children. The stack `pending`
// holds the next sibling of every node being descended into, so depth costs
// heap, not stack; a visit that may start another traversal needs a stack of
// its own.
template <typename Visit>
void Evaluator::for_each_descendant(std::vector<NodeIndex>& pending, NodeIndex origin, Visit&& visit) {
    // Held in locals, which the compiler keeps in registers: read through
    // `this`, each visit reloaded them.
    Evaluation& evaluation = evaluation_;
    const XmlDocument& document = document_;
    pending.clear();
    NodeIndex index = document.node(origin).first_child;
    while (index != 0) {
        spend_work(evaluation, 1);
        const XmlNode& node = document.node(index);
        visit(index, node);
        if (node.first_child != 0) {
            if (node.next_sibling != 0) pending.push_back(node.next_sibling);
            index = node.first_child;
        } else if (node.next_sibling != 0) {
            index = node.next_sibling;
        } else if (!pending.empty()) {
            index = pending.back();
            pending.pop_back();
        } else {
            index = 0;
        }
    }
}

void Evaluator::append_candidates(NodeIndex origin, const TreeNode& step, NodeSet& out) {
    const XmlDocument& document = document_;
    const XmlNode& node = document.node(origin);
    const Axis axis = QueryTree::axis(step);
    const NodeMatcher matcher(tree_, step,
                              axis == Axis::Child || axis == Axis::Descendant || axis == Axis::DescendantOrSelf);
    switch (axis) {
        case Axis::Child:
            append_children(document, node, matcher, out);
            return;
        case Axis::DescendantOrSelf:
            if (matcher.matches(node)) out.push_back(origin);
            [[fallthrough]];
        case Axis::Descendant:
            for_each_descendant(evaluation_.pending, origin, [&](NodeIndex index, const XmlNode& descendant) {
                if (matcher.matches(descendant)) out.push_back(index);
            });
            return;
        case Axis::Parent: {
            const NodeIndex parent = axis_parent(document, origin);
            if (parent != 0 && matcher.matches(document.node(parent))) out.push_back(parent);
            return;
        }
        case Axis::Self:
            if (matcher.matches(node)) out.push_back(origin);
            return;
        case Axis::Attribute:
            for (NodeIndex attribute = node.first_attr; attribute != 0;
                 attribute = document.node(attribute).next_sibling) {
                if (matcher.matches_attribute(document.node(attribute))) out.push_back(attribute);
            }
            return;
        case Axis::AncestorOrSelf:
            if (matcher.matches(node)) out.push_back(origin);
            [[fallthrough]];
        case Axis::Ancestor:
            for (NodeIndex up = axis_parent(document, origin); up != 0; up = axis_parent(document, up)) {
                if (matcher.matches(document.node(up))) out.push_back(up);
            }
            return;
        case Axis::FollowingSibling:
            for (NodeIndex next = node.next_sibling; next != 0; next = document.node(next).next_sibling) {
                if (matcher.matches(document.node(next))) out.push_back(next);
            }
            return;
        case Axis::PrecedingSibling: {
            const NodeIndex parent = axis_parent(document, origin);
            if (parent == 0) return;
            for (NodeIndex sibling = document.node(parent).first_child; sibling != 0 && sibling != origin;
                 sibling = document.node(sibling).next_sibling) {
                if (matcher.matches(document.node(sibling))) out.push_back(sibling);
            }
            return;
        }
        case Axis::Following:
        case Axis::Preceding:
        case Axis::Namespace: return;  // the standard reading's
    }
    // Any other axis code selects nothing.
}

// Keeps the candidates for which every predicate of `step` holds,
// renumbering the positions after each predicate.
void Evaluator::filter_predicates(NodeSet& candidates, const TreeNode& step) {
    for (std::uint32_t i = 0; i < step.child_count; ++i) {
        if (candidates.empty()) return;
        const NodeId predicate = tree_.child(step, i);
        const TreeNode& expr = tree_.node(predicate);
        const std::uint64_t size = candidates.size();
        if (expr.folded == Folded::Number) {
            // A constant number keeps only the position it names.
            const double wanted = std::trunc(expr.number);
            const bool kept = wanted >= 1.0 && wanted <= static_cast<double>(size);
            const NodeIndex survivor = kept ? candidates[static_cast<std::size_t>(wanted) - 1] : 0;
            candidates.assign(kept ? 1 : 0, survivor);
            continue;
        }
        std::size_t kept = 0;
        for (std::uint64_t j = 0; j < size; ++j) {
            spend_work(evaluation_, 1);
            const NodeIndex node = candidates[j];
            if (holds(predicate, node, j + 1, size)) candidates[kept++] = node;
        }
        candidates.resize(kept);
    }
}

// Moves the candidates that pass the step's predicates to `out`.
void Evaluator::filter_into(NodeSet& candidates, const TreeNode& step, NodeSet& out) {
    charge(evaluation_, candidates.size(), candidates.size());
    filter_predicates(candidates, step);
    out.insert(out.end(), candidates.begin(), candidates.end());
    charge(evaluation_, 0, out.size());
}

// Appends to `out` the candidates of `step` from `origin` that pass its
// predicates; `candidates` is scratch space.
void Evaluator::apply_step(NodeIndex origin, const TreeNode& step, NodeSet& candidates, NodeSet& out) {
    if (step.child_count == 0) {
        const std::size_t before = out.size();
        append_candidates(origin, step, out);
        charge(evaluation_, out.size() - before, out.size());
        return;
    }
    candidates.clear();
    append_candidates(origin, step, candidates);
    filter_into(candidates, step, out);
}

// For each context node in order, the candidates of the step's axis and test
// that pass its predicates; nothing is sorted or removed.
void Evaluator::step_into(const NodeIndex* context, std::size_t count, const TreeNode& step, NodeSet& out) {
    NodeSet candidates;
    for (std::size_t i = 0; i < count; ++i) apply_step(context[i], step, candidates, out);
}

// Whether every predicate of `step`, which is position-free, holds for `node`.
// Inlined into its two loops (the scan kept out of the walk's function): as
// a call of its own it cost "//*[@kind='c']" over 30 000 item records 3
// million instructions more (54 against 51).
[[gnu::always_inline]] inline bool Evaluator::holds_everywhere(const TreeNode& step, NodeIndex node) {
    for (std::uint32_t i = 0; i < step.child_count; ++i) {
        spend_work(evaluation_, 1);
        if (!holds(tree_.child(step, i), node, 1, 1)) return false;
    }
    return true;
}

// "//" before a child step: descendant-or-self::node() then the child step
// applied to each of those nodes in turn, which selects the matching
// children of every node of the subtree, grouped by parent in document
// order. Walking the tree once and applying the child step to each node as
// it is reached gives the same nodes in the same order, without listing
// every node of the subtree first; scanning the subtree's run of records
// gives them with one visit a record (scan_children_below).
void Evaluator::descendant_children_into(const NodeIndex* context, std::size_t count, const TreeNode& child_step,
                                         NodeSet& out) {
    const NodeMatcher matcher(tree_, child_step, true);
    // A name test's matches are most often siblings at one depth, found by
    // the scan in the order the steps give them. The other tests select
    // nodes at every depth, which the scan finds out of that order: over
    // 30 000 item records, "//*[@kind='c']" cost 64 million instructions
    // scanned and regrouped, against 51 million walked.
    if (child_step.test == NodeTest::Name && (child_step.marks & kPositionFree) != 0) {
        NodeSet candidates;
        for (std::size_t i = 0; i < count; ++i) scan_children_below(context[i], child_step, matcher, candidates, out);
        return;
    }
    const XmlDocument& document = document_;
    if (child_step.child_count == 0) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t before = out.size();
            append_children(document, document.node(context[i]), matcher, out);
            for_each_descendant(evaluation_.pending, context[i], [&](NodeIndex, const XmlNode& node) {
                append_children(document, node, matcher, out);
            });
            charge(evaluation_, out.size() - before, out.size());
        }
        return;
    }
    // The walk applies the step as it goes, and only a node with a matching
    // child reaches the predicates (in "//item[...]" over item records, the
    // catalog alone). Predicates that read no position are tested as each
    // child is met; the others see each node's list of selected children.
    // The predicates may run traversals of their own on the shared stack, so
    // this walk keeps a stack of its own.
    const bool one_by_one = (child_step.marks & kPositionFree) != 0;
    NodeSet candidates;
    std::vector<NodeIndex> pending;
    const auto filter_children = [&](const XmlNode& parent) {
        if (one_by_one) {
            std::size_t selected = 0;
            for (NodeIndex child = parent.first_child; child != 0;) {
                const XmlNode& node = document.node(child);
                if (matcher.matches(node)) {
                    ++selected;
                    if (holds_everywhere(child_step, child)) out.push_back(child);
                }
                child = node.next_sibling;
            }
            if (selected != 0) charge(evaluation_, selected, out.size());
            return;
        }
        candidates.clear();
        append_children(document, parent, matcher, candidates);
        if (!candidates.empty()) filter_into(candidates, child_step, out);
    };
    for (std::size_t i = 0; i < count; ++i) {
        filter_children(document.node(context[i]));
        for_each_descendant(pending, context[i], [&](NodeIndex, const XmlNode& node) {
            if (node.first_child != 0) filter_children(node);
        });
    }
}

// descendant-or-self::node()/child_step from `origin`, for a name test whose
// predicates read no position (or that has none). The children of the nodes
// of a subtree are its records after `origin` that are not attributes, and
// the subtree is a run of consecutive records, so one pass over that run
// tests each record once: over 30 000 item records, "//item" visited every
// record twice before (once as a node of the subtree, once as a child).
// The scan finds the matches in document order, but the two steps give them
// grouped by parent, in the parents' document order: a match inside an
// earlier sibling's subtree comes after the later sibling itself (in
// <r><b><a/></b><a/></r>, "//a" gives the second a first). So the parents of
// the matches are checked, and regrouped when they are out of order. The
// predicates run on the candidates in that order, and the limits are charged
// per parent, as the two steps do. `candidates` is scratch space.
[[gnu::noinline]] void Evaluator::scan_children_below(NodeIndex origin, const TreeNode& child_step, const NodeMatcher& matcher,
                                    NodeSet& candidates, NodeSet& out) {
    const XmlDocument& document = document_;
    const bool filtered = child_step.child_count != 0;
    NodeSet& matches = filtered ? candidates : out;
    const std::size_t first = filtered ? 0 : out.size();
    if (filtered) candidates.clear();
    if (document.node(origin).first_child != 0) {  // else no descendants, and for an attribute no run
        const NodeIndex end = subtree_end(document, origin);
        for (NodeIndex from = origin + 1; from < end;) {
            // Counted a block at a time: the interrupt is asked as often as
            // when each record is counted, at a fraction of the cost.
            const NodeIndex until = std::min<NodeIndex>(end, from + Evaluation::kPollInterval);
            spend_work(evaluation_, until - from);
            for (NodeIndex index = from; index < until; ++index) {
                const XmlNode& node = document.node(index);
                if (node.node_kind == ElementNode && matcher.name_equals(node)) matches.push_back(index);
            }
            from = until;
        }
        group_by_parent(evaluation_, matches, first, origin, end);
    }
    if (!filtered) {
        charge(evaluation_, out.size() - first, out.size());
        return;
    }
    const NodeIndex* parents = parent_table(document);
    for (std::size_t group = 0; group < candidates.size();) {
        const NodeIndex parent = parents[candidates[group]];
        std::size_t next = group;
        for (; next < candidates.size() && parents[candidates[next]] == parent; ++next) {
            if (holds_everywhere(child_step, candidates[next])) out.push_back(candidates[next]);
        }
        charge(evaluation_, next - group, out.size());
        group = next;
    }
}

NodeSet Evaluator::run_steps(const NodeIndex* context, std::size_t count, const TreeNode& path) {
    if (path.child_count == 0) return NodeSet(context, context + count);
    NodeSet working;
    const NodeIndex* from = context;
    std::size_t from_count = count;
    for (std::uint32_t i = 0; i < path.child_count; ++i) {
        NodeSet next;
        const TreeNode& step = tree_.child_node(path, i);
        if (is_plain_descendant_or_self(step) && i + 1 < path.child_count &&
            QueryTree::axis(tree_.child_node(path, i + 1)) == Axis::Child) {
            descendant_children_into(from, from_count, tree_.child_node(path, i + 1), next);
            ++i;
        } else {
            step_into(from, from_count, step, next);
        }
        working.swap(next);
        if (working.empty()) break;
        from = working.data();
        from_count = working.size();
    }
    return working;
}

NodeSet Evaluator::run_query(const NodeIndex* context, std::size_t count, NodeId root) {
    static constexpr NodeIndex document_node = kDocumentNode;
    const TreeNode& query = tree_.node(root);
    const auto run_path = [&](const TreeNode& path) {
        return QueryTree::absolute(path) ? run_steps(&document_node, 1, path) : run_steps(context, count, path);
    };
    if (query.kind == TreeKind::Path) return run_path(query);
    NodeSet merged;
    for (std::uint32_t i = 0; i < query.child_count; ++i) {
        NodeSet selected = run_path(tree_.child_node(query, i));
        // Index order is document order, attributes between their element and
        // its first child. Each member comes out sorted or is sorted here, and
        // its repeats are dropped, so the merged list never holds more than
        // the document's nodes. Most members are sorted already, and merging
        // sorted runs is linear.
        sort_unique(evaluation_, selected);
        const auto middle = static_cast<std::ptrdiff_t>(merged.size());
        merged.insert(merged.end(), selected.begin(), selected.end());
        std::inplace_merge(merged.begin(), merged.begin() + middle, merged.end());
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        spend_work(evaluation_, merged.size());
        charge(evaluation_, 0, merged.size());  // a list like any step's
    }
    return merged;
}

// --- expressions -----------------------------------------------------------------

std::string_view Evaluator::view_string_operand(const TreeNode& operand, NodeIndex node) const {
    if (operand.kind == TreeKind::StringLiteral) return tree_.text(operand);
    return attribute_value(document_, node, tree_.text(operand));
}

XPathValue Evaluator::value(NodeId id, NodeIndex node, std::uint64_t position, std::uint64_t size) {
    const TreeNode& expr = tree_.node(id);
    switch (expr.folded) {
        case Folded::Number: return XPathValue::number(expr.number);
        case Folded::Boolean: return XPathValue::boolean(expr.number != 0.0);
        case Folded::No: break;
    }
    switch (expr.kind) {
        case TreeKind::StringLiteral: return XPathValue::string(std::string(tree_.text(expr)));
        case TreeKind::FunctionCall: return call(expr, node, position, size);
        case TreeKind::BinaryOperation: return binary(expr, node, position, size);
        case TreeKind::Negation: {
            const XPathValue operand = value(tree_.child(expr, 0), node, position, size);
            return XPathValue::number(-value_to_number(document_, operand));
        }
        case TreeKind::AttributeRef: return attribute_reference(expr, node);
        case TreeKind::PathText: return XPathValue::node_set(run_query(&node, 1, tree_.child(expr, 0)));
        case TreeKind::NumberLiteral:  // folded
        case TreeKind::Union:
        case TreeKind::Path:
        case TreeKind::Step:
        case TreeKind::Variable:
        case TreeKind::Filter:
        case TreeKind::PathFrom: break;
    }
    return XPathValue::string({});  // a kind that is no expression
}

// Whether the predicate `predicate` keeps `node` at `position` of `size`.
// An expression that never gives a number is kept when it is true, which
// its marked Truth answers without building its value.
bool Evaluator::holds(NodeId predicate, NodeIndex node, std::uint64_t position, std::uint64_t size) {
    const TreeNode& expr = tree_.node(predicate);
    if (expr.truth == Truth::General || expr.folded == Folded::Number) {
        return predicate_holds(value(predicate, node, position, size), position);
    }
    return truth(predicate, node, position, size);
}

// value_to_boolean of the value of `id`, found the way its Truth says.
bool Evaluator::truth(NodeId id, NodeIndex node, std::uint64_t position, std::uint64_t size) {
    const TreeNode& expr = tree_.node(id);
    switch (expr.truth) {
        case Truth::General: break;
        case Truth::Constant:
            return expr.folded == Folded::Boolean ? expr.number != 0.0 : expr.number != 0.0 && !std::isnan(expr.number);
        case Truth::AnyAttribute: return document_.node(node).first_attr != 0;
        case Truth::AttributeValue: return !attribute_value(document_, node, tree_.text(expr)).empty();
        case Truth::ComparedInPlace: return compared_in_place(expr, node);
        case Truth::CountCompared: return count_compared(expr, node);
        case Truth::PathCounted: return count_in_place(expr, node) != 0;
        case Truth::StringTest: return string_test(expr, node, position, size);
        case Truth::Not: return expr.child_count == 0 || !truth(tree_.child(expr, 0), node, position, size);
        case Truth::Boolean: return expr.child_count != 0 && truth(tree_.child(expr, 0), node, position, size);
        case Truth::And:
        case Truth::Or: {
            // Both operands are always evaluated: one that fails does so
            // whatever the other decides.
            const bool left = truth(tree_.child(expr, 0), node, position, size);
            const bool right = truth(tree_.child(expr, 1), node, position, size);
            return expr.truth == Truth::And ? left && right : left || right;
        }
    }
    return value_to_boolean(value(id, node, position, size));
}

XPathValue Evaluator::binary(const TreeNode& expr, NodeIndex node, std::uint64_t position, std::uint64_t size) {
    const BinaryOp op = QueryTree::op(expr);
    if (expr.truth == Truth::ComparedInPlace) return XPathValue::boolean(compared_in_place(expr, node));
    if (expr.truth == Truth::CountCompared) return XPathValue::boolean(count_compared(expr, node));
    // Both operands are always evaluated, also for "and" and "or": an operand
    // that fails does so whatever the other one decides.
    const XPathValue left = value(tree_.child(expr, 0), node, position, size);
    const XPathValue right = value(tree_.child(expr, 1), node, position, size);
    const XmlDocument& document = document_;
    switch (op) {
        case BinaryOp::Add:
            return XPathValue::number(value_to_number(document, left) + value_to_number(document, right));
        case BinaryOp::Subtract:
            return XPathValue::number(value_to_number(document, left) - value_to_number(document, right));
        case BinaryOp::Multiply:
            return XPathValue::number(value_to_number(document, left) * value_to_number(document, right));
        case BinaryOp::Divide: {
            const double divisor = value_to_number(document, right);
            if (divisor == 0.0) return XPathValue::number(kInfinity);
            return XPathValue::number(value_to_number(document, left) / divisor);
        }
        case BinaryOp::Modulo:
            return XPathValue::number(std::fmod(value_to_number(document, left), value_to_number(document, right)));
        case BinaryOp::Equal:
        case BinaryOp::NotEqual:
        case BinaryOp::Less:
        case BinaryOp::LessOrEqual:
        case BinaryOp::Greater:
        case BinaryOp::GreaterOrEqual:
            return XPathValue::boolean(xpath_compare(op, left, right, document, pair_meter(evaluation_)));
        case BinaryOp::And:
            return XPathValue::boolean(value_to_boolean(left) && value_to_boolean(right));
        case BinaryOp::Or:
            return XPathValue::boolean(value_to_boolean(left) || value_to_boolean(right));
    }
    return XPathValue::string({});  // an operator code outside the enumeration
}

// A comparison marked Truth::ComparedInPlace. "@id='i4242'" compares two
// strings: viewed in place, without the two XPathValue strings and their
// copies, it costs about a third of the instructions it did (the predicate
// of "//*[@kind='c']" over 30 000 item records, 180 000 candidates: 86
// million instructions became 31 million).
bool Evaluator::compared_in_place(const TreeNode& expr, NodeIndex node) const {
    const BinaryOp op = QueryTree::op(expr);
    const TreeNode& left_node = tree_.child_node(expr, 0);
    const TreeNode& right_node = tree_.child_node(expr, 1);
    // "@price > 250": the attribute viewed and read as a number in place.
    if (right_node.folded == Folded::Number) {
        return compare_string_number(op, view_string_operand(left_node, node), right_node.number);
    }
    if (left_node.folded == Folded::Number) {
        return compare_string_number(swapped(op), view_string_operand(right_node, node), left_node.number);
    }
    const std::string_view left = view_string_operand(left_node, node);
    const std::string_view right = view_string_operand(right_node, node);
    // A literal that reads as no number makes the comparison one of texts,
    // known without reading the other side.
    const bool texts = (left_node.kind == TreeKind::StringLiteral && !left_node.text_is_number) ||
                       (right_node.kind == TreeKind::StringLiteral && !right_node.text_is_number);
    if (!texts) return compare_strings(op, left, right);
    if (op == BinaryOp::Equal) return same_bytes(left.data(), left.size(), right);
    if (op == BinaryOp::NotEqual) return !same_bytes(left.data(), left.size(), right);
    return compare_texts(op, left, right);
}

// A comparison marked Truth::CountCompared: count() gives a number, so the
// two numbers are compared as numbers.
bool Evaluator::count_compared(const TreeNode& expr, NodeIndex node) {
    const TreeNode& left_node = tree_.child_node(expr, 0);
    const TreeNode& right_node = tree_.child_node(expr, 1);
    if (right_node.folded == Folded::Number) {
        const double counted = static_cast<double>(count_in_place(tree_.child_node(left_node, 0), node));
        return compare_numbers(QueryTree::op(expr), counted, right_node.number);
    }
    const double counted = static_cast<double>(count_in_place(tree_.child_node(right_node, 0), node));
    return compare_numbers(QueryTree::op(expr), left_node.number, counted);
}

XPathValue Evaluator::attribute_reference(const TreeNode& expr, NodeIndex node) const {
    // "@*" (not marked as a string) gives whether the node has an attribute.
    if ((expr.marks & kStringOperand) == 0) return XPathValue::boolean(document_.node(node).first_attr != 0);
    return XPathValue::string(std::string(attribute_value(document_, node, tree_.text(expr))));
}

// The nodes that the path of `path_text`, marked Truth::PathCounted,
// selects from `origin`. In "//item[count(tags/tag) = 2]" over 30 000 item
// records, listing them took two node lists for every item.
std::size_t Evaluator::count_in_place(const TreeNode& path_text, NodeIndex origin) {
    std::array<std::size_t, kMaxCountedSteps> listed{};
    return count_steps(tree_.child_node(path_text, 0), 0, origin, listed.data());
}

// The nodes that the steps of `path` from `step` on select from `origin`,
// charged to the limits as the steps would charge them: `listed` holds the
// length each step's list would have so far.
std::size_t Evaluator::count_steps(const TreeNode& path, std::uint32_t step, NodeIndex origin, std::size_t* listed) {
    const NodeMatcher matcher(tree_, tree_.child_node(path, step), true);
    const bool last = step + 1 == path.child_count;
    std::size_t selected = 0, total = 0;
    for (NodeIndex child = document_.node(origin).first_child; child != 0; child = document_.node(child).next_sibling) {
        if (!matcher.matches(document_.node(child))) continue;
        ++selected;
        total += last ? 1 : count_steps(path, step + 1, child, listed);
    }
    listed[step] += selected;
    charge(evaluation_, selected, listed[step]);
    return total;
}

// --- the function library ------------------------------------------------------

// One call being evaluated: reads its arguments on demand, in increasing
// order, each with the unchanged context.
class CallArguments {
public:
    CallArguments(Evaluator& evaluator, const TreeNode& call, NodeIndex node, std::uint64_t position,
                  std::uint64_t size)
        : evaluator_(evaluator), call_(call), node_(node), position_(position), size_(size) {}

    std::size_t count() const { return call_.child_count; }
    const XmlDocument& document() const { return evaluator_.document_; }
    NodeIndex node() const { return node_; }

    XPathValue value(std::size_t i) const {
        return evaluator_.value(evaluator_.tree_.child(call_, i), node_, position_, size_);
    }
    std::string_view string(std::size_t i, std::string& scratch) const {
        if (i >= count()) return {};
        const TreeNode& operand = evaluator_.tree_.child_node(call_, i);
        std::string_view text;
        if ((operand.marks & kStringOperand) != 0) {
            text = evaluator_.view_string_operand(operand, node_);
        } else if ((operand.marks & kChildNamePath) != 0) {
            text = first_child_string(evaluator_.tree_.child_node(evaluator_.tree_.child_node(operand, 0), 0), scratch);
        } else {
            text = string_view_of(document(), value(i), scratch);
        }
        spend_work(evaluator_.evaluation_, text.size() / kBytesPerUnit);  // what the function will do with it
        return text;
    }
    double number(std::size_t i) const {
        return i < count() ? value_to_number(document(), value(i)) : std::nan("");
    }
    bool boolean_first() const { return count() > 0 && value_to_boolean(value(0)); }
    // The first argument's node-set; empty when it is missing or of another kind.
    NodeSet node_set_first() const {
        if (count() == 0) return {};
        XPathValue first = value(0);
        return first.is_node_set() ? std::move(first.nodes()) : NodeSet();
    }
    std::string_view context_text(std::string& scratch) const {
        return text_content_view(document(), node_, scratch);
    }

private:
    // The string of a path that is one child step by name: that of the first
    // child it selects, viewed in place where it can be, without the
    // node-set. The children are all counted as the path would count them,
    // so the limits and the interrupt polling see the same work. In
    // "//item[contains(name, '99')]" over 30 000 item records the node-set
    // cost allocations for every candidate, and the predicates 39 million
    // instructions; viewing the child's text (and the literal) takes them to
    // 21 million.
    std::string_view first_child_string(const TreeNode& step, std::string& scratch) const {
        const XmlDocument& doc = document();
        // A name test, as the analysis pass marked the path (kChildNamePath):
        // through NodeMatcher, the test was switched on for every child.
        const std::string_view name = step.text;
        NodeIndex first = 0;
        std::size_t selected = 0;
        for (NodeIndex child = doc.node(node_).first_child; child != 0; child = doc.node(child).next_sibling) {
            const XmlNode& candidate = doc.node(child);
            if (candidate.node_kind != ElementNode || !same_bytes(candidate.name_ptr, candidate.name_len, name)) continue;
            if (selected++ == 0) first = child;
        }
        charge(evaluator_.evaluation_, selected, selected);
        return first == 0 ? std::string_view() : node_string_view(doc, first, scratch);
    }

    Evaluator& evaluator_;
    const TreeNode& call_;
    NodeIndex node_;
    std::uint64_t position_;
    std::uint64_t size_;
};

XPathValue node_name_of(const CallArguments& args, bool from_argument, bool local) {
    std::string_view name;
    if (!from_argument) {
        name = node_name(args.document().node(args.node()));
    } else {
        const XPathValue first = args.value(0);
        if (first.is_node_set() && !first.nodes().empty()) name = node_name(args.document().node(first.nodes().front()));
    }
    if (local) {
        const std::size_t colon = name.find(':');
        if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
    }
    return XPathValue::string(std::string(name));
}

XPathValue substring(const CallArguments& args) {
    std::string scratch;
    const std::string_view text = args.string(0, scratch);
    const double first = std::round(args.number(1));
    if (!in_int64_range(first)) return XPathValue::string({});
    const auto rounded = static_cast<std::int64_t>(first);
    const std::uint64_t start = rounded <= 0 ? 0 : static_cast<std::uint64_t>(rounded - 1);
    if (start >= text.size()) return XPathValue::string({});
    if (args.count() < 3) return XPathValue::string(std::string(text.substr(start)));
    const double length = std::round(args.number(2));
    if (!in_int64_range(length) || length <= 0) return XPathValue::string({});
    return XPathValue::string(std::string(text.substr(start, static_cast<std::uint64_t>(length))));
}

// contains(), starts-with() or ends-with(), whose arguments are viewed in
// place where they can be.
bool Evaluator::string_test(const TreeNode& call, NodeIndex node, std::uint64_t position, std::uint64_t size) {
    const CallArguments args(*this, call, node, position, size);
    std::string first, second;  // scratch for the arguments
    const std::string_view text = args.string(0, first);
    const std::string_view part = args.string(1, second);
    switch (QueryTree::function(call)) {
        case Function::Contains: return text.find(part) != std::string_view::npos;
        case Function::StartsWith: return text.substr(0, part.size()) == part;
        case Function::EndsWith:
        case Function::True: case Function::False: case Function::Not: case Function::Boolean:
        case Function::Position: case Function::Last: case Function::Count: case Function::Name:
        case Function::NameOfContext: case Function::LocalName: case Function::LocalNameOfContext:
        case Function::NamespaceUri: case Function::String: case Function::StringOfContext:
        case Function::StringLength: case Function::StringLengthOfContext: case Function::Substring:
        case Function::SubstringBefore: case Function::SubstringAfter: case Function::Concat:
        case Function::NormalizeSpace: case Function::NormalizeSpaceOfContext: case Function::Translate:
        case Function::Number: case Function::NumberOfContext: case Function::Sum: case Function::Floor:
        case Function::Ceiling: case Function::Round: case Function::Abs: case Function::Text:
        case Function::NamespaceUriOfContext: case Function::Id: case Function::Lang:
        case Function::Unknown: break;  // only ends-with() is marked Truth::StringTest among these
    }
    return text.size() >= part.size() && text.substr(text.size() - part.size()) == part;
}

XPathValue Evaluator::call(const TreeNode& call, NodeIndex node, std::uint64_t position, std::uint64_t size) {
    const CallArguments args(*this, call, node, position, size);
    const XmlDocument& document = document_;
    std::string first, second, third;  // scratch for string arguments
    switch (QueryTree::function(call)) {
        case Function::True: return XPathValue::boolean(true);
        case Function::False: return XPathValue::boolean(false);
        case Function::Not: return XPathValue::boolean(!args.boolean_first());
        case Function::Boolean: return XPathValue::boolean(args.boolean_first());
        case Function::Position: return XPathValue::number(static_cast<double>(position));
        case Function::Last: return XPathValue::number(static_cast<double>(size));
        case Function::Count:
            if (call.child_count != 0 && tree_.child_node(call, 0).truth == Truth::PathCounted) {
                return XPathValue::number(static_cast<double>(count_in_place(tree_.child_node(call, 0), node)));
            }
            return XPathValue::number(static_cast<double>(args.node_set_first().size()));
        case Function::Name: return node_name_of(args, true, false);
        case Function::NameOfContext: return node_name_of(args, false, false);
        case Function::LocalName: return node_name_of(args, true, true);
        case Function::LocalNameOfContext: return node_name_of(args, false, true);
        case Function::NamespaceUri: return XPathValue::string({});
        case Function::String: return XPathValue::string(value_to_string(document, args.value(0)));
        case Function::StringOfContext: return XPathValue::string(std::string(args.context_text(first)));
        case Function::Contains:
        case Function::StartsWith:
        case Function::EndsWith: return XPathValue::boolean(string_test(call, node, position, size));
        case Function::StringLength:
            return XPathValue::number(static_cast<double>(args.string(0, first).size()));
        case Function::StringLengthOfContext:
            return XPathValue::number(static_cast<double>(args.context_text(first).size()));
        case Function::Substring: return substring(args);
        case Function::SubstringBefore: {
            const std::string_view text = args.string(0, first);
            const std::string_view mark = args.string(1, second);
            const std::size_t at = text.find(mark);
            if (at == std::string_view::npos) return XPathValue::string({});
            return XPathValue::string(std::string(text.substr(0, at)));
        }
        case Function::SubstringAfter: {
            const std::string_view text = args.string(0, first);
            const std::string_view mark = args.string(1, second);
            const std::size_t at = text.find(mark);
            if (at == std::string_view::npos) return XPathValue::string({});
            return XPathValue::string(std::string(text.substr(at + mark.size())));
        }
        case Function::Concat: {
            std::string joined;
            for (std::size_t i = 0; i < args.count(); ++i) joined += args.string(i, first);
            return XPathValue::string(std::move(joined));
        }
        case Function::NormalizeSpace: return XPathValue::string(normalize_space(args.string(0, first)));
        case Function::NormalizeSpaceOfContext: return XPathValue::string(normalize_space(args.context_text(first)));
        case Function::Translate: {
            const std::string_view text = args.string(0, first);
            const std::string_view from = args.string(1, second);
            return XPathValue::string(translate(text, from, args.string(2, third)));
        }
        case Function::Number: return XPathValue::number(args.number(0));
        case Function::NumberOfContext: return XPathValue::number(parse_number_strict(args.context_text(first)));
        case Function::Sum: {
            double total = 0.0;
            for (const NodeIndex n : args.node_set_first()) {
                double x = 0.0;
                // Text that reads as no number, or out of range, adds nothing.
                if (read_number(text_content_view(document, n, first), x) == NumberRead::Ok) total += x;
            }
            return XPathValue::number(total);
        }
        case Function::Floor: return XPathValue::number(std::floor(args.number(0)));
        case Function::Ceiling: return XPathValue::number(std::ceil(args.number(0)));
        case Function::Round: return XPathValue::number(std::floor(args.number(0) + 0.5));
        case Function::Abs: return XPathValue::number(std::fabs(args.number(0)));
        case Function::Text: return XPathValue::string(std::string(args.context_text(first)));
        case Function::NamespaceUriOfContext:
        case Function::Id:
        case Function::Lang:  // the standard reading's
        case Function::Unknown: break;
    }
    return XPathValue::string({});
}

}  // namespace

// --- public operations -----------------------------------------------------------

void poll_interrupt(Evaluation& evaluation) {
    evaluation.work_until_poll = Evaluation::kPollInterval;
    const InterruptCheck& check = evaluation.limits.interrupt;
    if (check.stop_requested(check.context)) throw QueryInterrupted();
}

PairMeter pair_meter(Evaluation& evaluation) {
    return {[](void* context, std::uint64_t pairs) { spend_work(*static_cast<Evaluation*>(context), pairs); },
            &evaluation};
}

void throw_too_large(const Evaluation& evaluation, std::size_t list_length) {
    const EvaluationLimits& limits = evaluation.limits;
    if (list_length > limits.max_list_length) {
        throw QueryTooLarge("XPath query selects too many nodes (a list of more than " +
                            std::to_string(limits.max_list_length) + ")");
    }
    throw QueryTooLarge("XPath query produces too many nodes (more than " +
                        std::to_string(limits.max_nodes_produced) + " in one call)");
}

void sort_unique(Evaluation& evaluation, NodeSet& nodes) {
    const bool sorted = std::is_sorted(nodes.begin(), nodes.end());
    if (sorted || nodes.size() <= Evaluation::kPollInterval) {
        spend_work(evaluation, nodes.size());
        if (!sorted) std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        return;
    }
    std::vector<std::uint64_t> marks((evaluation.document.node_count + 63) / 64);
    for (const NodeIndex node : nodes) {
        spend_work(evaluation, 1);
        marks[node / 64] |= std::uint64_t{1} << (node % 64);
    }
    nodes.clear();
    for (std::size_t word = 0; word < marks.size(); ++word) {
        spend_work(evaluation, 1);
        for (std::uint64_t bits = marks[word]; bits != 0; bits &= bits - 1) {
            nodes.push_back(static_cast<NodeIndex>(word * 64 + static_cast<unsigned>(__builtin_ctzll(bits))));
        }
    }
}

void group_by_parent(Evaluation& evaluation, NodeSet& nodes, std::size_t first, NodeIndex origin, NodeIndex end) {
    if (nodes.size() - first < 2) return;
    const NodeIndex* parents = parent_table(evaluation.document);
    bool grouped = true;
    for (std::size_t i = first + 1; i < nodes.size() && grouped; ++i) {
        grouped = parents[nodes[i - 1]] <= parents[nodes[i]];
    }
    if (grouped) return;
    // starts[p - origin]: where the children of p go.
    std::vector<NodeIndex> starts(static_cast<std::size_t>(end - origin) + 1, 0);
    for (std::size_t i = first; i < nodes.size(); ++i) {
        spend_work(evaluation, 1);
        ++starts[parents[nodes[i]] - origin + 1];
    }
    for (std::size_t p = 1; p < starts.size(); ++p) {
        spend_work(evaluation, 1);
        starts[p] += starts[p - 1];
    }
    NodeSet sorted(nodes.size() - first);
    for (std::size_t i = first; i < nodes.size(); ++i) {
        spend_work(evaluation, 1);
        sorted[starts[parents[nodes[i]] - origin]++] = nodes[i];
    }
    std::copy(sorted.begin(), sorted.end(), nodes.begin() + static_cast<std::ptrdiff_t>(first));
}

NodeIndex axis_parent(const XmlDocument& document, NodeIndex node) {
    if (node >= document.node_count || document.node(node).node_kind == AttributeNode) return kNullNode;
    return parent_table(document)[node];
}

NodeSet evaluate_query(Evaluation& evaluation, const QueryTree& tree, const NodeSet& context) {
    return Evaluator(evaluation, tree).run_query(context.data(), context.size(), tree.root);
}

NodeSet evaluate_path(Evaluation& evaluation, const NodeSet& context, std::string_view text) {
    return evaluate_query(evaluation, compile_query(text), context);
}

NodeSet evaluate_steps(Evaluation& evaluation, const QueryTree& tree, NodeSet working) {
    return Evaluator(evaluation, tree).run_steps(working.data(), working.size(), tree.root_node());
}

XPathValue evaluate_expr(Evaluation& evaluation, const QueryTree& tree, NodeId expr, NodeIndex node,
                         std::uint64_t position, std::uint64_t size) {
    return Evaluator(evaluation, tree).value(expr, node, position, size);
}

}  // namespace larkspin::xpath
