// The document model: one flat array of 32-byte node records linked by
// 32-bit indices, plus a side buffer for texts that are not in the source.
//
// Names, attribute values and text runs are not copied: they point into the
// source text, which the owner of the document keeps alive and unmoved for
// the document's whole life, or, for elements an entity's replacement text
// holds, into the entity table the document keeps. The side buffer holds only what the source does
// not: decoded texts (ParseOptions::decode) and the texts of hand-built
// stores. The store is filled once by parse_document (parser.h) and is
// read-only afterwards; what is derived from it on first need (parents,
// namespaces and their scopes, the texts whose decoding was deferred) is
// published once, under a lock, beside it, and the elements of the names
// queried are added to it the same way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/memory.h"

namespace larkspin {

class EntityTable;

using NodeIndex = std::uint32_t;

// Index 0 is an all-zero record that is never linked: 0 in a link means "none".
inline constexpr NodeIndex kNullNode = 0;
// Index 1 is the document node; the first node made from input is 2.
inline constexpr NodeIndex kDocumentNode = 1;

enum NodeKind : std::uint8_t {
    DocumentNode = 0,
    ElementNode = 1,
    TextNode = 2,
    CommentNode = 3,
    CDataNode = 4,
    ProcessingInstructionNode = 5,
    AttributeNode = 6,
};

// node_flags bit 0: the text named by text_off/text_len lies in the side buffer.
inline constexpr std::uint8_t kSideText = 0x01;
// node_flags bit 1: a decoded text whose references and line ends are read on
// first need (XmlDocument::deferred_spans); text_off indexes that table and
// text_len is the length of its bytes as written, saturated.
inline constexpr std::uint8_t kDeferredText = 0x02;

// text_len saturates here; the full length of a longer text is kept in the
// document's long-length tables (see XmlDocument::long_lengths).
inline constexpr std::uint16_t kSaturatedTextLen = 0xFFFF;

struct XmlNode {
    const char* name_ptr;       // tag / attribute name / PI target; raw run for text
    std::uint32_t name_len;
    NodeIndex first_child;
    NodeIndex next_sibling;
    NodeIndex first_attr;
    std::uint32_t text_off;     // into the side buffer if kSideText, else the source
    std::uint16_t text_len;     // saturated at kSaturatedTextLen
    std::uint8_t node_kind;     // NodeKind
    std::uint8_t node_flags;
};
static_assert(sizeof(XmlNode) == 32, "node records must stay 32 bytes: the store's memory budget rests on it");

// Full length of a text whose text_len saturated, keyed by its text_off.
struct LongLength {
    std::uint32_t text_off;
    std::uint32_t length;
};

// Bytes [offset, offset + length) of some buffer.
struct ByteSpan {
    std::uint32_t offset;
    std::uint32_t length;
};

// An array that one thread may publish while others read the pointer (the
// parent table, parents.h): owned like a unique pointer, freed with free().
template <typename T>
class PublishedArray {
public:
    PublishedArray() = default;
    PublishedArray(const PublishedArray&) = delete;
    PublishedArray& operator=(const PublishedArray&) = delete;
    PublishedArray(PublishedArray&& other) noexcept : pointer_(other.pointer_.exchange(nullptr)) {}
    PublishedArray& operator=(PublishedArray&& other) noexcept {
        std::free(pointer_.exchange(other.pointer_.exchange(nullptr)));
        return *this;
    }
    ~PublishedArray() { std::free(pointer_.load(std::memory_order_relaxed)); }

    T* load(std::memory_order order = std::memory_order_seq_cst) const noexcept { return pointer_.load(order); }
    // Takes ownership of `array` (from malloc), which must be the first.
    void store(T* array, std::memory_order order) noexcept { pointer_.store(array, order); }
    void reset() noexcept { std::free(pointer_.exchange(nullptr)); }

private:
    std::atomic<T*> pointer_{nullptr};
};

struct NamespaceTable;  // namespaces.h
struct IdTable;         // ids.h
struct NamedElements;   // name_index.h

// Frees a derived table, in the file where its type is complete (the lists
// of elements by name: the whole chain from the newest).
void release_table(const NamespaceTable* table) noexcept;
void release_table(const IdTable* table) noexcept;
void release_table(const NamedElements* table) noexcept;

// Owns a table derived from a document (the namespace table, namespaces.h;
// the ID table, ids.h; the lists of elements by name, name_index.h),
// published like the parent table: built once on first need by one thread,
// read by any.
template <typename Table>
class PublishedTable {
public:
    PublishedTable() = default;
    PublishedTable(const PublishedTable&) = delete;
    PublishedTable& operator=(const PublishedTable&) = delete;
    PublishedTable(PublishedTable&& other) noexcept : pointer_(other.pointer_.exchange(nullptr)) {}
    PublishedTable& operator=(PublishedTable&& other) noexcept {
        reset();
        pointer_.store(other.pointer_.exchange(nullptr));
        return *this;
    }
    ~PublishedTable() { reset(); }

    const Table* load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
        return pointer_.load(order);
    }
    // Takes ownership of `table` (from new), which must be the first, or
    // for a chain link to the one it replaces.
    void store(const Table* table, std::memory_order order) noexcept { pointer_.store(table, order); }
    void reset() noexcept { release_table(pointer_.exchange(nullptr)); }

private:
    std::atomic<const Table*> pointer_{nullptr};
};
using PublishedNamespaces = PublishedTable<NamespaceTable>;

// Owns the lists of elements by name that queries recorded (name_index.h):
// a chain that one thread at a time extends at its head, under the
// document's lock, while any thread reads it.
using PublishedNameLists = PublishedTable<NamedElements>;

// The document record. Move-only; owns the node array and the side buffer,
// never the source text. Every member owns what it holds, so moving is
// memberwise: a moved-from record holds no arrays (its counts are left as
// they were; release() returns it to the all-zero state).
struct XmlDocument {
    // A block from the warm-memory cache (memory.h), given back with the
    // document.
    BlockPtr<XmlNode[]> node_array;
    std::uint64_t node_count = 0;
    std::uint64_t node_capacity = 0;
    std::vector<char> side_buffer;
    const char* source = nullptr;
    // The bytes at `source` that parse_document read; 0 for stores built by
    // hand, whose names may lie anywhere.
    std::uint64_t source_size = 0;
    NodeIndex root_element = 0;
    // Parsed with ParseOptions::decode (parser.h): texts and attribute values
    // hold characters, not markup, so the serializer escapes every '&' and
    // pickling keeps the option.
    bool decoded = false;
    // Texts of 65535 bytes or more, in increasing text_off order (the parser
    // appends both kinds in document order, and both offsets only grow).
    // Only consulted when text_len is saturated, so short texts pay nothing.
    std::vector<LongLength> long_source_lengths;  // values and texts read in place
    std::vector<LongLength> long_side_lengths;    // decoded or joined ones
    // Decoding leaves a text that holds references or carriage returns, and
    // nothing else to decode, as written: its span of the source is here, in
    // document order, and its node is flagged kDeferredText. Copying such
    // texts into the side buffer as they were parsed cost 1.65 times the
    // default reading's time on a text-heavy 20 MB document with one '&amp;'
    // in each paragraph (the copy of three quarters of the input); the texts
    // are decoded together the first time one is read, into `decoded_texts`.
    std::vector<ByteSpan> deferred_spans;
    // Built on first need by text_view, like `parents`: one block holding a
    // ByteSpan per entry of deferred_spans, which locates its decoded text
    // in the bytes that follow those entries in the same block.
    mutable PublishedArray<ByteSpan> decoded_texts;
    // The internal subset's entities a decoded document expanded (doctype.h):
    // the names of nodes read from their replacement texts point into the
    // table, which may be shared with other documents (the records of one
    // stream). Null when nothing was expanded.
    std::shared_ptr<const EntityTable> entities;
    // The parent of every record, built on first need by parent_table
    // (parents.h) and released with the document; null until then. The one
    // field written after the parse: filling it changes no answer, so the
    // document counts as read-only to its readers.
    mutable PublishedArray<NodeIndex> parents;
    // The namespace of every element and attribute, built on first need by
    // namespace_table (namespaces.h), like `parents`.
    mutable PublishedNamespaces namespaces;
    // The element each xml:id value names, built on first need by id_table
    // (ids.h), like `parents`.
    mutable PublishedTable<IdTable> ids;
    // The number of namespace nodes before every record, built on first need
    // by namespace_node_starts (namespace_scopes.h), like `parents`.
    mutable PublishedArray<std::uint32_t> namespace_node_starts;
    // The elements of each name that a query listed over the whole
    // document, recorded by record_elements (name_index.h), like `parents`.
    mutable PublishedNameLists named_elements;

    XmlDocument() = default;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;
    XmlDocument(XmlDocument&& other) noexcept = default;
    XmlDocument& operator=(XmlDocument&& other) noexcept = default;
    ~XmlDocument() = default;

    // Releases the arrays and returns the record to its all-zero state.
    void release() noexcept;
    // Makes room for `capacity` records, keeping those there are: the first
    // block from the warm-memory cache, later ones by growing it (realloc).
    // Throws std::bad_alloc, leaving the array as it was.
    void reserve_nodes(std::uint64_t capacity);

    const XmlNode& node(NodeIndex i) const { return node_array[i]; }
};

// The text of a node: an attribute value (in the source, or in the side
// buffer when decoding changed it) or a text run (in the source, or in the
// side buffer when decoding changed or joined it, or among the decoded texts
// when decoding deferred it), returned without copying.
std::string_view text_view(const XmlDocument& document, std::uint32_t text_off,
                           std::uint16_t text_len, std::uint8_t node_flags);

inline std::string_view text_view(const XmlDocument& document, const XmlNode& node) {
    return text_view(document, node.text_off, node.text_len, node.node_flags);
}

// One of a few locks that serialise the builds of a document's derived data
// (the parent table, the decoded texts), chosen by the document's address.
std::mutex& derived_data_lock(const XmlDocument& document);

inline std::string_view node_name(const XmlNode& node) {
    return node.name_len == 0 ? std::string_view() : std::string_view(node.name_ptr, node.name_len);
}

}  // namespace larkspin
