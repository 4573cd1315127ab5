// The query operations offered to Python: a document answers a query from its
// root element (a union of paths allowed), an element from itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/document.h"
#include "xpath/evaluate.h"

namespace larkspin::xpath {

// Each call stops with QueryTooLarge (a std::bad_alloc) once it passes
// `limits`; the defaults bound only the length of a node list.

// The nodes that `query` selects with the root element as context: relative
// paths start at the root element, absolute ones at the document node, and a
// top-level "|" forms a union in document order. Nothing is filtered out:
// text and attribute nodes and the document node are results too.
std::vector<NodeIndex> document_xpath(const XmlDocument& document, std::string_view query,
                                      const EvaluationLimits& limits = {});

// The string of the first node that document_xpath selects; "" when none.
std::string document_xpath_string(const XmlDocument& document, std::string_view query,
                                  const EvaluationLimits& limits = {});

// The nodes that the location path `query` selects from `element`. The query
// is not split at "|" (the path ends there) and a leading "/" is ignored: the
// search never leaves the element.
std::vector<NodeIndex> element_xpath(const XmlDocument& document, NodeIndex element, std::string_view query,
                                     const EvaluationLimits& limits = {});

}  // namespace larkspin::xpath
