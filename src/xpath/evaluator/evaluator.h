// The evaluator of both readings of XPath, as the files that implement it
// see it; callers use xpath/evaluate.h.
//
// One class template, Evaluator<kStandard>, evaluates a compiled QueryTree
// over the node store. The reading the tree was compiled in is the template
// argument, so every rule where the readings differ is an `if constexpr`
// and each reading's loops hold none of the other's tests. Its rooms:
//   node_tests.h, axes.h   node tests and the axes
//   namespace_axis.h/.cpp  the namespace axis, and the axes from namespace nodes
//   paths.cpp              location paths, steps and predicate positions
//   expressions.cpp        operators, comparisons, variables, and the shortcuts
//                          that answer a predicate without building its value
//   library.cpp            the function library
// Each of those files ends with the instantiation of its members for both
// readings.
//
// The readings' rules for paths: the tolerant reading runs a path's steps
// over lists that keep repeats, in the order the steps produce them, and its
// root is a path or a union; the standard reading's node-sets are in
// document order without repeats, its root any expression.
#pragma once

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <string>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document.h"
#include "core/namespaces.h"
#include "core/ranges.h"
#include "xpath/ast.h"
#include "xpath/evaluate.h"
#include "xpath/evaluator/node_tests.h"
#include "xpath/namespace_nodes.h"
#include "xpath/standard_value.h"
#include "xpath/value.h"
#include "xpath/work.h"

namespace larkspin::xpath {

// Text is scanned far faster than nodes are visited: a unit of work is this
// many bytes of a string argument.
inline constexpr std::size_t kBytesPerUnit = 64;

// A comparison the standard analysis marked as answered in place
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
    // The path is the one step "@name" in a document without namespaces:
    // the attributes are read directly (compare_attribute_in_place), not
    // visited through the node test chosen per candidate.
    bool attribute_step = false;
    std::string_view attribute;  // that name

    // Whether the string of a node the path selects satisfies the comparison.
    [[gnu::always_inline]] bool holds_for(std::string_view string) const {
        if (numeric) return compare_numbers(op, standard_string_to_number(string), number);
        return (string == text) == (op == BinaryOp::Equal);
    }
};

// compare_in_place for a comparison whose path is one attribute step,
// inlined into the loop over the candidates. Over 30 000 item records, the
// standard reading's "//*[@kind='c']" took 33 million instructions with its
// attributes visited through the node test, 23 million read directly in
// compare_in_place, and 16 million inlined here.
[[gnu::always_inline]] inline bool compare_attribute_in_place(const XmlDocument& document,
                                                              const InPlaceComparison& comparison, NodeIndex node) {
    if (is_namespace_node(node)) return false;  // no attributes
    const XmlNode& element = document.node(node);
    if (element.node_kind != ElementNode) return false;
    for (const NodeIndex a : attributes(document, element)) {
        const XmlNode& attribute = document.node(a);
        if (name_equals(attribute, comparison.attribute) && comparison.holds_for(text_view(document, attribute))) {
            return true;
        }
    }
    return false;
}

// The tolerant reading's predicate "@name = 'text'" or "@name != 'text'" (the
// literal on either side, reading as no number) as a step's one predicate:
// compared_in_place compares the attribute's bytes with the literal's, an
// absent attribute as empty. Read off the tree once for a whole list of
// candidates rather than through truth() and compared_in_place for each,
// "//*[@kind='c']" over 30 000 item records took 11 million instructions
// instead of 33 million.
struct AttributeTextTest {
    std::string_view name;
    std::string_view text;
    bool equal;  // "=", else "!="
    [[gnu::always_inline]] bool operator()(const XmlDocument& document, NodeIndex node) const {
        return same_bytes(attribute_value(document, node, name), text) == equal;
    }
};

// The value of an invariant expression (TreeNode::invariant), worked out on
// its first use in a call, with what is read from it on first need: its
// string and number, and a node-set's strings for comparisons, so that each
// node's string value is read once however many candidates compare with it.
struct KnownValue {
    XPathValue value;
    bool converted = false;  // string and number below are read
    std::string string;
    double number = 0.0;
    std::unique_ptr<ReadNodeStrings> strings;  // the reading's form of a node-set's strings
};

template <bool kStandard>
class Evaluator {
public:
    // `variables` binds the standard reading's variables; null for none.
    Evaluator(Evaluation& evaluation, const QueryTree& tree, const Variables* variables = nullptr)
        : evaluation_(evaluation), document_(evaluation.document), tree_(tree), variables_(variables) {}

    // The value of the expression `id` for the context `node` at `position` of `size`.
    XPathValue value(NodeId id, NodeIndex node, std::uint64_t position, std::uint64_t size);
    // The same, worked out anew even when it is invariant.
    XPathValue evaluate(NodeId id, NodeIndex node, std::uint64_t position, std::uint64_t size);

    // The tolerant reading's location paths (paths.cpp): the nodes the Union
    // or Path `root` selects from each context node in turn, and the steps of
    // `path` applied to a list.
    NodeSet run_query(const NodeIndex* context, std::size_t count, NodeId root);
    NodeSet run_steps(const NodeIndex* context, std::size_t count, const TreeNode& path);

private:
    // --- node tests and axes -----------------------------------------------------
    template <typename Body>
    decltype(auto) with_test(const TreeNode& step, Body&& body) {
        const BlankOutside* blank = nullptr;
        if constexpr (kStandard) {
            if ((step.test == NodeTest::Text || step.test == NodeTest::Node) && QueryTree::axis(step) != Axis::Self) {
                blank = &blank_outside();
            }
        }
        return with_node_test<kStandard>(step, document_, namespace_lookup(), blank, std::forward<Body>(body));
    }
    // The white space outside the document element, found on first need.
    const BlankOutside& blank_outside() {
        if (!blank_found_) find_blank_outside();
        return blank_;
    }
    [[gnu::noinline, gnu::cold]] void find_blank_outside();
    const NamespaceTable& namespaces() {
        if (namespaces_ == nullptr) namespaces_ = &namespace_table(document_);
        return *namespaces_;
    }
    // The table the node tests and the attribute axis read in the standard
    // reading: null when the document has no namespaces (and so no
    // declarations among its attributes), and always in the tolerant one.
    // The first look is kept out of line so that the rest inline into the
    // node tests: inlined whole, GCC stopped inlining compare_in_place's
    // callees, which cost "//*[@kind='c']/tags/tag[2]" over 30 000 item
    // records 1.3 million instructions (7 for each of its 180 000 candidates).
    const NamespaceTable* namespace_lookup() {
        if constexpr (kStandard) {
            if (!looked_up_) look_up_namespaces();
        }
        return lookup_;
    }
    [[gnu::noinline, gnu::cold]] void look_up_namespaces() {
        const NamespaceTable& table = namespaces();
        lookup_ = table.uri_of.empty() ? nullptr : &table;
        looked_up_ = true;
    }

    // --- paths, steps and positions (paths.cpp) -------------------------------------
    // The tolerant reading's steps.
    template <typename Test>
    void step_into(const NodeIndex* context, std::size_t count, const TreeNode& step, const Test& matches, NodeSet& out);
    void descendant_children_into(const NodeIndex* context, std::size_t count, const TreeNode& child_step, NodeSet& out);
    template <typename Test>
    void descendant_children_walk(const NodeIndex* context, std::size_t count, const TreeNode& child_step,
                                  const Test& matches, NodeSet& out);
    template <typename Test>
    void scan_descendants_filtered(NodeIndex origin, const TreeNode& step, const Test& matches, NodeSet& out);
    void scan_children_below(NodeIndex origin, const TreeNode& child_step, NodeSet& candidates, NodeSet& out);
    void elements_named_below(RecordRun run, std::string_view name, NodeSet& found);
    bool holds_everywhere(const TreeNode& step, NodeIndex node);
    template <typename Body>
    void with_position_free_test(const TreeNode& step, Body&& body);
    // The standard reading's steps.
    void run_steps_in_order(const TreeNode& owner, std::uint32_t first_step, NodeSet& current);
    template <typename Test>
    void step_from_each(const NodeSet& current, const TreeNode& step, const Test& matches, NodeSet& next);
    template <typename Test>
    void children_below_each(const NodeSet& current, const TreeNode& child_step, const Test& matches, NodeSet& next);
    void descendants_named(const NodeSet& current, const TreeNode& step, std::string_view name, NodeSet& next);
    // The namespace axis, and the other axes from a list that holds
    // namespace nodes (namespace_axis.cpp).
    void namespace_step(const NodeSet& current, const TreeNode& step, NodeSet& next);
    void step_from_namespace_nodes(const NodeSet& current, const TreeNode& step, NodeSet& next);
    // Both readings' predicates.
    void filter(NodeSet& candidates, const TreeNode& owner, std::uint32_t first_predicate);
    void filter_into(NodeSet& candidates, const TreeNode& step, NodeSet& out, std::uint32_t first_predicate = 0);
    template <typename Test>
    bool sibling_position_into(const NodeIndex* context, std::size_t count, const TreeNode& step, const Test& matches,
                               NodeSet& out);

    // --- invariant expressions (expressions.cpp) -------------------------------------
    // The value of the invariant expression `id`, worked out on first use.
    [[gnu::noinline]] KnownValue& known(NodeId id);
    // Its string and number, read once.
    KnownValue& converted(NodeId id);
    // `op` of the values of the comparison's operands, one of which (the
    // left when `known_left`) is invariant and gives a node-set.
    bool compare_with_known(BinaryOp op, KnownValue& known, const XPathValue& other, bool known_left);

    // --- expressions (expressions.cpp) -------------------------------------------
    bool holds(NodeId predicate, NodeIndex node, std::uint64_t position, std::uint64_t size);
    XPathValue binary(const TreeNode& expr, NodeIndex node, std::uint64_t position, std::uint64_t size);
    double to_number(const XPathValue& value) const;
    bool to_boolean(const XPathValue& value) const;
    // The value of `id`, which must be a node-set; `what` names what needs it
    // in the standard reading's type error.
    NodeSet node_set(NodeId id, NodeIndex node, std::uint64_t position, std::uint64_t size, const char* what);
    // The tolerant reading's shortcuts (Truth, kStringOperand, kChildNamePath).
    bool truth(NodeId expr, NodeIndex node, std::uint64_t position, std::uint64_t size);
    std::string_view view_string_operand(const TreeNode& operand, NodeIndex node) const;
    bool compared_in_place(const TreeNode& expr, NodeIndex node) const;
    std::optional<AttributeTextTest> attribute_text_test(const TreeNode& step) const;
    bool count_compared(const TreeNode& expr, NodeIndex node);
    XPathValue attribute_reference(const TreeNode& expr, NodeIndex node) const;
    std::size_t count_in_place(const TreeNode& path_text, NodeIndex origin);
    std::size_t count_steps(const TreeNode& path, std::uint32_t step, NodeIndex origin, std::size_t* listed);
    // The standard reading's shortcuts (kSimplePath, InPlace).
    bool simple(NodeId id) const { return (tree_.node(id).marks & kSimplePath) != 0; }
    template <typename Visit>
    bool visit_simple(const TreeNode& path, std::uint32_t step, NodeIndex origin, Visit&& visit);
    template <typename Visit>
    bool visit_simple_records(const TreeNode& path, std::uint32_t step, NodeIndex origin, Visit&& visit);
    InPlaceComparison read_in_place(const TreeNode& comparison);
    // Calls body(compares) with compares(node, position, size) answering
    // `comparison` for a candidate: compare_attribute_in_place inlined for a
    // path of one attribute step, compare_in_place otherwise.
    template <typename Body>
    [[gnu::always_inline]] void with_in_place(const InPlaceComparison& comparison, Body&& body) {
        if (comparison.attribute_step) {
            body([&](NodeIndex node, std::uint64_t, std::uint64_t) {
                return compare_attribute_in_place(document_, comparison, node);
            });
        } else {
            body([&](NodeIndex node, std::uint64_t position, std::uint64_t size) {
                return compare_in_place(comparison, node, position, size);
            });
        }
    }
    bool compare_in_place(const InPlaceComparison& comparison, NodeIndex node, std::uint64_t position,
                          std::uint64_t size);
    XPathValue variable(const TreeNode& reference) const;

    // --- the function library (library.cpp) ---------------------------------------
    XPathValue call(const TreeNode& call, NodeIndex node, std::uint64_t position, std::uint64_t size);
    std::size_t count(const TreeNode& call, NodeIndex node, std::uint64_t position, std::uint64_t size);
    bool string_test(const TreeNode& call, NodeIndex node, std::uint64_t position, std::uint64_t size);
    // The string of argument `i` of `call`, viewed in place where it can be.
    std::string_view string_argument(const TreeNode& call, std::size_t i, NodeIndex node, std::uint64_t position,
                                     std::uint64_t size, std::string& scratch);
    double number_argument(const TreeNode& call, std::size_t i, NodeIndex node, std::uint64_t position,
                           std::uint64_t size);
    std::string_view context_string(NodeIndex node, std::string& scratch);
    std::string_view first_child_string(const TreeNode& step, NodeIndex node, std::string& scratch);
    XPathValue name_function(const TreeNode& call, NodeIndex node, std::uint64_t position, std::uint64_t size);
    NodeSet ids(const XPathValue& argument);
    bool lang(std::string_view wanted, NodeIndex node);

    Evaluation& evaluation_;
    const XmlDocument& document_;
    const QueryTree& tree_;
    const Variables* variables_;
    const NamespaceTable* namespaces_ = nullptr;
    const NamespaceTable* lookup_ = nullptr;
    bool looked_up_ = false;
    BlankOutside blank_;
    bool blank_found_ = false;
    std::vector<std::unique_ptr<KnownValue>> known_;  // by NodeId; sized on first need
};

// Whether the tolerant reading's predicate value keeps the node at `position`.
inline bool predicate_holds(const XPathValue& value, std::uint64_t position) {
    switch (value.kind()) {
        case ValueKind::Number: return std::trunc(value.as_number()) == static_cast<double>(position);
        case ValueKind::Boolean: return value.as_boolean();
        case ValueKind::String: return !value.text().empty();
        case ValueKind::NodeSet: break;
    }
    return !value.nodes().empty();
}

// Whether the predicate `predicate` keeps `node` at `position` of `size`: a
// number keeps the node at that position, any other value when it is true.
// Defined here, where the loops over candidates (paths.cpp) inline it: as a
// call of its own it cost "//item[@id='i4242']" over 30 000 item records
// 510 000 instructions (3.7%).
template <bool kStandard>
inline bool Evaluator<kStandard>::holds(NodeId predicate, NodeIndex node, std::uint64_t position, std::uint64_t size) {
    const TreeNode& expr = tree_.node(predicate);
    if (expr.invariant) {
        const XPathValue& v = known(predicate).value;
        if constexpr (kStandard) {
            if (v.kind() == ValueKind::Number) return v.as_number() == static_cast<double>(position);
            return standard_to_boolean(v);
        } else {
            return predicate_holds(v, position);
        }
    }
    if constexpr (kStandard) {
        if (simple(predicate)) return !visit_simple(expr, 0, node, [](NodeIndex) { return false; });
        const XPathValue v = value(predicate, node, position, size);
        if (v.kind() == ValueKind::Number) return v.as_number() == static_cast<double>(position);
        return standard_to_boolean(v);
    } else {
        // An expression that never gives a number is kept when it is true,
        // which its marked Truth answers without building its value.
        if (expr.truth == Truth::General || expr.folded == Folded::Number) {
            return predicate_holds(value(predicate, node, position, size), position);
        }
        return truth(predicate, node, position, size);
    }
}

// Calls visit(node) for each node the simple path `path` (kSimplePath)
// selects from `origin`, in document order, until it returns false; false then.
// A namespace node, which may be the context, has neither children nor
// attributes; the steps below it visit records only.
template <bool kStandard>
template <typename Visit>
inline bool Evaluator<kStandard>::visit_simple(const TreeNode& path, std::uint32_t step_index, NodeIndex origin,
                                               Visit&& visit) {
    if (is_namespace_node(origin)) return true;
    return visit_simple_records(path, step_index, origin, std::forward<Visit>(visit));
}

template <bool kStandard>
template <typename Visit>
inline bool Evaluator<kStandard>::visit_simple_records(const TreeNode& path, std::uint32_t step_index,
                                                       NodeIndex origin, Visit&& visit) {
    const TreeNode& step = tree_.child_node(path, step_index);
    const XmlNode& node = document_.node(origin);
    const bool last = step_index + 1 == path.child_count;
    if (QueryTree::axis(step) == Axis::Attribute) {
        if (node.node_kind != ElementNode) return true;
        const NamespaceTable* declarations = namespace_lookup();
        return with_test(step, [&](const auto& matches) {
            for (const NodeIndex a : attributes(document_, node)) {
                if ((declarations != nullptr && declarations->is_declaration(a)) || !matches(a, document_.node(a))) {
                    continue;
                }
                if (!visit(a)) return false;
            }
            return true;
        });
    }
    if (node.first_child == 0) return true;
    return with_test(step, [&](const auto& matches) {
        std::uint64_t visited = 0;
        for (const NodeIndex child : children(document_, node)) {
            ++visited;
            if (!matches(child, document_.node(child))) continue;
            if (last ? !visit(child) : !visit_simple_records(path, step_index + 1, child, visit)) return false;
        }
        spend_work(evaluation_, visited + 1);
        return true;
    });
}

}  // namespace larkspin::xpath
