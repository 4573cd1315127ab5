// A fuzzed query over a fuzzed document. The input is split at its first zero
// byte: the document before it, the query after it (no zero byte: the whole
// input is the query over a fixed document); the document keeps comments and
// processing instructions when the input's size is odd. The only exceptions
// allowed are the ones the module reports to Python as ValueError or IndexError: the
// nesting limit, a strict number read that fails, and a query that passes its
// limits (MemoryError). Here a call may produce 65536 nodes: a fuzzed
// document holds at most a few thousand, so only queries that multiply lists
// (kept duplicates, paths inside predicates) pass that, and past it their
// work (each produced node can scan the document once more) would outgrow the
// time limit without reaching new code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/parser.h"
#include "xpath/query.h"

namespace {

constexpr larkspin::xpath::EvaluationLimits kLimits{std::size_t{1} << 16, std::uint64_t{1} << 16};

const char kFallbackDocument[] =
    "<r a='1'><b id='x'>one<c n='2'>two</c></b><!--c--><b id='y'>3<?t d?><c/></b>text<d>4.5</d></r>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const void* zero = std::memchr(data, 0, size);
    const std::size_t split = zero ? static_cast<const std::uint8_t*>(zero) - data : 0;
    const std::size_t query_begin = zero ? split + 1 : 0;

    std::size_t document_size = zero ? split : sizeof kFallbackDocument - 1;
    std::unique_ptr<char[]> source(new char[document_size == 0 ? 1 : document_size]);
    std::memcpy(source.get(), zero ? reinterpret_cast<const char*>(data) : kFallbackDocument, document_size);
    std::unique_ptr<char[]> query(new char[size - query_begin == 0 ? 1 : size - query_begin]);
    std::memcpy(query.get(), data + query_begin, size - query_begin);
    const std::string_view text(query.get(), size - query_begin);

    using namespace larkspin;
    XmlDocument doc;
    ParseOptions options;
    options.comments = options.processing_instructions = (size & 1) != 0;
    parse_document(doc, source.get(), document_size, options);
    volatile std::size_t sink = 0;
    try {
        const std::vector<NodeIndex> first = xpath::document_xpath(doc, text, kLimits);
        for (NodeIndex node : first) {
            if (node >= doc.node_count) std::abort();
            sink = sink + node;
        }
        // The first call recorded the elements of the names it scanned the
        // whole document for (core/name_index.h); the second reads them, and
        // must select the same nodes in the same order.
        if (xpath::document_xpath(doc, text, kLimits) != first) std::abort();
        sink = sink + xpath::document_xpath_string(doc, text, kLimits).size();
        if (doc.root_element != 0) sink = sink + xpath::element_xpath(doc, doc.root_element, text, kLimits).size();
    } catch (const std::length_error&) {       // nesting limit
    } catch (const std::invalid_argument&) {   // "stod": no number
    } catch (const std::out_of_range&) {       // "stod": out of range
    } catch (const xpath::QueryTooLarge&) {     // past kLimits
    }
    return 0;
}
