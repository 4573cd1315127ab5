#include "xpath/ast_print.h"

#include <charconv>
#include <cstdint>

namespace larkspin::xpath {

namespace {

std::string unknown_code(std::uint8_t code) { return "?" + std::to_string(code); }

std::string shortest_number(double x) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, result.ptr);
}

void append_expr(std::string& out, const ExprPtr& expr);

void append_operands(std::string& out, const XPathPredExpr& expr, bool after_first) {
    for (const ExprPtr& operand : expr.operands) {
        if (after_first) out += ", ";
        append_expr(out, operand);
        after_first = true;
    }
}

void append_expr(std::string& out, const ExprPtr& expr) {
    if (!expr) {
        out += "null";
        return;
    }
    switch (expr->kind) {
    case ExprKind::NumberLiteral:
        out += "Num(" + shortest_number(expr->number) + ")";
        return;
    case ExprKind::StringLiteral:
        out += "Str(" + expr->literal_text + ")";
        return;
    case ExprKind::AttributeRef:
        out += "AttributeRef(" + expr->literal_text + ")";
        return;
    case ExprKind::PathText:
        out += "PathText(" + expr->path_text + ")";
        return;
    case ExprKind::FunctionCall:
        out += "Call(" + expr->function_name;
        append_operands(out, *expr, true);
        out += ")";
        return;
    case ExprKind::BinaryOperation:
        out += binary_op_name(expr->op) + "(";
        append_operands(out, *expr, false);
        out += ")";
        return;
    case ExprKind::Negation:
        out += "Negation(";
        append_operands(out, *expr, false);
        out += ")";
        return;
    }
    out += "Kind" + unknown_code(static_cast<std::uint8_t>(expr->kind)) + "(";
    append_operands(out, *expr, false);
    out += ")";
}

}  // namespace

std::string axis_name(Axis axis) {
    switch (axis) {
    case Axis::Child: return "Child";
    case Axis::Descendant: return "Descendant";
    case Axis::DescendantOrSelf: return "DescendantOrSelf";
    case Axis::Parent: return "Parent";
    case Axis::Self: return "Self";
    case Axis::Attribute: return "Attribute";
    case Axis::Ancestor: return "Ancestor";
    case Axis::AncestorOrSelf: return "AncestorOrSelf";
    case Axis::FollowingSibling: return "FollowingSibling";
    case Axis::PrecedingSibling: return "PrecedingSibling";
    }
    return unknown_code(static_cast<std::uint8_t>(axis));
}

std::string node_test_name(NodeTest test) {
    switch (test) {
    case NodeTest::Name: return "Name";
    case NodeTest::Any: return "Any";
    case NodeTest::Text: return "Text";
    case NodeTest::Comment: return "Comment";
    case NodeTest::Node: return "Node";
    }
    return unknown_code(static_cast<std::uint8_t>(test));
}

std::string binary_op_name(BinaryOp op) {
    switch (op) {
    case BinaryOp::Add: return "Add";
    case BinaryOp::Subtract: return "Subtract";
    case BinaryOp::Multiply: return "Multiply";
    case BinaryOp::Divide: return "Divide";
    case BinaryOp::Modulo: return "Modulo";
    case BinaryOp::Equal: return "Equal";
    case BinaryOp::NotEqual: return "NotEqual";
    case BinaryOp::Less: return "Less";
    case BinaryOp::LessOrEqual: return "LessOrEqual";
    case BinaryOp::Greater: return "Greater";
    case BinaryOp::GreaterOrEqual: return "GreaterOrEqual";
    case BinaryOp::And: return "And";
    case BinaryOp::Or: return "Or";
    }
    return unknown_code(static_cast<std::uint8_t>(op));
}

std::string format_expr(const ExprPtr& expr) {
    std::string out;
    append_expr(out, expr);
    return out;
}

std::string format_step(const Step& step) {
    std::string out = "{" + axis_name(step.axis) + ", " + node_test_name(step.test);
    if (step.test == NodeTest::Name) out += ", " + step.test_name;
    out += "}";
    for (const Predicate& predicate : step.predicates) {
        out += "[";
        append_expr(out, predicate.expr);
        out += "]";
    }
    return out;
}

std::string format_path(const LocationPath& path) {
    std::string out = path.absolute ? "/" : "";
    for (std::size_t i = 0; i < path.steps.size(); ++i) {
        if (i > 0) out += "/";
        out += format_step(path.steps[i]);
    }
    return out;
}

}  // namespace larkspin::xpath
