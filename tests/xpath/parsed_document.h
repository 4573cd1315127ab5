// A document parsed from a string, for tests that evaluate over a node store.
#pragma once

#include <string>
#include <utility>

#include "core/document.h"
#include "core/parser.h"

namespace larkspin::xpath::testing {

struct ParsedDocument {
    explicit ParsedDocument(std::string xml, ParseOptions options = {}) : source(std::move(xml)) {
        parse_document(doc, source.data(), source.size(), options);
    }
    ParsedDocument(const ParsedDocument&) = delete;
    ParsedDocument& operator=(const ParsedDocument&) = delete;

    std::string source;
    XmlDocument doc;
};

}  // namespace larkspin::xpath::testing
