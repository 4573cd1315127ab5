// The standard reading's compiler: the text of an XPath 1.0 expression, as
// the W3C Recommendation of 16 November 1999 defines it, in; one QueryTree
// (xpath/ast.h) marked `standard` out, for evaluate_standard (xpath/evaluate.h).
//
// The query is split into tokens by the lexical rules of section 3.7 ("*"
// and the operator names by the token before them, a name followed by "(" or
// "::" a function, node type or axis, white space allowed between any two
// tokens), then read whole by a precedence-climbing parser over the grammar
// of sections 2 and 3: every axis, every node test, predicates
// on steps and on filter expressions, unions, variables, and top-level
// expressions of any type. Names in the query are resolved against the
// namespaces the caller binds; the functions against the library of section
// 4, by name and number of arguments.
//
// Anything that is not an XPath 1.0 expression is refused with XPathError,
// whose offset is the byte of the query where the problem was found: syntax
// errors, unknown functions, wrong numbers of arguments, undeclared prefixes,
// and the type errors that are known before evaluation (a
// step, a predicate or "|" applied to a number, string or boolean). The
// nesting limit is the tolerant reading's (xpath/nesting.h). The finished tree
// goes through the analysis pass (xpath/analyse.h), which joins "//" with the
// step after it where it may and marks the shapes its evaluator visits in
// place.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xpath/ast.h"

namespace larkspin::xpath {

class XPathError : public std::invalid_argument {
public:
    XPathError(const std::string& message, std::size_t offset) : std::invalid_argument(message), offset_(offset) {}
    // A byte offset into the query.
    std::size_t offset() const noexcept { return offset_; }

private:
    std::size_t offset_;
};

// The namespaces a query's prefixes stand for. "xml" is always bound to the
// XML namespace. A default element namespace, which XPath 1.0 does not have
// (XPath 2.0 does), makes unprefixed element name tests match names in it
// (not the names of attributes or namespace nodes).
struct NamespaceBindings {
    std::vector<std::pair<std::string, std::string>> prefixes;  // prefix, URI
    std::optional<std::string> default_element_namespace;
};

// The tree views `text` (names, literals), which must outlive it; the URIs
// are copied into the tree.
QueryTree compile_standard(std::string_view text, const NamespaceBindings& namespaces = {});

}  // namespace larkspin::xpath
