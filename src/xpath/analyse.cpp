#include "xpath/analyse.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "xpath/functions.h"
#include "xpath/standard_value.h"
#include "xpath/value.h"

namespace larkspin::xpath {

namespace {

// --- the tolerant reading: folding ------------------------------------------------

// Marks an expression whose value no document can change and whose reading
// cannot fail: numbers and booleans computed from constants alone, and
// true() and false(), which read no argument. Both operands of "and" and
// "or" must be constant, so an operand that can fail is still evaluated.
void fold(const QueryTree& tree, TreeNode& node) {
    const auto number_of = [&](std::size_t i, double& x) {
        const TreeNode& operand = tree.child_node(node, i);
        if (operand.folded == Folded::No) return false;
        x = operand.number;  // a folded boolean's number is 1 or 0, as it converts
        return true;
    };
    const auto truth_of = [&](std::size_t i) {
        const TreeNode& operand = tree.child_node(node, i);
        return operand.folded == Folded::Boolean ? operand.number != 0.0
                                                 : operand.number != 0.0 && !std::isnan(operand.number);
    };
    double left = 0.0, right = 0.0;
    switch (node.kind) {
        case TreeKind::NumberLiteral:
            node.folded = Folded::Number;
            return;
        case TreeKind::Negation:
            if (!number_of(0, left)) return;
            node.folded = Folded::Number;
            node.number = -left;
            return;
        case TreeKind::FunctionCall: {
            const Function function = QueryTree::function(node);
            if (function != Function::True && function != Function::False) return;
            node.folded = Folded::Boolean;
            node.number = function == Function::True ? 1.0 : 0.0;
            return;
        }
        case TreeKind::BinaryOperation:
            break;
        case TreeKind::StringLiteral:
        case TreeKind::AttributeRef:
        case TreeKind::PathText:
        case TreeKind::Union:
        case TreeKind::Path:
        case TreeKind::Step:
        case TreeKind::Variable:
        case TreeKind::Filter:
        case TreeKind::PathFrom:
            return;
    }
    if (!number_of(0, left) || !number_of(1, right)) return;
    const BinaryOp op = QueryTree::op(node);
    const TreeNode& left_node = tree.child_node(node, 0);
    const TreeNode& right_node = tree.child_node(node, 1);
    double value = 0.0;
    Folded kind = Folded::Number;
    switch (op) {
        case BinaryOp::Add: value = left + right; break;
        case BinaryOp::Subtract: value = left - right; break;
        case BinaryOp::Multiply: value = left * right; break;
        case BinaryOp::Divide:
            value = right == 0.0 ? std::numeric_limits<double>::infinity() : left / right;
            break;
        case BinaryOp::Modulo: value = std::fmod(left, right); break;
        case BinaryOp::And: kind = Folded::Boolean; value = truth_of(0) && truth_of(1); break;
        case BinaryOp::Or: kind = Folded::Boolean; value = truth_of(0) || truth_of(1); break;
        case BinaryOp::Equal:
        case BinaryOp::NotEqual:
        case BinaryOp::Less:
        case BinaryOp::LessOrEqual:
        case BinaryOp::Greater:
        case BinaryOp::GreaterOrEqual:
            // A boolean compares as the text "true" or "false": only two
            // numbers compare as numbers.
            if (left_node.folded != Folded::Number || right_node.folded != Folded::Number) return;
            kind = Folded::Boolean;
            value = compare_numbers(op, left, right);
            break;
    }
    node.folded = kind;
    node.number = value;
}

// --- the tolerant reading: truth shortcuts -------------------------------------------

bool is_named_attribute(const TreeNode& node) { return node.kind == TreeKind::AttributeRef && node.text != "*"; }

// A string literal and a named attribute reference evaluate to strings that
// can be viewed in place: they read nothing but the context node's
// attributes and cannot fail, so viewing them changes no result.
bool is_string_operand(const TreeNode& node) {
    return node.kind == TreeKind::StringLiteral || is_named_attribute(node);
}

// A relative path of a few child steps without predicates ("tags/tag"),
// which the evaluator counts without listing its nodes. A few, so that
// counting recurses no deeper than that.
bool is_counted_path(const QueryTree& tree, const TreeNode& path_text) {
    const TreeNode& path = tree.child_node(path_text, 0);
    if (path.kind != TreeKind::Path || QueryTree::absolute(path) || path.child_count == 0 ||
        path.child_count > kMaxCountedSteps) {
        return false;
    }
    for (std::uint32_t i = 0; i < path.child_count; ++i) {
        const TreeNode& step = tree.child_node(path, i);
        if (QueryTree::axis(step) != Axis::Child || step.child_count != 0) return false;
    }
    return true;
}

// count() of a path counted in place; `node`'s argument is marked already.
bool is_counted_count(const QueryTree& tree, const TreeNode& node) {
    return node.kind == TreeKind::FunctionCall && QueryTree::function(node) == Function::Count &&
           node.child_count != 0 && tree.child_node(node, 0).truth == Truth::PathCounted;
}

Truth truth_of(const QueryTree& tree, const TreeNode& node) {
    if (node.folded != Folded::No) return Truth::Constant;
    switch (node.kind) {
        case TreeKind::AttributeRef: return is_named_attribute(node) ? Truth::AttributeValue : Truth::AnyAttribute;
        case TreeKind::PathText: return is_counted_path(tree, node) ? Truth::PathCounted : Truth::General;
        case TreeKind::FunctionCall: {
            const Function function = QueryTree::function(node);
            if (function_info(function).string_test != StringTest::None) return Truth::StringTest;
            if (function == Function::Not) return Truth::Not;
            if (function == Function::Boolean) return Truth::Boolean;
            return Truth::General;
        }
        case TreeKind::BinaryOperation: break;
        case TreeKind::NumberLiteral:
        case TreeKind::StringLiteral:
        case TreeKind::Negation:
        case TreeKind::Union:
        case TreeKind::Path:
        case TreeKind::Step:
        case TreeKind::Variable:
        case TreeKind::Filter:
        case TreeKind::PathFrom: return Truth::General;
    }
    const BinaryOp op = QueryTree::op(node);
    if (op == BinaryOp::And) return Truth::And;
    if (op == BinaryOp::Or) return Truth::Or;
    if (!is_comparison(op)) return Truth::General;
    const TreeNode& left = tree.child_node(node, 0);
    const TreeNode& right = tree.child_node(node, 1);
    const bool left_number = left.folded == Folded::Number, right_number = right.folded == Folded::Number;
    if ((is_string_operand(left) && (is_string_operand(right) || right_number)) ||
        (left_number && is_string_operand(right))) {
        return Truth::ComparedInPlace;
    }
    if ((is_counted_count(tree, left) && right_number) || (left_number && is_counted_count(tree, right))) {
        return Truth::CountCompared;
    }
    return Truth::General;
}

// --- both readings ---------------------------------------------------------------------

// Whether an expression may give a number, which a predicate compares with
// the candidate's position rather than taking its truth: by its folded value,
// or by its kind and, for a call, by the function's result in the library.
// Each reading's trees hold only some of the kinds and functions; the others
// are answered by their type all the same.
bool may_give_number(const TreeNode& expr) {
    switch (expr.folded) {
        case Folded::Number: return true;
        case Folded::Boolean: return false;
        case Folded::No: break;
    }
    switch (expr.kind) {
        case TreeKind::StringLiteral:
        case TreeKind::AttributeRef:
        case TreeKind::PathText:
        case TreeKind::Union:
        case TreeKind::Path:
        case TreeKind::Filter:
        case TreeKind::PathFrom:
            return false;
        case TreeKind::BinaryOperation:
            return !is_comparison(QueryTree::op(expr)) && QueryTree::op(expr) != BinaryOp::And &&
                   QueryTree::op(expr) != BinaryOp::Or;
        case TreeKind::FunctionCall:
            return function_info(QueryTree::function(expr)).result == StaticType::Number;
        case TreeKind::NumberLiteral:
        case TreeKind::Negation:
        case TreeKind::Step:
        case TreeKind::Variable:  // a variable may hold a number
            return true;
    }
    return true;
}

// --- the tolerant reading: marks ------------------------------------------------------

// position() or last() called in the expression's own context: the paths
// inside it have contexts of their own, and their children are not looked at.
bool reads_position(const QueryTree& tree, const TreeNode& expr) {
    if (expr.kind == TreeKind::PathText) return false;
    if (expr.kind == TreeKind::FunctionCall && reads_position_or_size(QueryTree::function(expr))) return true;
    for (std::uint32_t i = 0; i < expr.child_count; ++i) {
        if ((tree.child_node(expr, i).marks & kReadsPosition) != 0) return true;
    }
    return false;
}

// Whether every predicate of `step` is independent of the candidate's
// position and of the number of candidates, so that it can be tested as each
// candidate is met.
bool position_free(const QueryTree& tree, const TreeNode& step) {
    for (std::uint32_t i = 0; i < step.child_count; ++i) {
        if ((tree.child_node(step, i).marks & (kMayGiveNumber | kReadsPosition)) != 0) return false;
    }
    return true;
}

// A path text that is a single child step by name and nothing more, as
// "name" in contains(name, '99'): its string is its first child's.
bool is_child_name_path(const QueryTree& tree, const TreeNode& path_text) {
    if (path_text.kind != TreeKind::PathText) return false;
    const TreeNode& path = tree.child_node(path_text, 0);
    if (path.kind != TreeKind::Path || QueryTree::absolute(path) || path.child_count != 1) return false;
    const TreeNode& step = tree.child_node(path, 0);
    return QueryTree::axis(step) == Axis::Child && step.test == NodeTest::Name && step.child_count == 0;
}

std::uint8_t tolerant_marks(const QueryTree& tree, const TreeNode& node) {
    std::uint8_t marks = 0;
    if (may_give_number(node)) marks |= kMayGiveNumber;
    if (reads_position(tree, node)) marks |= kReadsPosition;
    if (node.kind == TreeKind::Step && position_free(tree, node)) marks |= kPositionFree;
    if (is_string_operand(node)) marks |= kStringOperand;
    if (is_child_name_path(tree, node)) marks |= kChildNamePath;
    return marks;
}

void analyse_tolerant(QueryTree& tree) {
    for (TreeNode& node : tree.nodes) {
        fold(tree, node);
        if (node.kind == TreeKind::StringLiteral) {
            double unused = 0.0;
            node.text_is_number = read_number(node.text, unused) == NumberRead::Ok;
        }
        node.truth = truth_of(tree, node);
        node.marks = tolerant_marks(tree, node);
    }
}

// --- the standard reading -----------------------------------------------------------

// A relative path of child and attribute steps (an attribute step last)
// without predicates, such as "name", "tags/tag" or "@id": from one node it
// selects nodes in document order without repeats, so they can be visited in
// place rather than listed, which a predicate does for every candidate.
bool is_simple_path(const QueryTree& tree, const TreeNode& node) {
    if (node.kind != TreeKind::Path || QueryTree::absolute(node) || node.child_count == 0) return false;
    for (std::uint32_t i = 0; i < node.child_count; ++i) {
        const TreeNode& step = tree.child_node(node, i);
        const Axis axis = QueryTree::axis(step);
        const bool last = i + 1 == node.child_count;
        if (step.child_count != 0 || !(axis == Axis::Child || (axis == Axis::Attribute && last))) return false;
    }
    return true;
}

bool is_literal(const TreeNode& node) {
    return node.kind == TreeKind::StringLiteral || node.kind == TreeKind::NumberLiteral;
}

// A comparison the evaluator answers without building its operands' values
// (the rules of standard_compare for a node-set and a string or number): a
// simple path against a literal, visited in place, or count() of anything
// against a number. The constant may stand on either side (on the left:
// kConstantFirst, and the operator is read swapped).
void mark_in_place(const QueryTree& tree, TreeNode& comparison) {
    // "and" and "or" take booleans: "name or 'x'" is no comparison with 'x'.
    if (comparison.kind != TreeKind::BinaryOperation || !is_comparison(QueryTree::op(comparison))) return;
    const bool constant_first = is_literal(tree.child_node(comparison, 0));
    const TreeNode& operand = tree.child_node(comparison, constant_first ? 1 : 0);
    const TreeNode& constant = tree.child_node(comparison, constant_first ? 0 : 1);
    if (!is_literal(constant)) return;
    const BinaryOp op = constant_first ? swapped(QueryTree::op(comparison)) : QueryTree::op(comparison);
    if (operand.kind == TreeKind::FunctionCall && QueryTree::function(operand) == Function::Count &&
        constant.kind == TreeKind::NumberLiteral) {
        comparison.in_place = InPlace::CountWithNumber;
    } else if ((operand.marks & kSimplePath) != 0) {
        const bool numeric = constant.kind == TreeKind::NumberLiteral || (op != BinaryOp::Equal && op != BinaryOp::NotEqual);
        comparison.in_place = numeric ? InPlace::PathWithNumber : InPlace::PathWithText;
    } else {
        return;
    }
    if (constant_first) comparison.marks |= kConstantFirst;
}

// position() or last() called in the expression's own context: the steps of
// a path, and the predicates of a filter, have contexts of their own.
bool calls_position(const QueryTree& tree, const TreeNode& expr) {
    switch (expr.kind) {
        case TreeKind::FunctionCall:
            if (reads_position_or_size(QueryTree::function(expr))) return true;
            break;
        case TreeKind::Step:
        case TreeKind::Path: return false;
        case TreeKind::Filter:
        case TreeKind::PathFrom: return calls_position(tree, tree.child_node(expr, 0));
        case TreeKind::NumberLiteral:
        case TreeKind::StringLiteral:
        case TreeKind::BinaryOperation:
        case TreeKind::Negation:
        case TreeKind::AttributeRef:
        case TreeKind::PathText:
        case TreeKind::Union:
        case TreeKind::Variable: break;
    }
    for (std::uint32_t i = 0; i < expr.child_count; ++i) {
        if (calls_position(tree, tree.child_node(expr, i))) return true;
    }
    return false;
}

// Whether the predicates of `step` read neither the position nor the size of
// their context, so that each candidate passes or fails alone.
bool standard_position_free(const QueryTree& tree, const TreeNode& step) {
    for (std::uint32_t i = 0; i < step.child_count; ++i) {
        const TreeNode& predicate = tree.child_node(step, i);
        if (may_give_number(predicate) || calls_position(tree, predicate)) return false;
    }
    return true;
}

// A child step that is position-free: after "//" it selects the same nodes
// as a descendant step.
bool joins_descendant(const QueryTree& tree, const TreeNode& step) {
    return QueryTree::axis(step) == Axis::Child && standard_position_free(tree, step);
}

// "//" before a child step whose predicates allow it becomes one descendant
// step, which selects the same nodes in one traversal; positions would count
// differently, so the others keep both steps. The descendant-or-self::node()
// steps to leave out keep their kDoubleSlash mark, for remove_joined_steps;
// the path's links to them stay until then. Returns whether there are any.
bool join_descendant_steps(QueryTree& tree, const TreeNode& path) {
    bool joined = false;
    for (std::uint32_t i = 0; i < path.child_count; ++i) {
        TreeNode& step = tree.nodes[tree.child(path, i)];
        if ((step.marks & kDoubleSlash) == 0) continue;
        // The compiler writes the step after "//" right after this one.
        TreeNode& next = tree.nodes[tree.child(path, i + 1)];
        if (joins_descendant(tree, next)) {
            next.code = static_cast<std::uint8_t>(Axis::Descendant);
            joined = true;
        } else {
            step.marks &= static_cast<std::uint8_t>(~kDoubleSlash);
        }
    }
    return joined;
}

// Removes the steps join_descendant_steps left out, and the paths' links to
// them, keeping the order of the nodes and links that remain, so that the
// tree is laid out as if the steps had never been made. This runs for most
// queries with "//", and a table of new indices cost 3% of compiling
// "//tag/.." (callgrind), so each node's new index waits in its first_link
// until the links are renumbered instead. That works because QueryTree::add
// appends a node's links as it makes the node: the runs of links lie end to
// end in node order.
void remove_joined_steps(QueryTree& tree) {
    const std::size_t count = tree.nodes.size();
    NodeId next_id = 0;
    for (std::size_t i = 0; i < count; ++i) {
        TreeNode& node = tree.nodes[i];
        node.first_link = next_id;
        if ((node.marks & kDoubleSlash) == 0) ++next_id;
    }
    // Links move down only, so none is overwritten before it is read.
    std::uint32_t read = 0, write = 0;
    for (std::size_t i = 0; i < count; ++i) {
        TreeNode& node = tree.nodes[i];
        std::uint32_t kept = 0;
        for (std::uint32_t k = 0; k < node.child_count; ++k) {
            const TreeNode& child = tree.nodes[tree.links[read + k]];
            if ((child.marks & kDoubleSlash) == 0) tree.links[write + kept++] = child.first_link;
        }
        read += node.child_count;
        write += kept;
        node.child_count = kept;
    }
    tree.root = tree.nodes[tree.root].first_link;
    // Nodes move down only, onto nodes already moved or left out.
    std::uint32_t first_link = 0;
    for (std::size_t i = 0; i < count; ++i) {
        TreeNode& node = tree.nodes[i];
        if ((node.marks & kDoubleSlash) != 0) continue;
        const NodeId id = node.first_link;
        node.first_link = first_link;
        first_link += node.child_count;
        if (id != i) tree.nodes[id] = node;
    }
    tree.nodes.resize(next_id);
    tree.links.resize(write);
}

void analyse_standard(QueryTree& tree) {
    bool joined = false;
    for (TreeNode& node : tree.nodes) {
        // Read once here rather than once per candidate a comparison visits.
        if (node.kind == TreeKind::StringLiteral) node.number = standard_string_to_number(node.text);
        if (node.kind == TreeKind::Path || node.kind == TreeKind::PathFrom) {
            joined = join_descendant_steps(tree, node) || joined;
        }
        if (is_simple_path(tree, node)) node.marks |= kSimplePath;
        if (node.kind == TreeKind::Step && standard_position_free(tree, node)) node.marks |= kPositionFree;
        mark_in_place(tree, node);
    }
    if (joined) remove_joined_steps(tree);
}

// Marks TreeNode::invariant. A node's children are made before it, so one
// pass in index order knows each child's answer before its parent asks.
// Literals and folded constants cost nothing to evaluate and are not marked,
// though they leave their parents invariant.
void mark_invariant(QueryTree& tree) {
    std::vector<bool> context_free(tree.nodes.size(), false);
    for (NodeId id = 0; id < tree.nodes.size(); ++id) {
        TreeNode& node = tree.nodes[id];
        const auto children_free = [&](std::uint32_t from) {
            for (std::uint32_t i = from; i < node.child_count; ++i) {
                if (!context_free[tree.child(node, i)]) return false;
            }
            return true;
        };
        bool free = false;
        switch (node.kind) {
            case TreeKind::NumberLiteral:
            case TreeKind::StringLiteral:
            case TreeKind::Variable: free = true; break;
            case TreeKind::AttributeRef:
            case TreeKind::Step: break;
            case TreeKind::Path: free = QueryTree::absolute(node); break;
            case TreeKind::Filter:
            case TreeKind::PathFrom: free = context_free[tree.child(node, 0)]; break;
            case TreeKind::FunctionCall:
                free = function_info(QueryTree::function(node)).reads == kNoContext && children_free(0);
                break;
            case TreeKind::PathText:
            case TreeKind::Union:
            case TreeKind::BinaryOperation:
            case TreeKind::Negation: free = children_free(0); break;
        }
        context_free[id] = free;
        const bool literal = node.kind == TreeKind::NumberLiteral || node.kind == TreeKind::StringLiteral;
        node.invariant = free && !literal && node.folded == Folded::No;
    }
}

}  // namespace

void analyse(QueryTree& tree) {
    if (tree.standard) {
        analyse_standard(tree);
    } else {
        analyse_tolerant(tree);
    }
    mark_invariant(tree);
}

}  // namespace larkspin::xpath
