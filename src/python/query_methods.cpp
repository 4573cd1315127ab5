#include "python/query_methods.h"

#include "python/interrupt.h"
#include "xpath/query.h"

namespace larkspin {

// Every query runs with the interruptible limits, so Ctrl-C stops it.

std::vector<NodeIndex> document_query(const XmlDocument& document, std::string_view query) {
    return run_interruptible(
        [&](const xpath::EvaluationLimits& limits) { return xpath::document_xpath(document, query, limits); });
}

std::string document_query_string(const XmlDocument& document, std::string_view query) {
    return run_interruptible(
        [&](const xpath::EvaluationLimits& limits) { return xpath::document_xpath_string(document, query, limits); });
}

std::vector<NodeIndex> element_query(const XmlDocument& document, NodeIndex index, std::string_view query) {
    return run_interruptible(
        [&](const xpath::EvaluationLimits& limits) { return xpath::element_xpath(document, index, query, limits); });
}

}  // namespace larkspin
