// A compiled query and the operations every caller runs it through.
//
// `Query` is compiled once and never changes, so one compiled query is shared
// by whoever holds it, on any thread: larkspin.XPath, the fields of a table
// read on worker threads, the command line (through larkspin.XPath). Each
// holds a std::shared_ptr<const Query>.
//
// The two readings answer the same operations by their own rules. A tolerant
// query (xpath/compile.h) is a node list: from a document it starts at the
// root element, a top-level "|" forming a union in document order; from an
// element it is one location path, ending at the first "|", whose leading "/"
// is ignored, so the search never leaves the element. A standard query
// (xpath/standard_compile.h) is an XPath 1.0 expression of any type,
// evaluated from the document node or the element; the operations that list
// nodes refuse a value of another type with XPathError.
//
// The free functions take the query as text, compiled for the call, in the
// tolerant reading.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.h"
#include "xpath/ast.h"
#include "xpath/evaluate.h"
#include "xpath/standard_compile.h"

namespace larkspin::xpath {

enum class Reading : std::uint8_t { Tolerant, Standard };

class Query {
    struct Passkey {};

public:
    // Throws XPathError (the standard reading refuses the text) or
    // XPathNestingError (either reading: nested too deeply). `namespaces`
    // binds the standard reading's prefixes; the tolerant reading has none.
    static std::shared_ptr<const Query> compile(std::string text, Reading reading, NamespaceBindings namespaces = {});

    Query(Passkey, std::string text, Reading reading, NamespaceBindings namespaces);
    Query(const Query&) = delete;  // the trees view text_: a Query stays where it was made
    Query& operator=(const Query&) = delete;

    const std::string& text() const { return text_; }
    Reading reading() const { return reading_; }
    bool standard() const { return reading_ == Reading::Standard; }
    const NamespaceBindings& namespaces() const { return namespaces_; }

    // Each operation stops with QueryTooLarge (a std::bad_alloc) once it
    // passes `limits`, and with QueryInterrupted when their check asks.
    // `caller` names the operation in the XPathError of a standard query
    // whose value is no node-set.

    // The nodes selected from `document`. Nothing is filtered out: text and
    // attribute nodes and the document node are results too.
    std::vector<NodeIndex> document_nodes(const XmlDocument& document, const EvaluationLimits& limits,
                                          std::string_view caller) const;
    // The nodes selected from `element`.
    std::vector<NodeIndex> element_nodes(const XmlDocument& document, NodeIndex element,
                                         const EvaluationLimits& limits, std::string_view caller) const;
    // Tolerant: the string of the first node document_nodes selects, "" when
    // none. Standard: the string() of the value from the document node.
    std::string document_string(const XmlDocument& document, const EvaluationLimits& limits) const;
    // The value of a standard query from `context` (any node), with
    // `variables` bound; node-sets in document order without repeats. A
    // tolerant query has no value: std::logic_error.
    XPathValue evaluate(const XmlDocument& document, NodeIndex context, const EvaluationLimits& limits,
                        const Variables& variables = {}) const;

private:
    std::string text_;  // viewed by the trees
    Reading reading_;
    NamespaceBindings namespaces_;
    // Tolerant: the query as a document reads it (split into union members);
    // standard: the one tree.
    QueryTree tree_;
    // Tolerant, with a top-level "|": the location path an element reads
    // (the first member); otherwise none, and elements read tree_.
    std::optional<QueryTree> element_path_;
};

// The nodes that the tolerant `query` selects with the root element as
// context (Query::document_nodes).
std::vector<NodeIndex> document_xpath(const XmlDocument& document, std::string_view query,
                                      const EvaluationLimits& limits = {});

// The string of the first node that document_xpath selects; "" when none.
std::string document_xpath_string(const XmlDocument& document, std::string_view query,
                                  const EvaluationLimits& limits = {});

// The nodes that the tolerant location path `query` selects from `element`
// (Query::element_nodes).
std::vector<NodeIndex> element_xpath(const XmlDocument& document, NodeIndex element, std::string_view query,
                                     const EvaluationLimits& limits = {});

}  // namespace larkspin::xpath
