// The standard reading's evaluator: a QueryTree compiled by
// compile_standard (xpath/standard_compile.h) over the node store, by the
// rules of XPath 1.0. Every axis but namespace, in its own direction for the
// positions of its predicates; node-sets in document order without repeats;
// the data model of section 5, where "xmlns" attributes are namespace
// declarations rather than attributes, and names are matched by namespace
// and local name through the document's namespace table (core/namespaces.h);
// the function library of section 4 with its exact rules.
//
// It shares the call's Evaluation with the tolerant reading's evaluator
// (xpath/evaluate.h): the limits on node lists, the InterruptCheck, and the
// parent table. Type errors that only evaluation can find (a variable that
// gives no node-set where one is needed) and unbound variables throw
// XPathError with the offset of the expression.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/document.h"
#include "xpath/ast.h"
#include "xpath/evaluate.h"
#include "xpath/value.h"

namespace larkspin::xpath {

// A value bound to $name; a node-set is in document order without repeats.
struct Variable {
    std::string name;
    XPathValue value;
};
using Variables = std::vector<Variable>;

// The value of the standard `tree` for the context node `context` (any node:
// the document node, an element, an attribute, a text node...), at position
// 1 of 1. Node-sets come back in document order without repeats.
XPathValue evaluate_standard(Evaluation& evaluation, const QueryTree& tree, NodeIndex context,
                             const Variables& variables = {});

}  // namespace larkspin::xpath
