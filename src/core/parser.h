// The tolerant XML parser: one forward pass that fills an XmlDocument.
//
// It never reports an error about its input. By default comments, CDATA
// sections, processing instructions and declarations are skipped (comments
// and processing instructions are kept on request: ParseOptions), entity and
// character references are kept as written, and every run of text between two
// pieces of markup is a node of its own. End tags close the innermost open
// element whatever their name. Checking well-formedness is a separate scan
// (serialize/wellformed.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/doctype.h"
#include "core/document.h"

namespace larkspin {

// At most this many elements are open at once; deeper start tags still become
// (childless) elements. The open-element stack is a fixed local array, so
// nesting costs no allocation and the parse cannot overflow the call stack.
inline constexpr int kMaxOpenDepth = 255;

// Inputs must be shorter than this: offsets in the node store are 32-bit.
inline constexpr std::uint64_t kMaxInputSize = 0xFFFFFFFFull;

// Entities expand without bound unless bounded: ten entities of ten
// references each make 10^10 copies of the innermost ("billion laughs"), and
// one large entity referenced many times grows the document by the product
// of the two. The decoding reading stops expanding, raising
// EntityExpansionError, when references are nested more than
// kMaxEntityDepth deep, when an entity refers to itself, or when the text
// that expansion has added (each replacement text, plus kEntityReferenceCost
// per reference) passes kEntityExpansionAllowance bytes and is more than
// kEntityExpansionFactor times the input read so far. These are the bounds
// libxml2 applies by default.
inline constexpr int kMaxEntityDepth = 40;
inline constexpr std::uint64_t kEntityExpansionAllowance = 1000000;
inline constexpr std::uint64_t kEntityExpansionFactor = 5;
inline constexpr std::uint64_t kEntityReferenceCost = 20;

// What the parse raises past one of those bounds; nothing of the document is
// kept.
class EntityExpansionError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct ParseOptions {
    // Read texts as an XML processor reports them: the five predefined entity
    // references and character references in text and attribute values are
    // decoded (references.h says which are), and so are the general entities
    // of the internal subset (doctype.h), whose replacement text is read in
    // place of the reference, markup included; any other reference stays as
    // written. Line ends ("\r\n", a lone "\r") read as line feeds, and a tab,
    // line feed or carriage return written in an attribute value as a space
    // (the normalisation of values of type CDATA). A CDATA section's content
    // is text, and only tags end a text node, so the text on either side of
    // a comment, processing instruction or CDATA section is one node. Texts
    // and attribute values that decoding changed, texts joined from several
    // pieces and everything read from an entity go to the side buffer; the
    // rest are still read in place.
    bool decode = false;
    // Elements already open around the input, 0 to kMaxOpenDepth: a record
    // cut from a larger document (records.h) is read at the depth it had
    // there, so the depth limit acts on it as in a whole parse. The first
    // element at that depth is the root; end tags close nothing below it.
    int start_depth = 0;
    // Decoding: entities declared before the input (the internal subset of
    // the document a record was cut from). A document type declaration in
    // the input is then skipped without being read.
    std::shared_ptr<const EntityTable> entities = nullptr;
    // Keep comments as nodes (CommentNode, the text between "<!--" and
    // "-->" as its text) and processing instructions (ProcessingInstructionNode,
    // the target as its name, the data after the white space that follows
    // the target as its text), in document order among the other children,
    // as XPath's data model has them. Text on either side of one is then two
    // text nodes in both readings. A "<?" followed by no name, an XML
    // declaration (the target "xml" in any case) and anything unterminated
    // make no node. Decoding reads their line ends as it does in text; a
    // comment or instruction read from an entity's replacement text is
    // copied to the side buffer as it stands there.
    bool comments = false;
    bool processing_instructions = false;
};

// Fills `document` (released first if it held anything) from the n bytes at
// `source`, which must stay alive and unmoved while the document is used.
// Throws std::length_error when n >= kMaxInputSize + 1 (4 GiB or more) or a
// decoded document's texts would pass 4 GiB, EntityExpansionError past the
// entity bounds, and std::bad_alloc when memory runs out; in every case
// `document` is left empty.
XmlDocument& parse_document(XmlDocument& document, const char* source, std::uint64_t n,
                            ParseOptions options = {});

// The parser's structure-only reading, fed a stream piece by piece: no node
// store, only the depth and the elements named `tag` that are not inside
// another such element (the records of records.h). Offsets count bytes of
// the whole stream.
struct StructureScan {
    struct Span {
        std::uint64_t offset;
        std::uint64_t length;
        int depth;  // elements open around the record
    };

    std::string_view tag;
    int depth = 0;                   // elements open where the scan stopped
    int record_depth = -1;           // the open record's depth; -1 when none is open
    std::uint64_t record_start = 0;  // the open record's '<'
    std::uint64_t buffer_offset = 0; // where the buffer being read starts in the stream
    std::vector<Span> records;       // each record the scan ended is appended
    // For records to be decoded: the first document type declaration met
    // outside any element is read as the decoding reading reads it, and its
    // entities kept for the records' parses (ParseOptions::entities).
    bool read_entities = false;
    bool doctype_read = false;
    std::shared_ptr<const EntityTable> entities;
};

// Reads buffer[from, n), which starts at scan.buffer_offset in the stream, as
// the parser would, from the state `scan` was left in, appending each record
// that ends. Returns n, or the start of the piece of markup the buffer ends
// inside of: to be read again from there with more input. When `input_ends`,
// nothing more comes: a record still open (or whose start tag the input
// cuts) runs to n, as the parser makes it of it.
std::size_t scan_structure(StructureScan& scan, const char* buffer, std::size_t n, std::size_t from,
                           bool input_ends);

// The guard parse_document applies, exposed so callers can refuse a size
// before they copy or read that much.
void check_input_size(std::uint64_t n);

}  // namespace larkspin
