// The standard reading on any bytes: a fuzzed query, compiled by the XPath 1.0
// front end and evaluated over a fuzzed document, from the document node, the
// root element and its first attribute and child. The input is split at its
// first zero byte as fuzz_xpath_eval splits it: the document before it, the
// query after it (no zero byte: the whole input is the query over a fixed
// document with namespaces, ids and languages); the input's size chooses
// whether the document is decoded and whether it keeps comments and
// processing instructions. The only exceptions allowed
// are the ones Python sees as XPathError, ValueError (the nesting limit, a
// query too long) and MemoryError (a call past its limits, bounded here as in
// fuzz_xpath_eval). Every node-set must be in document order without repeats,
// and every node in the store.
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
#include "xpath/standard_value.h"

namespace {

using namespace larkspin;

constexpr xpath::EvaluationLimits kLimits{std::size_t{1} << 16, std::uint64_t{1} << 16};

const char kFallbackDocument[] =
    "<r xmlns='urn:d' xmlns:p='urn:p' xml:lang='en' a='1'><p:b xml:id='x' p:k='v'>one<c n='2'>two</c></p:b>"
    "<b xml:id='y' xmlns=''>3<!--c--><c/></b>text<?t d?><d xml:lang='fr-CA'>4.5</d><q:u/></r>";

void check(const XmlDocument& doc, const xpath::XPathValue& value) {
    if (!value.is_node_set()) {
        volatile std::size_t sink = xpath::standard_to_string(doc, value).size();
        (void)sink;
        return;
    }
    const xpath::NodeSet& nodes = value.nodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i] == 0 || nodes[i] >= doc.node_count) std::abort();
        if (i > 0 && nodes[i] <= nodes[i - 1]) std::abort();  // document order, no repeats
    }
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
        NodeIndex contexts[4] = {kDocumentNode, doc.root_element, 0, 0};
        if (doc.root_element != 0) {
            contexts[2] = doc.node(doc.root_element).first_attr;
            contexts[3] = doc.node(doc.root_element).first_child;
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
