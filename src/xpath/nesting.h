// The nesting limit of XPath queries.
//
// Compiling and evaluating a query each recurse once per level of nesting, so a query such as "((((...1...))))" with a hundred thousand
// parentheses would exhaust the stack and kill the process. The compiler
// therefore refuses a query nested deeper than max_nesting_depth levels with
// XPathNestingError; below the limit nothing changes, and a malformed query
// still compiles to whatever prefix the tolerant rules read.
//
// A level is a predicate, a parenthesised expression, a function call, a
// prefix minus, or a binary operator: operators chain left-associatively, so
// "1 + 2 + 3" is two levels deep, exactly as deep as the tree it builds. The
// depth of a query is the largest number of levels on one path from the
// outermost to an innermost construct, counted by the compiler as it builds
// the tree (a depth counter, not a scan of the text), so bytes the
// tolerant rules ignore never count and unclosed brackets or quotes cannot
// hide a level.
//
// A location path inside a predicate is compiled where it stands, below the
// levels around it: its own predicates count from there, so the depth of a
// query is that of the one tree it compiles to. Evaluating recurses the
// same way, so a query that compiled evaluates within the limit.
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

// One level opened around what a compiler reads next (a predicate,
// parentheses, a call's arguments, the operand of a prefix minus), counted
// in `depth`, the levels open around it, for as long as the guard lives, and
// refused with XPathNestingError before the compiler recurses past the limit.
// Both compilers (xpath/compile.h, xpath/standard_compile.h) count with it.
class NestingLevel {
public:
    explicit NestingLevel(std::size_t& depth) : depth_(depth) {
        if (depth >= max_nesting_depth) throw XPathNestingError();
        ++depth;
    }
    ~NestingLevel() { --depth_; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

private:
    std::size_t& depth_;
};

}  // namespace larkspin::xpath
