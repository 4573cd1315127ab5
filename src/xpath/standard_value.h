// The values of the standard reading (XPath 1.0, sections 3.4, 4 and 5): the
// string-value of each kind of node, the conversions of the string(),
// number() and boolean() functions, and the comparisons of section 3.4.
// Node-sets are in document order without repeats; strings are UTF-8 and
// counted in characters where the library counts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/document.h"
#include "xpath/value.h"

namespace larkspin::xpath {

// Section 4.2's string(number): "NaN", "Infinity", "-Infinity", an integer
// without a decimal point ("0" for -0), otherwise the fewest decimal digits
// that read back as the same number, never an exponent.
std::string standard_format_number(double x);

// Section 4.4's number(string): white space, an optional '-', then the Number
// grammar (digits with an optional point and fraction, or a point and
// digits), then white space; anything else is NaN. No exponent, no '+'.
double standard_string_to_number(std::string_view text);

// Whether `node`, a text child of the document node, is white space outside
// the document element (a byte order mark kept as text included). The root
// node's children are the document element, comments and processing
// instructions (section 5.1), so such text is no node in this reading; text
// that is not white space stays, as the tolerant parse of a document that is
// not well-formed at the top left it.
bool is_blank_outside_document_element(const XmlDocument& document, const XmlNode& node);

// The string-value of a node (section 5): the concatenated text below an
// element or the document node (less its white space outside the document element), an attribute's value, the text of a text
// node, a comment's or processing instruction's content. Viewed in the
// document where it is one stored run; `scratch` holds it otherwise.
std::string_view standard_node_string(const XmlDocument& document, NodeIndex node, std::string& scratch);

// The same for a node known to be a record of the store, never a namespace
// node (xpath/namespace_nodes.h): what a walk over the store visits.
std::string_view standard_record_string(const XmlDocument& document, NodeIndex node, std::string& scratch);

std::string standard_to_string(const XmlDocument& document, const XPathValue& value);
double standard_to_number(const XmlDocument& document, const XPathValue& value);
bool standard_to_boolean(const XPathValue& value);

// Section 3.4: `op` (a comparison) of two values of any kinds. `meter` is
// told of the pairs that comparing two node-sets tries.
bool standard_compare(BinaryOp op, const XPathValue& left, const XPathValue& right, const XmlDocument& document,
                      const PairMeter& meter = {});

// The strings of `nodes` with what standard_compare_read asks of them.
ReadNodeStrings standard_read_strings(const XmlDocument& document, const NodeSet& nodes);

// standard_compare of `value` and a node-set whose strings are `set`, the set
// on the left when `set_left`: a lookup for "=", the extremes for the
// relational operators, so that comparing a value with the set takes time in
// the value's size only.
bool standard_compare_read(BinaryOp op, const XPathValue& value, const ReadNodeStrings& set, bool set_left,
                           const XmlDocument& document, const PairMeter& meter = {});

// The number of characters of UTF-8 text (bytes that do not continue a
// character).
std::size_t utf8_length(std::string_view text);

}  // namespace larkspin::xpath
