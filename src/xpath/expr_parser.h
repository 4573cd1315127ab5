// The expression parser: the text between the brackets of one predicate
// becomes a tree of XPathPredExpr nodes.
//
// A recursive-descent parser over bytes, one precedence level per function,
// lowest first: or, and, comparison (at most one operator), additive,
// multiplicative, unary minus, primary. It never reports a syntax error:
// each level reads as much as it recognises and returns, and the caller
// ignores the bytes left over. Location paths inside the expression are not
// compiled here; their text is collected into a PathText node.
//
// The only error is XPathNestingError, for an expression nested deeper than
// max_nesting_depth levels (see xpath/nesting.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "xpath/ast.h"
#include "xpath/unread.h"

namespace larkspin::xpath {

// The state every level advances.
struct ExprCursor {
    std::string_view input;
    std::size_t pos = 0;  // next byte; never beyond input.size()
    // Levels that enclose what is being read: the predicate, parentheses,
    // function calls and prefix minus signs open around the cursor.
    std::size_t depth = 0;
    // Set by every level function to the nesting height of the tree it
    // returns (0 for a literal; a path text counts its upper bound).
    std::size_t height = 0;
    // Set when the cursor stands on a byte that starts no primary: the
    // levels above return at once without reading that byte as an operator,
    // and only an enclosing parenthesis or argument list may still take a
    // ')' or ',' standing there.
    bool stalled = false;
    // Set when a primary was expected and none stood there (at the end of
    // the text, or where the cursor stalled): the tree holds a stand-in.
    bool operand_missing = false;
    // When not null, calls of unknown functions and what the path texts
    // leave unread are reported here (xpath/unread.h).
    const UnreadReport* unread = nullptr;
};

// Compiles one predicate text; never null, also for an empty text.
ExprPtr parse_expression(std::string_view text);

ExprPtr parse_or(ExprCursor& cursor);
ExprPtr parse_and(ExprCursor& cursor);
ExprPtr parse_comparison(ExprCursor& cursor);
ExprPtr parse_additive(ExprCursor& cursor);
ExprPtr parse_multiplicative(ExprCursor& cursor);
ExprPtr parse_unary(ExprCursor& cursor);
ExprPtr parse_primary(ExprCursor& cursor);

// The longest run of ASCII letters, digits, '-', ':' and '_' at the cursor
// ('.' is not a name byte in expressions); possibly empty.
std::string scan_name(ExprCursor& cursor);

// Digits, optionally followed by '.' and more digits; no sign, no exponent.
// A literal that reads as no number or out of range is 0.
double parse_number(ExprCursor& cursor);

}  // namespace larkspin::xpath
