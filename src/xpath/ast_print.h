// Compact text forms of compiled queries, for tests, debugging and fuzzing:
//   Add(Num(1), Multiply(Num(2), Num(3)))   Call(count, PathText(item))
//   Str(x)   AttributeRef(id)   Negation(Num(3))
//   /{DescendantOrSelf, Node}/{Child, Name, a}[Equal(AttributeRef(x), Str(1))]
#pragma once

#include <string>

#include "xpath/ast.h"

namespace larkspin::xpath {

// The enumerator names; "?" followed by the code for a code outside the enumeration.
std::string axis_name(Axis axis);
std::string node_test_name(NodeTest test);
std::string binary_op_name(BinaryOp op);

// A null pointer prints as "null". Numbers print in their shortest exact form.
std::string format_expr(const ExprPtr& expr);
// {axis, test} or {axis, Name, name}, then each predicate in brackets.
std::string format_step(const Step& step);
// "/" before every step of an absolute path and between steps; an empty
// relative path is "", an empty absolute path "/".
std::string format_path(const LocationPath& path);

}  // namespace larkspin::xpath
