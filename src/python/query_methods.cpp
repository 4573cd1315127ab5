#include "python/query_methods.h"

#include "xpath/query.h"

namespace larkspin {

std::vector<NodeIndex> document_query(const XmlDocument& document, std::string_view query) {
    return xpath::document_xpath(document, query);
}

std::string document_query_string(const XmlDocument& document, std::string_view query) {
    return xpath::document_xpath_string(document, query);
}

std::vector<NodeIndex> element_query(const XmlDocument& document, NodeIndex index, std::string_view query) {
    return xpath::element_xpath(document, index, query);
}

}  // namespace larkspin
