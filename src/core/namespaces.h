// The namespace of every element and attribute, found once per document.
//
// The store keeps names as written ("p:item", "xmlns:p"), so the namespace a
// prefix stands for is a search through the declarations in scope. The first
// call that needs one builds a table of every record's namespace in one pass
// over the store, in document order with the declarations of the open
// elements kept by prefix, and keeps it with the document; later lookups,
// from any call on that document, are one load. The store itself stays
// read-only. A document none of whose element or attribute names begins
// with "xml" (no declaration, no name with the prefix xml) has every record
// in no namespace, by the rules below. Most documents are such, and one
// search of their source for "xml" settles it without reading the store.
//
// The rules, as the Namespaces in XML recommendation gives them, with one
// choice of our own for the prefixes that a tolerant parse lets through:
// - "xmlns" and "xmlns:p" attributes are declarations, not attributes in a
//   namespace; "xmlns=''" undeclares the default namespace;
// - an unprefixed element is in the default namespace in scope (none when
//   none is declared), an unprefixed attribute is in no namespace;
// - the prefix "xml" is always bound to the XML namespace;
// - a prefix that no declaration in scope binds leaves the name in no
//   namespace, and its local name is the whole name as written ("p:x"), as
//   lxml reports such a name.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/document.h"

namespace larkspin {

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

struct NamespaceTable {
    // The uri_of value of an "xmlns" or "xmlns:p" attribute.
    static constexpr std::uint32_t kDeclaration = 0xFFFFFFFF;

    // Indexed by record: an index into `uris` for an element or attribute in
    // a namespace, 0 for no namespace (and for every other record), or
    // kDeclaration. Empty when no name of the document begins with "xml",
    // which leaves every record in no namespace.
    std::vector<std::uint32_t> uri_of;
    // Each namespace once, in the order first met: uris[0] is "" (none), and
    // uris[1] the XML namespace. Views into the document's texts.
    std::vector<std::string_view> uris;

    std::uint32_t namespace_of(NodeIndex node) const { return node < uri_of.size() ? uri_of[node] : 0; }
    bool is_declaration(NodeIndex node) const { return namespace_of(node) == kDeclaration; }
    // The namespace URI of an element or attribute; "" for none.
    std::string_view uri(NodeIndex node) const {
        const std::uint32_t id = namespace_of(node);
        return id == kDeclaration ? std::string_view() : uris[id];
    }
};

// False when no element or attribute name of `document` can begin with
// "xml", told from its source bytes alone; true when one may (and for a store
// whose names may lie outside its source: built by hand, or holding an
// entity's elements). See namespaces.cpp for the rule.
bool names_may_begin_with_xml(const XmlDocument& document);

// namespace_table's first call on a document: builds the table under a lock,
// unless another thread has just done so. Call namespace_table instead.
const NamespaceTable& build_namespace_table(const XmlDocument& document);

// The namespace table of `document`. Built by the first call and kept until
// the document is released; safe to call from several threads at once.
// Throws std::bad_alloc when the table cannot be allocated, leaving the
// document as it was.
inline const NamespaceTable& namespace_table(const XmlDocument& document) {
    const NamespaceTable* table = document.namespaces.load(std::memory_order_acquire);
    return table != nullptr ? *table : build_namespace_table(document);
}

// The local part of the name of `node` (an element or attribute): after the
// first ':' when the name is in a namespace and prefixed, else the whole name.
std::string_view local_name(const XmlDocument& document, const NamespaceTable& table, NodeIndex node);

}  // namespace larkspin
