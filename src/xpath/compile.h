// The XPath compiler: the text of a query in, one QueryTree out
// (xpath/ast.h), in one pass, the paths inside predicates included.
//
// A query is a union of location paths split at every top-level "|"; a
// location path is read step by step and stops, without an error, at the
// first byte that does not continue a path it understands; the text between
// a step's brackets is an expression, read by recursive descent with one
// precedence level per function (or, and, comparison with at most one
// operator, additive, multiplicative, unary minus, primary), each level
// reading as much as it recognises. Nothing is ever rejected as malformed:
// the bytes left over are ignored.
//
// A location path inside an expression is first collected into text by the
// tolerant rules of expressions (white space dropped in an absolute path,
// brackets copied by counting alone), and that text is compiled on the spot
// as a query of its own: the PathText node keeps the text and the compiled
// path as its child.
//
// The only error is XPathNestingError, for a query nested deeper than
// max_nesting_depth levels (xpath/nesting.h).
//
// Every tree handed out has been through the analysis pass (xpath/analyse.h),
// which folds its constants and marks the shapes the evaluator reads.
#pragma once

#include <string_view>

#include "xpath/ast.h"
#include "xpath/unread.h"

namespace larkspin::xpath {

// A query as Document.xpath reads it: split at every "|" outside quotes and
// brackets; a text without one is a single path compiled whole and unstripped
// (the root is a Path), and otherwise the root is a Union of the members,
// each stripped of white space, empty ones dropped. With `unread`, also
// reports what the query leaves unread (xpath/unread.h).
//
// The tree views `text` (names, literals, paths), which must outlive it.
QueryTree compile_query(std::string_view text, const UnreadReport* unread = nullptr);

// One location path, not split at "|" (it ends the path): the root is a Path.
// The tree views `text` as compile_query's does.
QueryTree parse_location_path(std::string_view text, const UnreadReport* unread = nullptr);

// The text between the brackets of one predicate: the root is an expression,
// a NumberLiteral 0 for an empty text. The tree views `text` as
// compile_query's does.
QueryTree parse_expression(std::string_view text);

}  // namespace larkspin::xpath
