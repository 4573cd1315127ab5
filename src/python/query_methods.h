// The binding's one way into the XPath engine (xpath/query.h): every query
// method of Document and Element runs its query through these, and the XPath
// class holds a query compiled once for them.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/document.h"
#include "python/native_call.h"
#include "xpath/query.h"

namespace larkspin {

// From node `index`, one location path, as Element.xpath reads it (find()
// and its kin).
std::vector<NodeIndex> element_query(const XmlDocument& document, NodeIndex index, std::string_view query);

// The query argument of the query methods: an XPath object, whose compiled
// query it uses, or the text of a query, compiled for the call. Documents
// start from the root element, unions allowed; elements from themselves.
class QueryArgument {
public:
    // False with TypeError set, naming `function`, for any other type and
    // for a str that has no UTF-8 form.
    bool load(const char* function, PyObject* argument);

    std::vector<NodeIndex> document_nodes(const XmlDocument& document) const;
    std::string document_string(const XmlDocument& document) const;
    std::vector<NodeIndex> element_nodes(const XmlDocument& document, NodeIndex index) const;

private:
    const xpath::PreparedQuery* prepared_ = nullptr;  // owned by the argument, which the caller holds
    TextArgument text_;
};

// Registers the class XPath: larkspin.XPath(query) compiles `query` once.
void add_xpath_type(pybind11::module_& module);

}  // namespace larkspin
