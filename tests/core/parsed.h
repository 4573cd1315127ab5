// A document parsed from a string it keeps: names, texts and URIs point into
// the source, which must outlive the document.
#pragma once

#include <string>
#include <utility>

#include "core/document.h"
#include "core/parser.h"

namespace larkspin {

struct Parsed {
    explicit Parsed(std::string xml) : source(std::move(xml)) { parse_document(doc, source.data(), source.size()); }
    std::string source;
    XmlDocument doc;
};

}  // namespace larkspin
