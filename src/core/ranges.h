// A node's children, its attributes and the run of records below it as
// ranges over the store:
//
//     for (const NodeIndex child : children(document, element)) ...
//     for (const NodeIndex a : attributes(document, element)) ...
//     for (const NodeIndex record : descendant_run(document, element)) ...
//
// Both lists are chains of records linked by next_sibling (core/document.h),
// so the iterator holds the document and the index of the record it is at,
// and stepping reads that record's next_sibling: compiled inline, the same
// instructions as the loop written out.
#pragma once

#include <cstddef>
#include <iterator>

#include "core/document.h"
#include "core/subtree.h"

namespace larkspin {

class SiblingRange {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = NodeIndex;
        using difference_type = std::ptrdiff_t;
        using pointer = const NodeIndex*;
        using reference = NodeIndex;

        iterator() = default;
        iterator(const XmlDocument* document, NodeIndex at) : document_(document), at_(at) {}
        NodeIndex operator*() const { return at_; }
        iterator& operator++() {
            at_ = document_->node(at_).next_sibling;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }
        bool operator!=(const iterator& other) const { return at_ != other.at_; }

    private:
        const XmlDocument* document_ = nullptr;
        NodeIndex at_ = kNullNode;
    };

    SiblingRange(const XmlDocument& document, NodeIndex first) : document_(&document), first_(first) {}
    iterator begin() const { return {document_, first_}; }
    iterator end() const { return {document_, kNullNode}; }
    bool empty() const { return first_ == kNullNode; }

private:
    const XmlDocument* document_;
    NodeIndex first_;
};

// The children of `node` in document order: none for an attribute, a text
// and the other records without children.
inline SiblingRange children(const XmlDocument& document, const XmlNode& node) {
    return {document, node.first_child};
}
inline SiblingRange children(const XmlDocument& document, NodeIndex node) {
    return children(document, document.node(node));
}

// The attribute records of `node` in the order written, namespace
// declarations included: none for a record other than an element.
inline SiblingRange attributes(const XmlDocument& document, const XmlNode& node) {
    return {document, node.first_attr};
}
inline SiblingRange attributes(const XmlDocument& document, NodeIndex node) {
    return attributes(document, document.node(node));
}

// Consecutive records, from `begin` up to `end`.
class RecordRun {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = NodeIndex;
        using difference_type = std::ptrdiff_t;
        using pointer = const NodeIndex*;
        using reference = NodeIndex;

        iterator() = default;
        explicit iterator(NodeIndex at) : at_(at) {}
        NodeIndex operator*() const { return at_; }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const iterator& other) const { return at_ == other.at_; }
        bool operator!=(const iterator& other) const { return at_ != other.at_; }

    private:
        NodeIndex at_ = 0;
    };

    RecordRun(NodeIndex begin, NodeIndex end) : begin_(begin), end_(end < begin ? begin : end) {}
    iterator begin() const { return iterator(begin_); }
    iterator end() const { return iterator(end_); }
    NodeIndex first() const { return begin_; }
    NodeIndex stop() const { return end_; }  // one past the last record
    std::size_t size() const { return end_ - begin_; }
    bool empty() const { return begin_ == end_; }

private:
    NodeIndex begin_;
    NodeIndex end_;
};

// The run of records that holds the descendants of `node` (an element or the
// document node), in document order: from the record after it to the end of
// its subtree (core/subtree.h). Its attributes lie in the run too, and their
// attributes' records (node_kind AttributeNode) are no descendants, so a
// caller that wants descendants skips them. Empty for a node without
// children: an empty element, and every other kind of record. Throws
// std::bad_alloc, as subtree_end does, when the parent table cannot be built.
inline RecordRun descendant_run(const XmlDocument& document, NodeIndex node) {
    if (document.node(node).first_child == 0) return {node, node};
    return {static_cast<NodeIndex>(node + 1), subtree_end(document, node)};
}

}  // namespace larkspin
