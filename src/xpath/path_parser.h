// The location path parser: the text of one location path becomes a
// LocationPath of steps, with every abbreviation expanded.
//
// It reads steps from left to right and stops, without an error, at the
// first byte that does not continue a path it understands; the rest of the
// text is ignored. Each predicate's text is compiled by the expression
// parser (xpath/expr_parser.h), its levels counted below the predicate's own.
//
// The only error is XPathNestingError, for a query nested deeper than
// max_nesting_depth levels (see xpath/nesting.h). Once a query has compiled,
// compiling the path texts inside its predicates never throws.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "xpath/ast.h"
#include "xpath/unread.h"

namespace larkspin::xpath {

// With `unread`, also reports what the path leaves unread (xpath/unread.h).
LocationPath parse_location_path(std::string_view text, const UnreadReport* unread = nullptr);

// A query text ready to run: one location path, or the members of a union
// whose results are merged into document order without duplicates.
struct CompiledQuery {
    bool is_union = false;
    std::vector<LocationPath> paths;
};

// Splits `text` at every "|" outside quotes and brackets; a text without one
// is a single path, compiled whole and unstripped. Union members are stripped
// of white space, and empty ones are dropped.
CompiledQuery compile_query(std::string_view text, const UnreadReport* unread = nullptr);

// An upper bound on the levels that compiling `text` and evaluating it open,
// the path texts inside its predicates included, counted without compiling
// it: the most, over the bracketed parts found the way predicates are
// found, of one for the bracket plus every byte inside it that can open a
// level ('[', '(', '-', '+', '*', '=', '<', '>', quoted or not) and every
// word "or", "and", "div" and "mod". Each level below a predicate takes a
// byte of its own inside that predicate, at any depth of path text inside
// path text, so the bound never undercounts, whatever the quotes and
// brackets in the text. The expression parser charges it for every path it
// keeps as text (see xpath/nesting.h).
std::size_t path_text_nesting_bound(std::string_view text);

}  // namespace larkspin::xpath
