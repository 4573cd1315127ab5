#include "xpath/query.h"

#include "xpath/evaluate.h"
#include "xpath/path_parser.h"
#include "xpath/value.h"

namespace larkspin::xpath {

std::vector<NodeIndex> document_xpath(const XmlDocument& document, std::string_view query,
                                      const EvaluationLimits& limits) {
    Evaluation evaluation(document, limits);
    return evaluate_path(evaluation, NodeSet{document.root_element}, query);
}

std::string document_xpath_string(const XmlDocument& document, std::string_view query,
                                  const EvaluationLimits& limits) {
    const std::vector<NodeIndex> nodes = document_xpath(document, query, limits);
    return nodes.empty() ? std::string() : node_string(document, nodes.front());
}

std::vector<NodeIndex> element_xpath(const XmlDocument& document, NodeIndex element, std::string_view query,
                                     const EvaluationLimits& limits) {
    const LocationPath path = parse_location_path(query);
    Evaluation evaluation(document, limits);
    return evaluate_steps(evaluation, NodeSet{element}, path.steps);
}

}  // namespace larkspin::xpath
