// The nesting limit of XPath queries.
//
// Compiling, evaluating and releasing a query each recurse once per level of
// nesting, so a query such as "((((...1...))))" with a hundred thousand
// parentheses would exhaust the stack and kill the process. The compilers
// therefore refuse a query nested deeper than max_nesting_depth levels with
// XPathNestingError; below the limit nothing changes, and a malformed query
// still compiles to whatever prefix the tolerant rules read.
//
// A level is a predicate, a parenthesised expression, a function call, a
// prefix minus, or a binary operator: operators chain left-associatively, so
// "1 + 2 + 3" is two levels deep, exactly as deep as the tree it builds. The
// depth of a query is the largest number of levels on one path from the
// outermost to an innermost construct, counted on the compiled trees while
// they are built (a depth counter, not a scan of the text), so bytes the
// tolerant rules ignore never count and unclosed brackets or quotes cannot
// hide a level.
//
// A location path inside a predicate is kept as text (PathText) and compiled
// only when it is evaluated, while the levels around it are still on the
// stack. Its levels are charged to the enclosing query when the text is
// collected, as an upper bound (path_text_nesting_bound in
// xpath/path_parser.h): for its most crowded predicate, one level for the
// bracket and one for every byte or word inside that can open a level.
// Every level below a predicate, at any depth of text inside text, takes a
// byte of its own inside that predicate, so the bound is never below what
// the text compiles to, whatever quotes and brackets it holds. Hence, once
// parse_location_path has accepted a query, compiling the path texts inside
// it (and inside those) at evaluation time never throws, and the whole
// recursion of compiling, evaluating and releasing stays within
// max_nesting_depth levels. The bound overestimates only a path inside a
// predicate whose own predicate holds more than about a thousand operators,
// brackets and parentheses, which real queries do not.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace larkspin::xpath {

// Far above real queries, which nest a handful of levels; far below the
// stack a thread has (each level costs well under a kilobyte of stack for
// compiling and a few hundred bytes for evaluating).
inline constexpr std::size_t max_nesting_depth = 1000;

// Derived from std::length_error, so the binding reports it as ValueError.
class XPathNestingError : public std::length_error {
public:
    XPathNestingError()
        : std::length_error("XPath query nested too deeply (more than " +
                            std::to_string(max_nesting_depth) + " levels)") {}
};

}  // namespace larkspin::xpath
