// The analysis pass: one walk over a finished QueryTree (xpath/ast.h), run
// once by each front end (compile.h and standard_compile.h) as the last thing
// it does. Everything the evaluators need to know about a tree's shape before
// any document is seen is decided here and marked on its nodes, so that the
// evaluators only read marks and no call works a shape out again:
//
// - in the tolerant reading: constant folding (`TreeNode::folded`), the
//   `Truth` shortcut of every expression, and the marks that tell a
//   predicate that may give a number or reads position() or last(), a step
//   whose predicates do neither, a string viewed in place, and a path that is
//   one child step by name (`Mark`);
// - in the standard reading: "//" joined with the child step after it into
//   one descendant step where that step's predicates read neither the
//   position nor the size of their context (its compiler writes both steps
//   and marks the first, kDoubleSlash; the steps left out are removed from
//   the tree), the simple paths visited in place, the comparisons answered in
//   place (`TreeNode::in_place`), and the number each string literal reads
//   as. Nothing is folded there: its rules for numbers and comparisons are
//   not the tolerant reading's, and its evaluator reads literals directly.
//
// Nodes are made after their children, so one pass in index order sees every
// node's children marked before the node itself.
#pragma once

#include "xpath/ast.h"

namespace larkspin::xpath {

// Marks `tree` by the rules of the reading it was compiled in (tree.standard).
void analyse(QueryTree& tree);

}  // namespace larkspin::xpath
