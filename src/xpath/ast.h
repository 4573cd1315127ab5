// The compiled form of XPath queries: a LocationPath of Steps, whose
// Predicates hold trees of XPathPredExpr nodes.
//
// A location path inside an expression is not compiled into the tree: a
// PathText node keeps its text, and the evaluator compiles it when it is
// evaluated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace larkspin::xpath {

// The codes are fixed: the evaluator switches on them.
enum class Axis : std::uint8_t {
    Child = 0,
    Descendant = 1,
    DescendantOrSelf = 2,
    Parent = 3,
    Self = 4,
    Attribute = 5,
    Ancestor = 6,
    AncestorOrSelf = 7,
    FollowingSibling = 8,
    PrecedingSibling = 9,
};

enum class NodeTest : std::uint8_t {
    Name = 0,     // test_name holds the name
    Any = 1,      // "*"
    Text = 2,     // "text()"
    Comment = 3,  // "comment()"
    Node = 4,     // "node()"
};

enum class ExprKind : std::uint8_t {
    NumberLiteral = 0,
    StringLiteral = 1,
    FunctionCall = 2,
    BinaryOperation = 3,
    Negation = 4,
    AttributeRef = 6,
    PathText = 11,
};

enum class BinaryOp : std::uint8_t {
    Add = 0,
    Subtract = 1,
    Multiply = 2,
    Divide = 3,
    Modulo = 4,
    Equal = 5,
    NotEqual = 6,
    Less = 7,
    LessOrEqual = 8,
    Greater = 9,
    GreaterOrEqual = 10,
    And = 11,
    Or = 12,
};

struct XPathPredExpr;
using ExprPtr = std::shared_ptr<XPathPredExpr>;

// One record type for every expression kind; fields a kind does not use stay
// empty. An empty node reads as NumberLiteral 0.
struct XPathPredExpr {
    ExprKind kind = ExprKind::NumberLiteral;
    double number = 0.0;
    std::string literal_text;   // StringLiteral; AttributeRef: the name or "*"
    std::string function_name;  // FunctionCall
    std::vector<ExprPtr> operands;
    BinaryOp op = BinaryOp::Add;
    std::string path_text;      // PathText
};

struct Predicate {
    ExprPtr expr;  // never null
};

struct Step {
    Axis axis = Axis::Child;
    NodeTest test = NodeTest::Name;
    std::string test_name;
    std::vector<Predicate> predicates;
};

struct LocationPath {
    bool absolute = false;
    std::vector<Step> steps;
};

// A new node with every field empty (a NumberLiteral of 0), allocated
// together with its reference count.
ExprPtr make_node();
// {BinaryOperation, op, [left, right]}; takes over both operands.
ExprPtr make_binary(BinaryOp op, ExprPtr left, ExprPtr right);
// {PathText, text}; takes over the string.
ExprPtr make_path_text(std::string text);

}  // namespace larkspin::xpath
