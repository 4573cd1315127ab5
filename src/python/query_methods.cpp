#include "python/query_methods.h"

#include "python/interrupt.h"
#include "xpath/query.h"

namespace larkspin {

namespace {

std::vector<PyElement> handles_for(const PyElement& origin, const std::vector<NodeIndex>& nodes) {
    std::vector<PyElement> handles;
    handles.reserve(nodes.size());
    for (const NodeIndex node : nodes) handles.push_back(origin.at(node));
    return handles;
}

}  // namespace

std::vector<PyElement> xpath_of_document(const pybind11::object& document, std::string_view query) {
    const PyElement root = make_handle(document, document.cast<const PyDocument&>().root());
    return handles_for(root, run_interruptible([&](const xpath::EvaluationLimits& limits) {
                           return xpath::document_xpath(*root.document, query, limits);
                       }));
}

std::string xpath_string_of_document(const PyDocument& document, std::string_view query) {
    return run_interruptible([&](const xpath::EvaluationLimits& limits) {
        return xpath::document_xpath_string(document.document, query, limits);
    });
}

std::vector<PyElement> xpath_of_element(const PyElement& element, std::string_view query) {
    return handles_for(element, run_interruptible([&](const xpath::EvaluationLimits& limits) {
                           return xpath::element_xpath(*element.document, element.index, query, limits);
                       }));
}

}  // namespace larkspin
