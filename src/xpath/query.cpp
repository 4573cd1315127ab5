#include "xpath/query.h"

#include <utility>

#include "xpath/compile.h"
#include "xpath/value.h"

namespace larkspin::xpath {

namespace {

std::vector<NodeIndex> run_document_query(const XmlDocument& document, const QueryTree& tree,
                                          const EvaluationLimits& limits) {
    Evaluation evaluation(document, limits);
    return evaluate_query(evaluation, tree, NodeSet{document.root_element});
}

std::string first_node_string(const XmlDocument& document, const std::vector<NodeIndex>& nodes) {
    return nodes.empty() ? std::string() : node_string(document, nodes.front());
}

std::vector<NodeIndex> run_element_query(const XmlDocument& document, NodeIndex element, const QueryTree& path,
                                         const EvaluationLimits& limits) {
    Evaluation evaluation(document, limits);
    return evaluate_steps(evaluation, path, NodeSet{element});
}

}  // namespace

PreparedQuery::PreparedQuery(std::string text)
    : text_(std::make_unique<const std::string>(std::move(text))), document_form_(compile_query(*text_)) {
    if (document_form_.root_node().kind != TreeKind::Path) element_form_ = parse_location_path(*text_);
}

std::vector<NodeIndex> document_xpath(const XmlDocument& document, std::string_view query,
                                      const EvaluationLimits& limits) {
    return run_document_query(document, compile_query(query), limits);
}

std::vector<NodeIndex> document_xpath(const XmlDocument& document, const PreparedQuery& query,
                                      const EvaluationLimits& limits) {
    return run_document_query(document, query.document_form(), limits);
}

std::string document_xpath_string(const XmlDocument& document, std::string_view query,
                                  const EvaluationLimits& limits) {
    return first_node_string(document, document_xpath(document, query, limits));
}

std::string document_xpath_string(const XmlDocument& document, const PreparedQuery& query,
                                  const EvaluationLimits& limits) {
    return first_node_string(document, document_xpath(document, query, limits));
}

std::vector<NodeIndex> element_xpath(const XmlDocument& document, NodeIndex element, std::string_view query,
                                     const EvaluationLimits& limits) {
    return run_element_query(document, element, parse_location_path(query), limits);
}

std::vector<NodeIndex> element_xpath(const XmlDocument& document, NodeIndex element, const PreparedQuery& query,
                                     const EvaluationLimits& limits) {
    return run_element_query(document, element, query.element_form(), limits);
}

}  // namespace larkspin::xpath
