// The compiled form of an XPath query: one tree in one arena.
//
// Every node of a compiled query (the union, its location paths, their steps,
// the expressions of the steps' predicates, and the location paths inside
// those expressions) is a TreeNode in QueryTree::nodes, addressed by its
// index. A node's children are a run of indices in QueryTree::links. Names,
// literals and the texts of inner paths view the text of the query, which
// the tree does not own, or, for an inner path whose collection left white
// space out, the copy in QueryTree::texts. Nodes are made after their
// children, so the root is the last node made.
//
// The shape, by kind:
//   Union           children: its member paths (two or more, or none)
//   Path            children: its steps; `code` is 1 for an absolute path
//   Step            children: its predicates' expressions; `code` is the
//                   Axis, `test` the NodeTest, text the name of a Name test
//   NumberLiteral   `number`
//   StringLiteral   text
//   AttributeRef    text: the name, or "*"
//   FunctionCall    children: the arguments; `code` the Function, resolved
//                   from the name and the number of arguments; text the name
//   BinaryOperation children: left, right; `code` the BinaryOp
//   Negation        children: the operand
//   PathText        children: one Union or Path, the compiled path; text the
//                   text the path was collected into (printed as written)
//
// A query compiled in the standard reading (QueryTree::standard, compiled by
// xpath/standard_compile.h) also holds, and its root may be any expression:
//   Union           children: two or more expressions that give node-sets
//   Path            children: its steps (a relative or absolute LocationPath)
//   Step            as above; a Name test's text is the local name and `uri`
//                   its namespace (empty: none); a ProcessingInstruction
//                   test's text the target asked for (empty: any);
//                   NamespaceAny's `uri` the namespace of "p:*"
//   Variable        text: the name as written ("p:v" or "v")
//   Filter          children: the primary expression, then its predicates
//   PathFrom        children: the expression the path starts from, then the
//                   steps of the path after its "/" or "//"
// and every node's `offset` is where its text begins in the query.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xpath/functions.h"
#include "xpath/readings.h"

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
    // The standard reading's other axes.
    Following = 10,
    Preceding = 11,
    Namespace = 12,  // xpath/namespace_nodes.h
};

// The axes as a query names them, in the order of their codes, and the
// readings that know each name. The printer (xpath/ast_print.h) writes the
// same names in CamelCase.
struct AxisName {
    std::string_view name;
    Axis axis;
    std::uint8_t readings;  // Readings bits
};

inline constexpr std::array<AxisName, 13> kAxisNames = {{
    {"child", Axis::Child, kBothReadings},
    {"descendant", Axis::Descendant, kBothReadings},
    {"descendant-or-self", Axis::DescendantOrSelf, kBothReadings},
    {"parent", Axis::Parent, kBothReadings},
    {"self", Axis::Self, kBothReadings},
    {"attribute", Axis::Attribute, kBothReadings},
    {"ancestor", Axis::Ancestor, kBothReadings},
    {"ancestor-or-self", Axis::AncestorOrSelf, kBothReadings},
    {"following-sibling", Axis::FollowingSibling, kBothReadings},
    {"preceding-sibling", Axis::PrecedingSibling, kBothReadings},
    {"following", Axis::Following, kStandardReading},
    {"preceding", Axis::Preceding, kStandardReading},
    {"namespace", Axis::Namespace, kStandardReading},
}};

// The axis `name` names in `reading`; nothing for a name that is no axis there.
std::optional<Axis> axis_named(std::string_view name, Readings reading);

enum class NodeTest : std::uint8_t {
    Name = 0,     // the step's text holds the name
    Any = 1,      // "*"
    Text = 2,     // "text()"
    Comment = 3,  // "comment()"
    Node = 4,     // "node()"
    // The standard reading's other tests.
    ProcessingInstruction = 5,  // "processing-instruction()", with the target in text when given
    NamespaceAny = 6,           // "p:*": any name in the namespace `uri`
};

enum class TreeKind : std::uint8_t {
    NumberLiteral = 0,
    StringLiteral = 1,
    FunctionCall = 2,
    BinaryOperation = 3,
    Negation = 4,
    AttributeRef = 6,
    PathText = 11,
    Union = 12,
    Path = 13,
    Step = 14,
    Variable = 15,
    Filter = 16,
    PathFrom = 17,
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

// What an expression node is known to give before any document is seen.
enum class Folded : std::uint8_t {
    No = 0,
    Number = 1,   // always the number in `number`
    Boolean = 2,  // always `number` != 0
};

// How the evaluator tells whether an expression is true (a non-empty
// string or node-set, a non-zero number, a true boolean) without building
// its value; marked on every expression of a tolerant tree by the analysis
// pass (xpath/analyse.h), which also folds. Each shortcut reads, counts and
// fails exactly as building the value would.
enum class Truth : std::uint8_t {
    General = 0,       // the value is built and converted
    Constant,          // folded: a constant number or boolean
    AnyAttribute,      // "@*": the node has an attribute
    AttributeValue,    // "@x": the attribute's value, viewed in place, is non-empty
    ComparedInPlace,   // a comparison of strings viewed in place, or of one and a folded number
    CountCompared,     // count(path counted in place) compared with a folded number
    PathCounted,       // a relative path of child steps without predicates, counted in place
    StringTest,        // contains(), starts-with() or ends-with()
    Not,               // not(): the opposite of its argument's truth
    Boolean,           // boolean(): its argument's truth
    And,               // both operands' truths, both always evaluated
    Or,
};

// The most steps a path counted in place (Truth::PathCounted) may have.
inline constexpr std::uint32_t kMaxCountedSteps = 8;

// Facts about a node's shape, set by the analysis pass (xpath/analyse.h) as
// bits of TreeNode::marks (all but kDoubleSlash, which the pass consumes).
enum Mark : std::uint8_t {
    // Both readings'.
    kPositionFree = 1u << 2,   // a step none of whose predicates may give a number or reads the position
    // The tolerant reading's.
    kMayGiveNumber = 1u << 0,  // an expression that may give a number, which a predicate compares with the position
    kReadsPosition = 1u << 1,  // calls position() or last() outside the paths inside it
    kStringOperand = 1u << 3,  // a string literal or a named attribute: a string viewed in place
    kChildNamePath = 1u << 4,  // a PathText whose path is one child step by name without predicates
    // The standard reading's.
    kSimplePath = 1u << 5,     // a relative Path of child steps, an attribute step last, without predicates
    kConstantFirst = 1u << 6,  // a comparison answered in place whose constant is its left operand
    // Set by the standard reading's compiler, read and cleared by the analysis
    // pass: a descendant-or-self::node() step written for "//", which the pass
    // may join with the step after it (one written out in full stays as it is).
    kDoubleSlash = 1u << 7,
};

// How the standard reading's evaluator answers a comparison without building
// its operands' values (the rules for a node-set against a string or number).
enum class InPlace : std::uint8_t {
    None = 0,
    PathWithText,    // a simple path = or != a string literal: the nodes' strings compared as texts
    PathWithNumber,  // a simple path against a number, or ordered against a literal: compared as numbers
    CountWithNumber, // count() of anything against a number literal
};

inline bool is_comparison(BinaryOp op) { return op >= BinaryOp::Equal && op <= BinaryOp::GreaterOrEqual; }

using NodeId = std::uint32_t;

struct TreeNode {
    TreeKind kind = TreeKind::NumberLiteral;
    std::uint8_t code = 0;  // Axis, BinaryOp or Function by kind; Path: 1 when absolute
    NodeTest test = NodeTest::Name;
    Folded folded = Folded::No;
    // A StringLiteral whose text reads as a number (value.h's read_number).
    bool text_is_number = false;
    Truth truth = Truth::General;
    std::uint8_t marks = 0;  // Mark bits
    InPlace in_place = InPlace::None;
    // Set by the analysis pass on an expression whose value is the same for
    // every context (it reads neither the context node nor the position or
    // size: an absolute path, a variable, a function of such with no context
    // argument), that is worth keeping: the evaluator works it out once per
    // call, on first use, and reuses it for every candidate.
    bool invariant = false;
    std::uint32_t first_link = 0;  // children: links[first_link, first_link + child_count)
    std::uint32_t child_count = 0;
    std::string_view text;  // into the tree's texts
    // A NumberLiteral's value, or the value of a folded node; in the standard
    // reading, also a StringLiteral's text read as a number.
    double number = 0.0;
    // The standard reading only: a name test's namespace, and where the node's
    // text begins in the query (for the errors found when evaluating).
    std::string_view uri;
    std::uint32_t offset = 0;
};

// Movable, not copyable: the nodes view texts the tree owns.
class QueryTree {
public:
    QueryTree() = default;
    QueryTree(QueryTree&&) = default;
    QueryTree& operator=(QueryTree&&) = default;
    QueryTree(const QueryTree&) = delete;
    QueryTree& operator=(const QueryTree&) = delete;

    std::vector<TreeNode> nodes;
    std::vector<NodeId> links;
    // Each behind a pointer, so that it never moves while the tree grows or moves.
    std::vector<std::unique_ptr<const std::string>> texts;
    NodeId root = 0;
    // The levels of nesting of the deepest branch, as the compiler counts
    // them (xpath/nesting.h): parentheses count although they make no node.
    std::size_t depth = 0;
    // Compiled in the standard reading (XPath 1.0 as the W3C Recommendation
    // defines it), which evaluate_standard (xpath/evaluate.h) evaluates.
    bool standard = false;

    const TreeNode& node(NodeId id) const { return nodes[id]; }
    const TreeNode& root_node() const { return nodes[root]; }
    NodeId child(const TreeNode& parent, std::size_t i) const { return links[parent.first_link + i]; }
    const TreeNode& child_node(const TreeNode& parent, std::size_t i) const { return nodes[child(parent, i)]; }
    std::string_view text(const TreeNode& node) const { return node.text; }

    static Axis axis(const TreeNode& step) { return static_cast<Axis>(step.code); }
    static BinaryOp op(const TreeNode& binary) { return static_cast<BinaryOp>(binary.code); }
    static Function function(const TreeNode& call) { return static_cast<Function>(call.code); }
    static bool absolute(const TreeNode& path) { return path.code != 0; }

    // A new node of `kind` whose children are `children`, in order.
    NodeId add(TreeKind kind, const NodeId* children = nullptr, std::size_t count = 0);
    // A copy of `text` that lives as long as the tree.
    std::string_view keep(std::string text);
};

}  // namespace larkspin::xpath
