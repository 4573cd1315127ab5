// The binding's one way into the XPath engine (xpath/query.h): every query
// method of Document and Element runs its query through these, and the class
// XPath, a plain CPython type like them, holds an xpath::Query compiled once
// for them.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document.h"
#include "python/document_type.h"
#include "python/native_call.h"
#include "xpath/query.h"

namespace larkspin {

// From node `index`, one location path, as Element.xpath reads it (find()
// and its kin).
std::vector<NodeIndex> element_query(const XmlDocument& document, NodeIndex index, std::string_view query);

// The query an XPath object holds, or null for any other object: the one
// way the binding reads an XPath out of a Python object. The first lends it
// for as long as the caller holds `object`; the second shares it, for holders
// that outlive the call (a table's fields).
const xpath::Query* compiled_xpath(PyObject* object);
std::shared_ptr<const xpath::Query> shared_compiled_xpath(PyObject* object);

// The query argument of the query methods: an XPath object, whose compiled
// query it uses, or the text of a query, compiled for the call. In the
// tolerant reading documents start from the root element, unions allowed,
// and elements from themselves; a standard XPath starts from the document
// node or the element, and must give a node-set for the lists (XPathError
// otherwise), while document_string gives the string() of any result.
class QueryArgument {
public:
    // False with TypeError set, naming `function`, for any other type and
    // for a str that has no UTF-8 form.
    bool load(const char* function, PyObject* argument);

    std::vector<NodeIndex> document_nodes(const XmlDocument& document) const;
    std::string document_string(const XmlDocument& document) const;
    std::vector<NodeIndex> element_nodes(const XmlDocument& document, NodeIndex index) const;

private:
    const char* function_ = "";
    const xpath::Query* compiled_ = nullptr;  // owned by the argument, which the caller holds
    TextArgument text_;
};

// Document.evaluate and Element.evaluate: (query, /, *, namespaces=None,
// **variables) in the standard reading from node `context` of `owner`. A new
// reference to a list of Element, a float, a str or a bool; null with an
// error set.
PyObject* evaluate_standard_query(DocumentObject* owner, NodeIndex context, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames);

// Creates the type XPath (once) and adds it to `module` with the exception
// XPathError: larkspin.XPath(query, *, standard=False, namespaces=None)
// compiles `query` once.
void add_xpath_type(pybind11::module_& module);

}  // namespace larkspin
