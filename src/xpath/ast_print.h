// Compact text forms of compiled queries, for tests, debugging and fuzzing:
//   Add(Num(1), Multiply(Num(2), Num(3)))   Call(count, PathText(item))
//   Str(x)   AttributeRef(id)   Negation(Num(3))
//   /{DescendantOrSelf, Node}/{Child, Name, a}[Equal(AttributeRef(x), Str(1))]
//   {Child, Name, a} | {Child, Name, b}
// A path inside an expression prints as PathText( + the text it was
// collected into + ).
#pragma once

#include <string>

#include "xpath/ast.h"

namespace larkspin::xpath {

// The enumerator names; "?" followed by the code for a code outside the enumeration.
std::string axis_name(Axis axis);
std::string node_test_name(NodeTest test);
std::string binary_op_name(BinaryOp op);

// The node `id` of `tree` and everything below it. Numbers print in their
// shortest exact form. A path: "/" before every step of an absolute path and
// between steps (an empty relative path is "", an empty absolute path "/");
// a step: {axis, test} or {axis, Name, name}, then each predicate in
// brackets; a union: its members joined by " | ".
std::string format_node(const QueryTree& tree, NodeId id);
// The root of `tree`.
std::string format_query(const QueryTree& tree);

}  // namespace larkspin::xpath
