// What the records of an input must be, from a whole parse of it, and what
// the splitter gives when the input comes in pieces: each as the dump of
// tree_dump.h. Shared by the splitter's tests and its fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/parser.h"
#include "core/records.h"
#include "tree_dump.h"

namespace larkspin::testing {

// The elements named `tag` that have no ancestor so named, in document order.
inline void collect_records(const XmlDocument& doc, NodeIndex parent, std::string_view tag,
                            std::vector<std::string>& out) {
    for (NodeIndex c = doc.node(parent).first_child; c != 0; c = doc.node(c).next_sibling) {
        if (doc.node(c).node_kind != ElementNode) continue;
        if (node_name(doc.node(c)) == tag) {
            out.push_back(dump(doc, c));
        } else {
            collect_records(doc, c, tag, out);
        }
    }
}

inline std::vector<std::string> whole_parse_records(std::string_view xml, std::string_view tag, bool decode) {
    XmlDocument doc;
    parse_document(doc, xml.data(), xml.size(), ParseOptions{decode, 0});
    std::vector<std::string> out;
    collect_records(doc, kDocumentNode, tag, out);
    return out;
}

// The records of `xml` fed to a splitter in pieces of the sizes `piece`
// gives in turn (each at least 1), each parsed at its depth. Checks along
// the way that each record's bytes are the input's at its offset.
template <typename PieceSize>
std::vector<std::string> streamed_records(std::string_view xml, std::string_view tag, bool decode,
                                          PieceSize piece, bool* bytes_match) {
    RecordSplitter splitter{std::string(tag)};
    // Decoded records are split as the decoding reading reads a document
    // type declaration, and expand its entities, as the readers do.
    if (decode) splitter.read_entities();
    std::vector<std::string> out;
    *bytes_match = true;
    Record record;
    const auto drain = [&] {
        while (splitter.next(record)) {
            *bytes_match = *bytes_match && record.bytes == xml.substr(record.offset, record.length);
            XmlDocument doc;
            parse_document(doc, record.bytes.data(), record.bytes.size(),
                           ParseOptions{decode, record.depth, splitter.entities()});
            out.push_back(dump(doc));
        }
    };
    for (std::size_t at = 0; at < xml.size();) {
        const std::size_t n = std::min<std::size_t>(piece(), xml.size() - at);
        std::memcpy(splitter.room(n), xml.data() + at, n);
        splitter.added(n);
        at += n;
        drain();
    }
    splitter.end();
    drain();
    return out;
}

}  // namespace larkspin::testing
