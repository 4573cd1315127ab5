// Document.xpath, Document.xpath_string and Element.xpath: the XPath query
// operations (xpath/query.h) with their node indices turned into handles.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

#include "python/handles.h"

namespace larkspin {

// `document` is a Python Document; every handle keeps it alive.
std::vector<PyElement> xpath_of_document(const pybind11::object& document, std::string_view query);

std::string xpath_string_of_document(const PyDocument& document, std::string_view query);

std::vector<PyElement> xpath_of_element(const PyElement& element, std::string_view query);

}  // namespace larkspin
