// Node tests, for the evaluator's loops over the axes (xpath/axes.h).
//
// One type per kind of test, each a call that takes a record and its index:
// the loops over an axis are compiled once per type with the test inlined,
// and the test is chosen once per step (with_node_test) rather than switched
// on for every node. Over 30 000 item records, a test switched on per node
// cost the standard reading's "//item/name/text()" twice the instructions of
// the tolerant reading's walk.
//
// The readings choose differently for the same step. The tolerant one matches
// names byte for byte as written ("p:a" is the name "p:a"), selects text
// nodes only on the child and descendant axes (CDATA sections are not text
// to it), and on the attribute axis knows only names and "*". The standard
// one follows XPath 1.0: each axis has its principal node type (attributes
// on the attribute axis, elements elsewhere), names are matched by
// namespace URI and local name through the document's namespace table, and
// text() selects text and CDATA alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/document.h"
#include "core/namespaces.h"
#include "core/ranges.h"
#include "xpath/ast.h"

namespace larkspin::xpath {

// Whether two byte strings are equal; the first byte rejects most unequal
// ones without a memcmp call, which cost "@id='i4242'" a fifth of its
// instructions when both the name and the value went through one.
[[gnu::always_inline]] inline bool same_bytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

// Whether the record's name is `name`, compared field by field, the length
// first: through node_name() (one more branch, for an empty name) and
// same_bytes, the scans of the tolerant "//name | //note" over 30 000 item
// records took 6% more instructions.
[[gnu::always_inline]] inline bool name_equals(const XmlNode& node, std::string_view name) {
    return node.name_len == name.size() &&
           (name.empty() || (node.name_ptr[0] == name[0] && std::memcmp(node.name_ptr, name.data(), name.size()) == 0));
}

// The value of an attribute named `name` (byte for byte) of `node`, viewed in
// the document; empty when the node has no such attribute.
[[gnu::always_inline]] inline std::string_view attribute_value(const XmlDocument& document, NodeIndex node,
                                                               std::string_view name) {
    for (const NodeIndex a : attributes(document, node)) {
        const XmlNode& attribute = document.node(a);
        if (name_equals(attribute, name)) return text_view(document, attribute);
    }
    return {};
}

// The kinds are template arguments, constants in the loops: read from a
// field, the kind cost the standard "//name | //note" over 30 000 item
// records 9% more instructions.
template <std::uint8_t kPrincipal>
struct NameTest {  // a name of the principal node type, compared as bytes
    std::string_view name;
    [[gnu::always_inline]] bool operator()(NodeIndex, const XmlNode& node) const {
        return node.node_kind == kPrincipal && name_equals(node, name);
    }
};
struct NamespacedNameTest {  // a local name with its namespace, looked up in the document's table
    std::uint8_t principal;
    std::string_view name;
    std::string_view uri;
    const XmlDocument* document;
    const NamespaceTable* table;
    [[gnu::always_inline]] bool operator()(NodeIndex index, const XmlNode& node) const {
        return node.node_kind == principal && table->uri(index) == uri &&
               same_bytes(local_name(*document, *table, index), name);
    }
};
struct NamespaceAnyTest {  // "p:*" in a document with namespaces
    std::uint8_t principal;
    std::string_view uri;
    const NamespaceTable* table;
    [[gnu::always_inline]] bool operator()(NodeIndex index, const XmlNode& node) const {
        return node.node_kind == principal && table->uri(index) == uri;
    }
};
template <std::uint8_t kKind>
struct KindTest {  // "*" (the principal node type), comment(), the tolerant reading's text()
    [[gnu::always_inline]] bool operator()(NodeIndex, const XmlNode& node) const { return node.node_kind == kKind; }
};
struct AnyNodeTest {  // node()
    [[gnu::always_inline]] bool operator()(NodeIndex, const XmlNode&) const { return true; }
};

// The text children of the document node that the standard reading does not
// see: white space outside the document element (xpath/standard_value.h).
// They lie outside the document element's run of records, where every other
// text node of a well-formed document lies, so that run is asked first.
struct BlankOutside {
    NodeIndex inside_begin = 0, inside_end = 0;  // the document element's run
    std::vector<NodeIndex> texts;                // in document order
    [[gnu::always_inline]] bool contains(NodeIndex index) const {
        if (index >= inside_begin && index < inside_end) return false;
        return std::binary_search(texts.begin(), texts.end(), index);
    }
};
inline const BlankOutside kNoBlankOutside{};
struct TextOrCDataTest {  // the standard reading's text()
    const BlankOutside* blank;
    [[gnu::always_inline]] bool operator()(NodeIndex index, const XmlNode& node) const {
        return (node.node_kind == TextNode && !blank->contains(index)) || node.node_kind == CDataNode;
    }
};
struct StandardAnyNodeTest {  // the standard reading's node()
    const BlankOutside* blank;
    [[gnu::always_inline]] bool operator()(NodeIndex index, const XmlNode& node) const {
        return node.node_kind != TextNode || !blank->contains(index);
    }
};
struct ProcessingInstructionTest {
    std::string_view target;  // empty: any
    [[gnu::always_inline]] bool operator()(NodeIndex, const XmlNode& node) const {
        return node.node_kind == ProcessingInstructionNode && (target.empty() || same_bytes(node_name(node), target));
    }
};
struct NoNodeTest {  // a test the axis never satisfies
    [[gnu::always_inline]] bool operator()(NodeIndex, const XmlNode&) const { return false; }
};

// Calls body(test) with the node test of `step` on its axis, as the reading
// `kStandard` reads it. `namespaces` is the document's namespace table, or
// null when the document declares no namespace, and `blank` the text the
// standard reading does not see, needed only when the step's test is text()
// or node() on another axis than self (the tolerant reading reads neither).
// The self axis sees its node whatever it is: a handle on such text stays a
// context of its own.
template <bool kStandard, typename Body>
decltype(auto) with_node_test(const TreeNode& step, const XmlDocument& document, const NamespaceTable* namespaces,
                              const BlankOutside* blank, Body&& body) {
    const Axis axis = QueryTree::axis(step);
    const auto principal = static_cast<std::uint8_t>(axis == Axis::Attribute ? AttributeNode : ElementNode);
    if constexpr (!kStandard) {
        if (axis == Axis::Attribute && step.test != NodeTest::Name && step.test != NodeTest::Any) {
            return body(NoNodeTest{});
        }
    }
    switch (step.test) {
        case NodeTest::Name:
            if constexpr (kStandard) {
                if (namespaces != nullptr) {
                    return body(NamespacedNameTest{principal, step.text, step.uri, &document, namespaces});
                }
                if (!step.uri.empty()) return body(NoNodeTest{});  // a namespace the document never declares
            }
            if (axis == Axis::Attribute) return body(NameTest<AttributeNode>{step.text});
            return body(NameTest<ElementNode>{step.text});
        case NodeTest::Any:
            if (axis == Axis::Attribute) return body(KindTest<AttributeNode>{});
            return body(KindTest<ElementNode>{});
        case NodeTest::Text:
            if constexpr (kStandard) {
                return body(TextOrCDataTest{axis == Axis::Self ? &kNoBlankOutside : blank});
            } else {
                const bool downwards = axis == Axis::Child || axis == Axis::Descendant || axis == Axis::DescendantOrSelf;
                if (!downwards) return body(NoNodeTest{});
                return body(KindTest<TextNode>{});
            }
        case NodeTest::Comment: return body(KindTest<CommentNode>{});
        case NodeTest::Node:
            if constexpr (kStandard) {
                if (axis != Axis::Self) return body(StandardAnyNodeTest{blank});
            }
            return body(AnyNodeTest{});
        case NodeTest::ProcessingInstruction: return body(ProcessingInstructionTest{step.text});
        case NodeTest::NamespaceAny:
            if (namespaces == nullptr) return body(NoNodeTest{});
            return body(NamespaceAnyTest{principal, step.uri, namespaces});
    }
    return body(NoNodeTest{});
}

}  // namespace larkspin::xpath
