// The evaluator's expressions, for both readings (xpath/evaluator.h):
// literals, variables, operators and comparisons, the paths inside
// expressions, and the shortcuts that answer a predicate or a comparison
// without building its operands' values.
//
// Where the readings' rules differ: the tolerant reading evaluates both
// operands of "and" and "or" (an operand that fails does so whatever the
// other decides), divides by zero to +Infinity, and converts by value.h's
// rules; the standard reading evaluates the right operand only when the left
// does not decide (section 3.4), follows IEEE 754 arithmetic, and converts
// by standard_value.h's rules. The shortcuts are the analysis pass's
// (xpath/analyse.h) marks: Truth, kStringOperand and kChildNamePath for the
// tolerant reading, kSimplePath and InPlace for the standard one.
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/namespaces.h"
#include "core/ranges.h"
#include "xpath/evaluator/evaluator.h"
#include "xpath/standard_compile.h"
#include "xpath/standard_value.h"
#include "xpath/work.h"

namespace larkspin::xpath {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

template <bool kStandard>
double Evaluator<kStandard>::to_number(const XPathValue& value) const {
    if constexpr (kStandard) {
        return standard_to_number(document_, value);
    } else {
        return value_to_number(document_, value);
    }
}

template <bool kStandard>
bool Evaluator<kStandard>::to_boolean(const XPathValue& value) const {
    if constexpr (kStandard) {
        return standard_to_boolean(value);
    } else {
        return value_to_boolean(value);
    }
}

// --- invariant expressions ----------------------------------------------------------

template <bool kStandard>
KnownValue& Evaluator<kStandard>::known(NodeId id) {
    if (known_.empty()) known_.resize(tree_.nodes.size());
    std::unique_ptr<KnownValue>& slot = known_[id];
    if (slot == nullptr) {
        // Worked out as if for the first candidate: an invariant expression
        // reads no context, and a failure is the one the first use raised.
        auto made = std::make_unique<KnownValue>();
        made->value = evaluate(id, kNullNode, 1, 1);
        slot = std::move(made);
    }
    return *slot;
}

template <bool kStandard>
bool Evaluator<kStandard>::compare_with_known(BinaryOp op, KnownValue& known_value, const XPathValue& other,
                                              bool known_left) {
    if (known_value.strings == nullptr) {
        const NodeSet& nodes = known_value.value.nodes();
        spend_work(evaluation_, nodes.size());
        known_value.strings = std::make_unique<ReadNodeStrings>(kStandard ? standard_read_strings(document_, nodes)
                                                                          : read_node_strings(document_, nodes));
    }
    if constexpr (kStandard) {
        return standard_compare_read(op, other, *known_value.strings, known_left, document_, pair_meter(evaluation_));
    } else {
        return xpath_compare_read(op, other, *known_value.strings, known_left, document_, pair_meter(evaluation_));
    }
}

// --- values ------------------------------------------------------------------------

template <bool kStandard>
XPathValue Evaluator<kStandard>::value(NodeId id, NodeIndex node, std::uint64_t position, std::uint64_t size) {
    if (tree_.node(id).invariant) return known(id).value;
    return evaluate(id, node, position, size);
}

template <bool kStandard>
XPathValue Evaluator<kStandard>::evaluate(NodeId id, NodeIndex node, std::uint64_t position, std::uint64_t size) {
    const TreeNode& expr = tree_.node(id);
    if constexpr (!kStandard) {
        switch (expr.folded) {
            case Folded::Number: return XPathValue::number(expr.number);
            case Folded::Boolean: return XPathValue::boolean(expr.number != 0.0);
            case Folded::No: break;
        }
    }
    switch (expr.kind) {
        case TreeKind::NumberLiteral: return XPathValue::number(expr.number);
        case TreeKind::StringLiteral: return XPathValue::string(std::string(tree_.text(expr)));
        case TreeKind::Variable: return variable(expr);
        case TreeKind::FunctionCall: return call(expr, node, position, size);
        case TreeKind::BinaryOperation: return binary(expr, node, position, size);
        case TreeKind::Negation:
            return XPathValue::number(-to_number(value(tree_.child(expr, 0), node, position, size)));
        case TreeKind::AttributeRef: return attribute_reference(expr, node);
        case TreeKind::PathText: return XPathValue::node_set(run_query(&node, 1, tree_.child(expr, 0)));
        case TreeKind::Union: {
            NodeSet all;
            for (std::uint32_t i = 0; i < expr.child_count; ++i) {
                const NodeSet member = node_set(tree_.child(expr, i), node, position, size, "'|'");
                all.insert(all.end(), member.begin(), member.end());
                charge(evaluation_, member.size(), all.size());
            }
            sort_unique(evaluation_, all);
            return XPathValue::node_set(std::move(all));
        }
        case TreeKind::Path: {
            NodeSet current{QueryTree::absolute(expr) ? kDocumentNode : node};
            run_steps_in_order(expr, 0, current);
            return XPathValue::node_set(std::move(current));
        }
        case TreeKind::Filter: {
            NodeSet nodes = node_set(tree_.child(expr, 0), node, position, size, "a predicate");
            filter(nodes, expr, 1);
            return XPathValue::node_set(std::move(nodes));
        }
        case TreeKind::PathFrom: {
            NodeSet nodes = node_set(tree_.child(expr, 0), node, position, size, "a path step");
            run_steps_in_order(expr, 1, nodes);
            return XPathValue::node_set(std::move(nodes));
        }
        case TreeKind::Step: break;
    }
    return XPathValue::string({});  // a kind that is no expression
}

// The value bound to the variable. Only the standard reading's compiler makes
// Variable nodes, and evaluate_standard, which alone makes an
// Evaluator<true>, refuses a tree that reads an unbound variable before
// evaluating it (check_variables): the binding is always there.
template <bool kStandard>
XPathValue Evaluator<kStandard>::variable(const TreeNode& reference) const {
    return *bound_value(*variables_, reference.text);
}

template <bool kStandard>
NodeSet Evaluator<kStandard>::node_set(NodeId id, NodeIndex node, std::uint64_t position, std::uint64_t size,
                                       const char* what) {
    XPathValue v = value(id, node, position, size);
    if (!v.is_node_set()) {
        if constexpr (!kStandard) return {};  // the tolerant reading reads any other value as no nodes
        static const char* const kNames[] = {"a node-set", "a string", "a number", "a boolean"};
        throw XPathError(std::string(what) + " needs a node-set, but this gives " + kNames[static_cast<int>(v.kind())],
                         tree_.node(id).offset);
    }
    return std::move(v.nodes());
}

template <bool kStandard>
XPathValue Evaluator<kStandard>::binary(const TreeNode& expr, NodeIndex node, std::uint64_t position,
                                        std::uint64_t size) {
    const BinaryOp op = QueryTree::op(expr);
    if constexpr (kStandard) {
        if (op == BinaryOp::And || op == BinaryOp::Or) {
            // Section 3.4: the right operand is evaluated only when the left does not decide.
            const bool left = to_boolean(value(tree_.child(expr, 0), node, position, size));
            if (left == (op == BinaryOp::Or)) return XPathValue::boolean(left);
            return XPathValue::boolean(to_boolean(value(tree_.child(expr, 1), node, position, size)));
        }
        if (expr.in_place != InPlace::None) {
            return XPathValue::boolean(compare_in_place(read_in_place(expr), node, position, size));
        }
    } else {
        if (expr.truth == Truth::ComparedInPlace) return XPathValue::boolean(compared_in_place(expr, node));
        if (expr.truth == Truth::CountCompared) return XPathValue::boolean(count_compared(expr, node));
    }
    if (is_comparison(op)) {
        // One side the same for every candidate (both would make the whole
        // comparison so): a node-set there has its strings read once. The
        // left operand is still evaluated first.
        const NodeId left_id = tree_.child(expr, 0), right_id = tree_.child(expr, 1);
        const bool left_known = tree_.node(left_id).invariant, right_known = tree_.node(right_id).invariant;
        if (left_known && !right_known) {
            KnownValue& left = known(left_id);
            if (left.value.is_node_set()) {
                return XPathValue::boolean(compare_with_known(op, left, value(right_id, node, position, size), true));
            }
        } else if (right_known && !left_known) {
            const XPathValue left = value(left_id, node, position, size);
            KnownValue& right = known(right_id);
            if (right.value.is_node_set()) return XPathValue::boolean(compare_with_known(op, right, left, false));
            if constexpr (kStandard) {
                return XPathValue::boolean(standard_compare(op, left, right.value, document_, pair_meter(evaluation_)));
            } else {
                return XPathValue::boolean(xpath_compare(op, left, right.value, document_, pair_meter(evaluation_)));
            }
        }
    }
    // In the tolerant reading both operands are always evaluated, also for
    // "and" and "or": an operand that fails does so whatever the other one decides.
    const XPathValue left = value(tree_.child(expr, 0), node, position, size);
    const XPathValue right = value(tree_.child(expr, 1), node, position, size);
    switch (op) {
        case BinaryOp::Add: return XPathValue::number(to_number(left) + to_number(right));
        case BinaryOp::Subtract: return XPathValue::number(to_number(left) - to_number(right));
        case BinaryOp::Multiply: return XPathValue::number(to_number(left) * to_number(right));
        case BinaryOp::Divide: {
            const double divisor = to_number(right);
            if (!kStandard && divisor == 0.0) return XPathValue::number(kInfinity);
            return XPathValue::number(to_number(left) / divisor);
        }
        case BinaryOp::Modulo: return XPathValue::number(std::fmod(to_number(left), to_number(right)));  // the sign of the dividend
        case BinaryOp::Equal:
        case BinaryOp::NotEqual:
        case BinaryOp::Less:
        case BinaryOp::LessOrEqual:
        case BinaryOp::Greater:
        case BinaryOp::GreaterOrEqual:
            if constexpr (kStandard) {
                return XPathValue::boolean(standard_compare(op, left, right, document_, pair_meter(evaluation_)));
            } else {
                return XPathValue::boolean(xpath_compare(op, left, right, document_, pair_meter(evaluation_)));
            }
        case BinaryOp::And: return XPathValue::boolean(to_boolean(left) && to_boolean(right));
        case BinaryOp::Or: return XPathValue::boolean(to_boolean(left) || to_boolean(right));
    }
    return XPathValue::string({});  // an operator code outside the enumeration
}

// --- the tolerant reading's shortcuts ---------------------------------------------

template <bool kStandard>
std::string_view Evaluator<kStandard>::view_string_operand(const TreeNode& operand, NodeIndex node) const {
    if (operand.kind == TreeKind::StringLiteral) return tree_.text(operand);
    return attribute_value(document_, node, tree_.text(operand));
}

// value_to_boolean of the value of `id`, found the way its Truth says.
template <bool kStandard>
bool Evaluator<kStandard>::truth(NodeId id, NodeIndex node, std::uint64_t position, std::uint64_t size) {
    const TreeNode& expr = tree_.node(id);
    if (expr.invariant) return to_boolean(known(id).value);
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
    return to_boolean(value(id, node, position, size));
}

// A comparison marked Truth::ComparedInPlace. "@id='i4242'" compares two
// strings: viewed in place, without the two XPathValue strings and their
// copies, it costs about a third of the instructions it did (the predicate
// of "//*[@kind='c']" over 30 000 item records, 180 000 candidates: 86
// million instructions became 31 million).
template <bool kStandard>
bool Evaluator<kStandard>::compared_in_place(const TreeNode& expr, NodeIndex node) const {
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
    if (op == BinaryOp::Equal) return same_bytes(left, right);
    if (op == BinaryOp::NotEqual) return !same_bytes(left, right);
    return compare_texts(op, left, right);
}

template <bool kStandard>
std::optional<AttributeTextTest> Evaluator<kStandard>::attribute_text_test(const TreeNode& step) const {
    if (step.child_count != 1) return std::nullopt;
    const TreeNode& expr = tree_.child_node(step, 0);
    if (expr.invariant || expr.truth != Truth::ComparedInPlace) return std::nullopt;
    const BinaryOp op = QueryTree::op(expr);
    if (op != BinaryOp::Equal && op != BinaryOp::NotEqual) return std::nullopt;
    const TreeNode& left = tree_.child_node(expr, 0);
    const TreeNode& right = tree_.child_node(expr, 1);
    if (left.folded == Folded::Number || right.folded == Folded::Number) return std::nullopt;
    const bool literal_left = left.kind == TreeKind::StringLiteral;
    if (literal_left == (right.kind == TreeKind::StringLiteral)) return std::nullopt;
    const TreeNode& literal = literal_left ? left : right;
    if (literal.text_is_number) return std::nullopt;
    return AttributeTextTest{tree_.text(literal_left ? right : left), tree_.text(literal), op == BinaryOp::Equal};
}

// A comparison marked Truth::CountCompared: count() gives a number, so the
// two numbers are compared as numbers.
template <bool kStandard>
bool Evaluator<kStandard>::count_compared(const TreeNode& expr, NodeIndex node) {
    const TreeNode& left_node = tree_.child_node(expr, 0);
    const TreeNode& right_node = tree_.child_node(expr, 1);
    if (right_node.folded == Folded::Number) {
        const double counted = static_cast<double>(count_in_place(tree_.child_node(left_node, 0), node));
        return compare_numbers(QueryTree::op(expr), counted, right_node.number);
    }
    const double counted = static_cast<double>(count_in_place(tree_.child_node(right_node, 0), node));
    return compare_numbers(QueryTree::op(expr), left_node.number, counted);
}

template <bool kStandard>
XPathValue Evaluator<kStandard>::attribute_reference(const TreeNode& expr, NodeIndex node) const {
    // "@*" (not marked as a string) gives whether the node has an attribute.
    if ((expr.marks & kStringOperand) == 0) return XPathValue::boolean(document_.node(node).first_attr != 0);
    return XPathValue::string(std::string(attribute_value(document_, node, tree_.text(expr))));
}

// The nodes that the path of `path_text`, marked Truth::PathCounted,
// selects from `origin`. In "//item[count(tags/tag) = 2]" over 30 000 item
// records, listing them took two node lists for every item.
template <bool kStandard>
std::size_t Evaluator<kStandard>::count_in_place(const TreeNode& path_text, NodeIndex origin) {
    std::array<std::size_t, kMaxCountedSteps> listed{};
    return count_steps(tree_.child_node(path_text, 0), 0, origin, listed.data());
}

// The nodes that the steps of `path` from `step` on select from `origin`,
// charged to the limits as the steps would charge them: `listed` holds the
// length each step's list would have so far. A name test, the common one, is
// taken without choosing among the tests: chosen for every call, the choice
// cost "//item[count(tags/tag) = 2]" over 30 000 item records 0.9 million
// instructions (4%).
template <bool kStandard>
std::size_t Evaluator<kStandard>::count_steps(const TreeNode& path, std::uint32_t step, NodeIndex origin,
                                              std::size_t* listed) {
    const TreeNode& step_node = tree_.child_node(path, step);
    const auto count_children = [&](const auto& matches) {
        const bool last = step + 1 == path.child_count;
        std::size_t selected = 0, total = 0;
        for (const NodeIndex child : children(document_, origin)) {
            if (!matches(child, document_.node(child))) continue;
            ++selected;
            total += last ? 1 : count_steps(path, step + 1, child, listed);
        }
        listed[step] += selected;
        charge(evaluation_, selected, listed[step]);
        return total;
    };
    if (step_node.test == NodeTest::Name) return count_children(NameTest<ElementNode>{step_node.text});
    return with_test(step_node, count_children);
}

// --- the standard reading's shortcuts ----------------------------------------------

template <bool kStandard>
InPlaceComparison Evaluator<kStandard>::read_in_place(const TreeNode& comparison) {
    const bool constant_first = (comparison.marks & kConstantFirst) != 0;
    const TreeNode& constant = tree_.child_node(comparison, constant_first ? 0 : 1);
    InPlaceComparison read;
    read.count = comparison.in_place == InPlace::CountWithNumber;
    read.numeric = comparison.in_place != InPlace::PathWithText;
    read.op = constant_first ? swapped(QueryTree::op(comparison)) : QueryTree::op(comparison);
    read.operand = tree_.child(comparison, constant_first ? 1 : 0);
    read.number = constant.number;  // a string literal's as the analysis pass read it
    read.text = constant.text;
    if (const TreeNode& path = tree_.node(read.operand); !read.count && path.child_count == 1) {
        const TreeNode& step = tree_.child_node(path, 0);
        read.attribute_step = QueryTree::axis(step) == Axis::Attribute && step.test == NodeTest::Name &&
                              step.uri.empty() && namespace_lookup() == nullptr;
        read.attribute = step.text;
    }
    return read;
}

template <bool kStandard>
bool Evaluator<kStandard>::compare_in_place(const InPlaceComparison& comparison, NodeIndex node,
                                            std::uint64_t position, std::uint64_t size) {
    if (comparison.count) {
        const auto counted = static_cast<double>(count(tree_.node(comparison.operand), node, position, size));
        return compare_numbers(comparison.op, counted, comparison.number);
    }
    if (comparison.attribute_step) return compare_attribute_in_place(document_, comparison, node);
    if (is_namespace_node(node)) return false;  // a simple path selects nothing from it
    std::string scratch;
    bool result = false;
    visit_simple_records(tree_.node(comparison.operand), 0, node, [&](NodeIndex found) {
        result = comparison.holds_for(standard_record_string(document_, found, scratch));
        return !result;
    });
    return result;
}

template class Evaluator<false>;
template class Evaluator<true>;

}  // namespace larkspin::xpath
