// The standard reading on any bytes: a fuzzed query, compiled by the XPath 1.0
// front end and evaluated over a fuzzed document, from the document node, the
// root element, its first attribute and child and its last namespace node. The input is split at its
// first zero byte as fuzz_xpath_eval splits it: the document before it, the
// query after it (no zero byte: the whole input is the query over a fixed
// document with namespaces, ids and languages); the input's size chooses
// whether the document is decoded and whether it keeps comments and
// processing instructions. The only exceptions allowed
// are the ones Python sees as XPathError, ValueError (the nesting limit, a
// query too long) and MemoryError (a call past its limits, bounded here as in
// fuzz_xpath_eval). Every node-set must be in document order without repeats,
// and every node in the store or one of its namespace nodes, whose prefix and
// URI are read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "core/parser.h"
#include "xpath/standard_compile.h"
#include "xpath/evaluate.h"
#include "xpath/namespace_nodes.h"
#include "xpath/standard_value.h"

namespace {

using namespace larkspin;

constexpr xpath::EvaluationLimits kLimits{std::size_t{1} << 16, std::uint64_t{1} << 16};

const char kFallbackDocument[] =
    "<r xmlns='urn:d' xmlns:p='urn:p' xml:lang='en' a='1'><p:b xml:id='x' p:k='v'>one<c n='2'>two</c></p:b>"
    "<b xml:id='y' xmlns=''>3<!--c--><c/></b>text<?t d?><d xml:lang='fr-CA'>4.5</d><q:u/></r>";

// Where a node falls in document order: its record, and for a namespace
// node its element and, after it, its number.
std::uint64_t order_key(const XmlDocument& doc, NodeIndex node) {
    if (!xpath::is_namespace_node(node)) {
        if (node == 0 || node >= doc.node_count) std::abort();
        return std::uint64_t{node} << 32;
    }
    const std::uint32_t* numbering = xpath::namespace_numbering(doc);
    const std::uint32_t number = node & ~xpath::kNamespaceNode;
    if (number >= numbering[doc.node_count]) std::abort();
    const xpath::NamespaceNode read = xpath::read_namespace_node(doc, node);
    if (doc.node(read.element).node_kind != ElementNode) std::abort();
    volatile std::size_t sink = xpath::namespace_prefix(doc, read).size() + xpath::namespace_uri(doc, read).size();
    (void)sink;
    return (std::uint64_t{read.element} << 32) | (1 + number - numbering[read.element]);
}

void check(const XmlDocument& doc, const xpath::XPathValue& value) {
    if (!value.is_node_set()) {
        volatile std::size_t sink = xpath::standard_to_string(doc, value).size();
        (void)sink;
        return;
    }
    const xpath::NodeSet& nodes = value.nodes();
    std::uint64_t previous = 0;
    for (const NodeIndex node : nodes) {
        const std::uint64_t key = order_key(doc, node);
        if (key <= previous) std::abort();  // document order, no repeats
        previous = key;
    }
}

// The last namespace node of `element` (every element has one: "xml").
NodeIndex last_namespace_node(const XmlDocument& doc, NodeIndex element) {
    return xpath::kNamespaceNode | (xpath::namespace_numbering(doc)[element + 1] - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const void* zero = std::memchr(data, 0, size);
    const std::size_t split = zero ? static_cast<const std::uint8_t*>(zero) - data : 0;
    const std::size_t query_begin = zero ? split + 1 : 0;

    const std::size_t document_size = zero ? split : sizeof kFallbackDocument - 1;
    std::unique_ptr<char[]> source(new char[document_size == 0 ? 1 : document_size]);
    std::memcpy(source.get(), zero ? reinterpret_cast<const char*>(data) : kFallbackDocument, document_size);
    std::unique_ptr<char[]> query(new char[size - query_begin == 0 ? 1 : size - query_begin]);
    std::memcpy(query.get(), data + query_begin, size - query_begin);
    const std::string_view text(query.get(), size - query_begin);

    XmlDocument doc;
    ParseOptions options;
    options.decode = (size & 1) != 0;
    options.comments = options.processing_instructions = (size & 4) != 0;
    parse_document(doc, source.get(), document_size, options);
    xpath::NamespaceBindings namespaces;
    namespaces.prefixes = {{"p", "urn:p"}, {"d", "urn:d"}};
    if ((size & 2) != 0) namespaces.default_element_namespace = "urn:d";
    const xpath::Variables variables{{"n", xpath::XPathValue::number(2)},
                                     {"s", xpath::XPathValue::string("one")},
                                     {"b", xpath::XPathValue::boolean(true)},
                                     {"root", xpath::XPathValue::node_set(doc.root_element != 0
                                                                              ? xpath::NodeSet{doc.root_element}
                                                                              : xpath::NodeSet{})}};
    try {
        const xpath::QueryTree tree = xpath::compile_standard(text, namespaces);
        NodeIndex contexts[5] = {kDocumentNode, doc.root_element, 0, 0, 0};
        if (doc.root_element != 0) {
            contexts[2] = doc.node(doc.root_element).first_attr;
            contexts[3] = doc.node(doc.root_element).first_child;
            contexts[4] = last_namespace_node(doc, doc.root_element);
        }
        for (const NodeIndex context : contexts) {
            if (context == 0) continue;
            try {
                xpath::Evaluation evaluation(doc, kLimits);
                check(doc, xpath::evaluate_standard(evaluation, tree, context, variables));
            } catch (const xpath::XPathError&) {     // a variable of the wrong type
            } catch (const xpath::QueryTooLarge&) {  // past kLimits
            }
        }
    } catch (const xpath::XPathError&) {   // not XPath 1.0
    } catch (const std::length_error&) {   // nesting limit, query too long
    }
    return 0;
}
