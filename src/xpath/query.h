// The query operations offered to Python: a document answers a query from its
// root element (a union of paths allowed), an element from itself. Each takes
// the query as text, compiled for the call, or compiled once beforehand as a
// PreparedQuery.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.h"
#include "xpath/ast.h"
#include "xpath/evaluate.h"

namespace larkspin::xpath {

// A query compiled once in the two forms the operations read it in: as a
// document reads it (split into union members) and as an element reads it
// (one location path, ending at the first "|"). A query without a top-level
// "|" is the same tree in both.
class PreparedQuery {
public:
    // Throws XPathNestingError, as the operations would, for a query nested
    // too deeply.
    explicit PreparedQuery(std::string text);

    const std::string& text() const { return *text_; }
    const QueryTree& document_form() const { return document_form_; }
    const QueryTree& element_form() const { return element_form_ ? *element_form_ : document_form_; }

private:
    std::unique_ptr<const std::string> text_;  // viewed by the trees: it never moves
    QueryTree document_form_;
    std::optional<QueryTree> element_form_;  // none: the document form
};

// Each call stops with QueryTooLarge (a std::bad_alloc) once it passes
// `limits`; the defaults bound only the length of a node list.

// The nodes that `query` selects with the root element as context: relative
// paths start at the root element, absolute ones at the document node, and a
// top-level "|" forms a union in document order. Nothing is filtered out:
// text and attribute nodes and the document node are results too.
std::vector<NodeIndex> document_xpath(const XmlDocument& document, std::string_view query,
                                      const EvaluationLimits& limits = {});
std::vector<NodeIndex> document_xpath(const XmlDocument& document, const PreparedQuery& query,
                                      const EvaluationLimits& limits = {});

// The string of the first node that document_xpath selects; "" when none.
std::string document_xpath_string(const XmlDocument& document, std::string_view query,
                                  const EvaluationLimits& limits = {});
std::string document_xpath_string(const XmlDocument& document, const PreparedQuery& query,
                                  const EvaluationLimits& limits = {});

// The nodes that the location path `query` selects from `element`. The query
// is not split at "|" (the path ends there) and a leading "/" is ignored: the
// search never leaves the element.
std::vector<NodeIndex> element_xpath(const XmlDocument& document, NodeIndex element, std::string_view query,
                                     const EvaluationLimits& limits = {});
std::vector<NodeIndex> element_xpath(const XmlDocument& document, NodeIndex element, const PreparedQuery& query,
                                     const EvaluationLimits& limits = {});

}  // namespace larkspin::xpath
