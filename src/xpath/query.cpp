/*
 * Compiles query texts and runs them on a document in one of two readings. A Query compiles once
 * and can run many times, while the free functions at the end compile the tolerant reading on each
 * call. A standard query goes through evaluate, whose value is then narrowed to nodes or a string;
 * a tolerant one gives a node list directly.
 */
#include "xpath/query.h"

#include <stdexcept>
#include <utility>

#include "xpath/compile.h"
#include "xpath/standard_value.h"
#include "xpath/value.h"

namespace larkspin::xpath {

namespace {

// Inlined into the operations: a call each query pays, thousands of times
// for Element.xpath over a document's elements (the tolerant "price/text()"
// from 10 000 items took 2.5% more instructions with a frame of its own).
[[gnu::always_inline]] inline std::vector<NodeIndex> run_document_query(const XmlDocument& document, const QueryTree& tree,
                                          const EvaluationLimits& limits) {
    Evaluation evaluation(document, limits);
    // The tolerant reading starts at the root element, whereas Query starts the standard one at
    // kDocumentNode.
    return evaluate_query(evaluation, tree, NodeSet{document.root_element});
}

[[gnu::always_inline]] inline std::vector<NodeIndex> run_element_query(const XmlDocument& document, NodeIndex element, const QueryTree& path,
                                         const EvaluationLimits& limits) {
    Evaluation evaluation(document, limits);
    // Runs `path` as steps from the one element, so its root must be a location path; Query passes
    // element_path_ when its own tree is something else.
    return evaluate_steps(evaluation, path, NodeSet{element});
}

std::string first_node_string(const XmlDocument& document, const std::vector<NodeIndex>& nodes) {
    return nodes.empty() ? std::string() : node_string(document, nodes.front());
}

std::vector<NodeIndex> nodes_of(XPathValue&& value, std::string_view caller) {
    if (!value.is_node_set()) {
        // Indexed by the kind's number, so the order must follow the enum behind kind(); the first
        // entry only keeps the positions, as a node-set never gets here.
        static const char* const kKinds[] = {"a node-set", "a string", "a number", "a boolean"};
        throw XPathError(std::string(caller) + "() needs a query that gives a node-set; this one gives " +
                             kKinds[static_cast<int>(value.kind())] + " (evaluate() returns any value)",
                         0);
    }
    return std::move(value.nodes());
}

}  // namespace

std::shared_ptr<const Query> Query::compile(std::string text, Reading reading, NamespaceBindings namespaces) {
    return std::make_shared<const Query>(Passkey{}, std::move(text), reading, std::move(namespaces));
}

Query::Query(Passkey, std::string text, Reading reading, NamespaceBindings namespaces)
    : text_(std::move(text)), reading_(reading), namespaces_(std::move(namespaces)) {
    // Compiling reads the members, since the parameters `text` and `namespaces` have been moved
    // from by now.
    if (standard()) {
        tree_ = compile_standard(text_, namespaces_);
        return;
    }
    tree_ = compile_query(text_);
    // An element query runs one location path, so a text whose tree has another root is read a
    // second time as a path; otherwise tree_ serves both uses.
    if (tree_.root_node().kind != TreeKind::Path) element_path_ = parse_location_path(text_);
}

std::vector<NodeIndex> Query::document_nodes(const XmlDocument& document, const EvaluationLimits& limits,
                                             std::string_view caller) const {
    if (standard()) return nodes_of(evaluate(document, kDocumentNode, limits), caller);
    return run_document_query(document, tree_, limits);
}

std::vector<NodeIndex> Query::element_nodes(const XmlDocument& document, NodeIndex element,
                                            const EvaluationLimits& limits, std::string_view caller) const {
    if (standard()) return nodes_of(evaluate(document, element, limits), caller);
    return run_element_query(document, element, element_path_ ? *element_path_ : tree_, limits);
}

std::string Query::document_string(const XmlDocument& document, const EvaluationLimits& limits) const {
    // A value of another kind, such as a number, is converted here, while document_nodes throws
    // XPathError for it.
    if (standard()) return standard_to_string(document, evaluate(document, kDocumentNode, limits));
    return first_node_string(document, run_document_query(document, tree_, limits));
}

XPathValue Query::evaluate(const XmlDocument& document, NodeIndex context, const EvaluationLimits& limits,
                           const Variables& variables) const {
    // The methods above test standard() before calling this, so only a direct call on a tolerant
    // query meets the throw.
    if (!standard()) throw std::logic_error("a tolerant query has no value: its reading lists nodes");
    Evaluation evaluation(document, limits);
    return evaluate_standard(evaluation, tree_, context, variables);
}

std::vector<NodeIndex> document_xpath(const XmlDocument& document, std::string_view query,
                                      const EvaluationLimits& limits) {
    return run_document_query(document, compile_query(query), limits);
}

std::string document_xpath_string(const XmlDocument& document, std::string_view query,
                                  const EvaluationLimits& limits) {
    return first_node_string(document, document_xpath(document, query, limits));
}

std::vector<NodeIndex> element_xpath(const XmlDocument& document, NodeIndex element, std::string_view query,
                                     const EvaluationLimits& limits) {
    // Reads the text as a single path, as Query does for an element, rather than with
    // compile_query.
    return run_element_query(document, element, parse_location_path(query), limits);
}

}  // namespace larkspin::xpath
