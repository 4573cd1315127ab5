// The binding's one way into the XPath engine (xpath/query.h): every query
// method of Document and Element runs its query through these.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/document.h"

namespace larkspin {

// From the root element, unions allowed (Document.xpath and its kin).
std::vector<NodeIndex> document_query(const XmlDocument& document, std::string_view query);
std::string document_query_string(const XmlDocument& document, std::string_view query);

// From node `index`, one location path (Element.xpath and its kin).
std::vector<NodeIndex> element_query(const XmlDocument& document, NodeIndex index, std::string_view query);

}  // namespace larkspin
