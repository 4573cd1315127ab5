/*
 * Turns a compiled query tree into text by walking it recursively. The walk starts at one node id,
 * and each node appends its own piece to a single shared output string before or around those of
 * its children, so output order follows child order. Steps are written by a helper that calls back
 * into the walk for their predicates. The tree is only read, and enum values with no known name
 * print as a number instead of failing.
 */
#include "xpath/ast_print.h"

#include <charconv>
#include <cstdint>

namespace larkspin::xpath {

namespace {

// The byte is promoted to int by to_string, so code 200 gives "?200" rather than a raw character.
std::string unknown_code(std::uint8_t code) { return "?" + std::to_string(code); }

std::string shortest_number(double x) {
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so the conversion always fits. It writes no terminating zero, hence the string built from a
    // pointer range.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, result.ptr);
}

// Declared ahead because the helpers below and this function call each other.
void append_node(std::string& out, const QueryTree& tree, NodeId id);

// The children of `node`, each preceded by `separator` but the first one
// when `after_first` is false.
void append_children(std::string& out, const QueryTree& tree, const TreeNode& node, const char* separator,
                     bool after_first) {
    // With `after_first` false, children a, b, c give "a, b, c"; with true they give ", a, b, c",
    // which suits a caller that has already written a first item.
    for (std::uint32_t i = 0; i < node.child_count; ++i) {
        if (after_first) out += separator;
        append_node(out, tree, tree.child(node, i));
        after_first = true;
    }
}

void append_step(std::string& out, const QueryTree& tree, const TreeNode& step) {
    out += "{" + axis_name(QueryTree::axis(step)) + ", " + node_test_name(step.test);
    // A processing-instruction test without a target prints no third part, while a Name test
    // writes the separator even when its name is empty.
    if (step.test == NodeTest::Name || (step.test == NodeTest::ProcessingInstruction && !step.text.empty())) {
        out += ", " + std::string(tree.text(step));
    }
    // A standard reading's namespace, in James Clark's notation.
    if (!step.uri.empty()) out += ", {" + std::string(step.uri) + "}";
    out += "}";
    for (std::uint32_t i = 0; i < step.child_count; ++i) {
        out += "[";
        append_node(out, tree, tree.child(step, i));
        out += "]";
    }
}

void append_node(std::string& out, const QueryTree& tree, NodeId id) {
    const TreeNode& node = tree.node(id);
    switch (node.kind) {
        case TreeKind::NumberLiteral:
            out += "Num(" + shortest_number(node.number) + ")";
            return;
        case TreeKind::StringLiteral:
            out += "Str(" + std::string(tree.text(node)) + ")";
            return;
        case TreeKind::AttributeRef:
            out += "AttributeRef(" + std::string(tree.text(node)) + ")";
            return;
        // Prints the collected text and not the compiled query held as this node's child.
        case TreeKind::PathText:
            out += "PathText(" + std::string(tree.text(node)) + ")";
            return;
        case TreeKind::FunctionCall:
            out += "Call(" + std::string(tree.text(node));
            // The function name counts as the first item, so a call without arguments prints as
            // "Call(name)".
            append_children(out, tree, node, ", ", true);
            out += ")";
            return;
        case TreeKind::BinaryOperation:
            out += binary_op_name(QueryTree::op(node)) + "(";
            append_children(out, tree, node, ", ", false);
            out += ")";
            return;
        case TreeKind::Negation:
            out += "Negation(";
            append_children(out, tree, node, ", ", false);
            out += ")";
            return;
        case TreeKind::Union:
            // No wrapper marks a union: "a|" compiles to a union of one member and prints just
            // like the path "a".
            append_children(out, tree, node, " | ", false);
            return;
        case TreeKind::Path:
            // The leading slash comes from the flag and not from a step, so "//a" prints as "/",
            // the DescendantOrSelf step, "/" and the Child step.
            if (QueryTree::absolute(node)) out += "/";
            append_children(out, tree, node, "/", false);
            return;
        case TreeKind::Step:
            append_step(out, tree, node);
            return;
        case TreeKind::Variable:
            out += "$" + std::string(tree.text(node));
            return;
        case TreeKind::Filter:
            out += "Filter(";
            // Child 0 is what gets filtered and must exist; the children from 1 on are bracketed
            // one by one.
            append_node(out, tree, tree.child(node, 0));
            out += ")";
            for (std::uint32_t i = 1; i < node.child_count; ++i) {
                out += "[";
                append_node(out, tree, tree.child(node, i));
                out += "]";
            }
            return;
        case TreeKind::PathFrom:
            out += "PathFrom(";
            // Child 0 is the starting expression and must exist; each later child gets a slash
            // before it.
            append_node(out, tree, tree.child(node, 0));
            out += ")";
            for (std::uint32_t i = 1; i < node.child_count; ++i) {
                out += "/";
                append_node(out, tree, tree.child(node, i));
            }
            return;
    }
    // Reached only by a kind that no case handles, since every case returns; kind 99 would print
    // as "Kind?99(" with its children still shown.
    out += "Kind" + unknown_code(static_cast<std::uint8_t>(node.kind)) + "(";
    append_children(out, tree, node, ", ", false);
    out += ")";
}

}  // namespace

std::string axis_name(Axis axis) {
    const auto code = static_cast<std::size_t>(axis);
    // The bound is tested before the table is indexed, so an out-of-range axis cannot read past
    // its end.
    if (code >= kAxisNames.size()) return unknown_code(static_cast<std::uint8_t>(axis));
    // The name as written (lowercase ASCII words joined by '-'), in
    // CamelCase: "descendant-or-self" prints as DescendantOrSelf.
    std::string camel;
    bool word_start = true;
    for (const char c : kAxisNames[code].name) {
        if (c == '-') {
            word_start = true;
            continue;
        }
        // Shifts a lowercase letter to its capital: 'd' is 100, and 100 - 97 + 65 is 68, 'D'. The
        // cast is needed because the arithmetic yields an int.
        camel += word_start ? static_cast<char>(c - 'a' + 'A') : c;
        word_start = false;
    }
    return camel;
}

std::string node_test_name(NodeTest test) {
    switch (test) {
    case NodeTest::Name: return "Name";
    case NodeTest::Any: return "Any";
    case NodeTest::Text: return "Text";
    case NodeTest::Comment: return "Comment";
    case NodeTest::Node: return "Node";
    case NodeTest::ProcessingInstruction: return "ProcessingInstruction";
    case NodeTest::NamespaceAny: return "NamespaceAny";
    }
    // An enum can hold a value that matches no enumerator, so the switch may fall through to here.
    return unknown_code(static_cast<std::uint8_t>(test));
}

std::string binary_op_name(BinaryOp op) {
    // Operators print by name in prefix form, so "1 + 2" becomes "Add(Num(1), Num(2))" and
    // grouping shows without extra parentheses.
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

std::string format_node(const QueryTree& tree, NodeId id) {
    // One buffer serves the whole recursion, which saves building and joining a string per node.
    std::string out;
    append_node(out, tree, id);
    return out;
}

std::string format_query(const QueryTree& tree) { return format_node(tree, tree.root); }

}  // namespace larkspin::xpath
