// The _larkspin extension module: the two classes (document_type.h,
// element_type.h) and the module's functions. The operations themselves are
// plain C++ (native_document.h and the core); this file only names them for
// Python.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/file.h"
#include "core/memory.h"
#include "python/document_type.h"
#include "python/element_type.h"
#include "python/native_document.h"
#include "python/query_methods.h"
#include "python/records.h"
#include "python/tables.h"
#include "python/transcode.h"
#include "serialize/wellformed.h"
#include "xpath/unread.h"
#include "xpath/value.h"

namespace py = pybind11;
using namespace larkspin;

namespace {

DocumentResult parse_string(XmlArgument xml, bool decode, bool comments, bool processing_instructions) {
    return {new_document(std::move(xml), reading_options(decode, comments, processing_instructions))};
}

DocumentResult parse_path(const PathArgument& path, bool decode, bool comments, bool processing_instructions) {
    OwnedBytes bytes;
    {
        // Reading touches no Python state; the size is not known up front,
        // so the lock is released for every file.
        py::gil_scoped_release release;
        bytes = read_file(path.path);
    }
    return {new_document(XmlArgument::own(std::move(bytes)), reading_options(decode, comments, processing_instructions))};
}

// The messages as str, or with positions=True as (line, column, message)
// tuples. Each str is decoded strictly, so a tag name that is not UTF-8 raises
// UnicodeDecodeError. Bytes in another encoding are checked in their UTF-8
// form, as parse() reads them.
py::list validate_messages(XmlView xml, bool positions) {
    convert_to_utf8(xml.argument, xml.may_release_lock);
    py::list result;
    for (WellFormedMessage& message : check_well_formed(xml.argument.data, xml.argument.size)) {
        py::str text(message.text);
        if (positions) {
            result.append(py::make_tuple(message.line, message.column, std::move(text)));
        } else {
            result.append(std::move(text));
        }
    }
    return result;
}

// (offset, text) for each stretch of the query that Document.xpath (or with
// `element`, Element.xpath) would not read; the text is decoded strictly,
// like every str the module returns.
py::list unread_of_query(std::string_view query, bool element) {
    py::list result;
    for (const xpath::UnreadStretch& stretch : xpath::unread_stretches(query, element)) {
        result.append(py::make_tuple(stretch.offset, py::str(stretch.text)));
    }
    return result;
}

}  // namespace

PYBIND11_MODULE(_larkspin, m) {
    m.doc() = "Larkspin: High-performance XML parser for Python";

    // The classes come first, so that the signatures below can name Document.
    add_document_type(m);
    add_element_type(m);
    add_xpath_type(m);

    // decode=True reads references and CDATA sections as the characters they
    // stand for (ParseOptions::decode); comments=True and
    // processing_instructions=True keep those as nodes.
    m.def("parse", &parse_string, py::arg("xml"), py::kw_only(), py::arg("decode") = false,
          py::arg("comments") = false, py::arg("processing_instructions") = false,
          "Parse an XML string into a Document.");
    m.def("parse_file", &parse_path, py::arg("path"), py::kw_only(), py::arg("decode") = false,
          py::arg("comments") = false, py::arg("processing_instructions") = false,
          "Parse an XML file into a Document.");
    // A view, not a copy: str (its cached UTF-8), bytes and bytearray are
    // read in place, unless they need converting to UTF-8.
    m.def("validate", &validate_messages, py::arg("xml"), py::kw_only(), py::arg("positions") = false,
          "Check well-formedness of an XML string.");
    // Blocks of earlier documents and file reads kept for the next parse
    // (core/memory.h), handed back to the system.
    m.def("release_memory", &release_cached_blocks,
          "Give back to the system the memory kept for reuse by later parses; returns how many bytes.");
    // Like the queries of Document, the query has no keyword name.
    m.def("xpath_unread", &unread_of_query, py::arg("query"), py::pos_only(), py::kw_only(),
          py::arg("element") = false,
          "The (offset, text) of each part of an XPath query that Document.xpath (element=True: Element.xpath) would "
          "not read.");
    add_record_functions(m);
    add_table_functions(m);

    // number() of a text that is no number: still the ValueError and
    // IndexError (with the message "stod") that callers have caught, as
    // types of their own, so that a caller tells them from other failures
    // without reading the message.
    py::register_exception<xpath::NumberNotReadable>(m, "NumberReadError", PyExc_ValueError);
    py::register_exception<xpath::NumberOutOfRange>(m, "NumberRangeError", PyExc_IndexError);
}
