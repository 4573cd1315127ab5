// The location path parser: the text of one location path becomes a
// LocationPath of steps, with every abbreviation expanded.
//
// It reads steps from left to right and stops, without an error, at the
// first byte that does not continue a path it understands; the rest of the
// text is ignored. Each predicate's text goes to parse_expression.
//
// The only error is XPathNestingError, for a query nested deeper than
// max_nesting_depth levels (see xpath/nesting.h). Once a query has compiled,
// compiling the path texts inside its predicates never throws.
#pragma once

#include <string_view>

#include "xpath/ast.h"

namespace larkspin::xpath {

LocationPath parse_location_path(std::string_view text);

}  // namespace larkspin::xpath
