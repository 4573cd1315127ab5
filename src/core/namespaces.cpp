#include "core/namespaces.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/byte_search.h"
#include "core/ranges.h"

namespace larkspin {

namespace {

constexpr std::string_view kXmlns = "xmlns";

bool is_declaration_name(std::string_view name) {
    return name.substr(0, kXmlns.size()) == kXmlns && (name.size() == kXmlns.size() || name[kXmlns.size()] == ':');
}

// The prefix of a name: before its first ':', empty without one. A name
// that begins or ends with ':' has no usable prefix either.
std::string_view prefix_of(std::string_view name) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return {};
    return name.substr(0, colon);
}

// Whether a name may put a record in a namespace: only a declaration
// ("xmlns", "xmlns:p") binds a prefix, and only "xml" is bound without one,
// so a document none of whose names begins with "xml" and goes on has every
// record in no namespace (a prefix that nothing binds leaves its name in
// none). Most documents are such, and this runs on each of their names.
[[gnu::always_inline]] inline bool may_name_namespace(const XmlNode& node) {
    const char* name = node.name_ptr;
    return node.name_len > 3 && name[0] == 'x' && name[1] == 'm' && name[2] == 'l';
}

// Where the parser can begin a name: an element's right after '<'; an
// attribute's after white space, a value's closing quote, or an unquoted
// '=' (parse_start_tag). So an "xml" that follows any other byte is no
// name's start, and a source whose every "xml" does so (most often the one
// of its XML declaration, after "<?") has no name beginning with it.
// fuzz_parse checks the rule against the store of every input it parses.
bool may_start_name_after(char before) {
    return static_cast<unsigned char>(before) <= 0x20 || before == '<' || before == '"' || before == '\'' ||
           before == '=';
}

// One pass over the store in document order. Until the first element that
// declares a namespace or bears a name with the prefix "xml" (found by a
// scan that reads each record once and its name's first bytes), every record
// is in no namespace and the table stays unallocated; the scan looks at
// nothing else, so the first build costs a document without namespaces a
// fraction of its parse. From that element on, the elements still open are
// those whose subtree (a run of consecutive records) has not ended, each
// kept with the index where its run ends (its next sibling, or, without one,
// where its parent's run ends), and each element's declarations are bound
// for its run and undone when it closes.
class Builder {
public:
    explicit Builder(const XmlDocument& document) : document_(document) {
        table_->uris = {std::string_view(), kXmlNamespace};
        ids_.emplace(kXmlNamespace, 1);
        bindings_["xml"].push_back(1);
    }

    std::unique_ptr<NamespaceTable> build() {
        const std::uint64_t count = document_.node_count;
        // Stores index their records with 32 bits, so the count fits one.
        store_end_ = static_cast<NodeIndex>(count);
        if (!names_may_begin_with_xml(document_)) return std::move(table_);
        const NodeIndex first = first_element_in_namespace();
        if (first == kNullNode) return std::move(table_);
        table_->uri_of.assign(count, 0);
        open_ancestors(first);
        for (std::uint64_t i = first; i < count; ++i) {
            const auto index = static_cast<NodeIndex>(i);
            const XmlNode& node = document_.node(index);
            if (node.node_kind != ElementNode) continue;
            while (!open_.empty() && open_.back().end <= index) {
                close_to(open_.back().undo_mark);
                open_.pop_back();
            }
            open_.push_back({run_end(node), undo_.size()});
            enter(index, node);
        }
        return std::move(table_);
    }

private:
    struct Open {
        NodeIndex end;          // where the element's run of records ends
        std::size_t undo_mark;  // undo_'s size when it opened
    };

    // The first element whose name or attributes' names may be in a
    // namespace; 0 for none. An element's attributes follow it in the store.
    NodeIndex first_element_in_namespace() const {
        NodeIndex element = kNullNode;
        for (std::uint64_t i = kDocumentNode + 1; i < store_end_; ++i) {
            const XmlNode& node = document_.node(static_cast<NodeIndex>(i));
            if (node.node_kind == ElementNode) {
                element = static_cast<NodeIndex>(i);
            } else if (node.node_kind != AttributeNode) {
                continue;
            }
            if (may_name_namespace(node)) return element;
        }
        return kNullNode;
    }

    // Where the run of records of `element` ends: at its next sibling, or
    // where the innermost open element's (its parent's) run ends.
    NodeIndex run_end(const XmlNode& element) const {
        if (element.next_sibling != kNullNode) return element.next_sibling;
        return open_.empty() ? store_end_ : open_.back().end;
    }

    // Opens the ancestors of `element`, which declare nothing: found going
    // down from the document node through the child whose run holds it, each
    // sibling passed once.
    void open_ancestors(NodeIndex element) {
        for (NodeIndex at = document_.node(kDocumentNode).first_child; at != kNullNode && at != element;) {
            const XmlNode& node = document_.node(at);
            const NodeIndex end = run_end(node);
            if (element >= end) {
                at = node.next_sibling;
                continue;
            }
            open_.push_back({end, undo_.size()});
            at = node.first_child;
        }
    }

    std::uint32_t intern(std::string_view uri) {
        const auto [it, inserted] = ids_.emplace(uri, static_cast<std::uint32_t>(table_->uris.size()));
        if (inserted) table_->uris.push_back(uri);
        return it->second;
    }

    void bind(std::string_view prefix, std::uint32_t uri) {
        if (prefix.empty()) {
            defaults_.push_back(default_);
            default_ = uri;
        } else {
            bindings_[prefix].push_back(uri);
        }
        undo_.push_back(prefix);
    }

    void close_to(std::size_t mark) {
        while (undo_.size() > mark) {
            if (undo_.back().empty()) {
                default_ = defaults_.back();
                defaults_.pop_back();
            } else {
                bindings_[undo_.back()].pop_back();
            }
            undo_.pop_back();
        }
    }

    // The namespace `prefix` stands for here; 0 for none.
    std::uint32_t lookup(std::string_view prefix) const {
        if (prefix.empty()) return default_;
        const auto it = bindings_.find(prefix);
        return it == bindings_.end() || it->second.empty() ? 0 : it->second.back();
    }

    void enter(NodeIndex element, const XmlNode& node) {
        // Declarations first: they hold for the element's own name and its
        // attributes, whatever their order.
        for (const NodeIndex a : attributes(document_, node)) {
            const XmlNode& attribute = document_.node(a);
            const std::string_view name = node_name(attribute);
            if (!is_declaration_name(name)) continue;
            table_->uri_of[a] = NamespaceTable::kDeclaration;
            const std::string_view prefix = name.size() == kXmlns.size() ? std::string_view() : name.substr(6);
            if (prefix == "xml" || prefix == "xmlns") continue;  // fixed bindings, never redeclared
            const std::string_view uri = text_view(document_, attribute);
            // "xmlns:p=''" is not allowed by Namespaces in XML 1.0; read as an undeclaration.
            bind(prefix, uri.empty() ? 0 : intern(uri));
        }
        table_->uri_of[element] = lookup(prefix_of(node_name(node)));
        for (const NodeIndex a : attributes(document_, node)) {
            if (table_->uri_of[a] == NamespaceTable::kDeclaration) continue;
            const std::string_view prefix = prefix_of(node_name(document_.node(a)));
            if (!prefix.empty()) table_->uri_of[a] = lookup(prefix);
        }
    }

    const XmlDocument& document_;
    std::unique_ptr<NamespaceTable> table_ = std::make_unique<NamespaceTable>();
    std::unordered_map<std::string_view, std::uint32_t> ids_;
    // The namespaces each prefix is bound to by the open elements, innermost
    // last; the default namespace, which most elements read, is kept apart:
    // `default_` in scope, `defaults_` those it hides.
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> bindings_;
    std::uint32_t default_ = 0;
    std::vector<std::uint32_t> defaults_;
    std::vector<std::string_view> undo_;  // the prefixes bound by the open elements, in order ("" the default)
    std::vector<Open> open_;              // the open elements, outermost first
    NodeIndex store_end_ = 0;
};

}  // namespace

bool names_may_begin_with_xml(const XmlDocument& document) {
    // An entity's elements are named in its replacement text, a hand-built
    // store's anywhere.
    if (document.entities != nullptr || document.source == nullptr || document.source_size == 0) return true;
    const char* const source = document.source;
    const auto n = static_cast<std::size_t>(document.source_size);
    // 'x' is rare in markup and prose, so a search for it alone stops at few
    // places (MAME's vgmplay.xml: 4,393 in 20 MB).
    for (std::size_t at = find_byte(source, n, 0, 'x'); at + 3 <= n; at = find_byte(source, n, at + 1, 'x')) {
        if (source[at + 1] == 'm' && source[at + 2] == 'l' && (at == 0 || may_start_name_after(source[at - 1]))) {
            return true;
        }
    }
    return false;
}

void release_table(const NamespaceTable* table) noexcept { delete table; }

const NamespaceTable& build_namespace_table(const XmlDocument& document) {
    const std::lock_guard<std::mutex> guard(derived_data_lock(document));
    const NamespaceTable* table = document.namespaces.load(std::memory_order_relaxed);
    if (table == nullptr) {
        table = Builder(document).build().release();
        document.namespaces.store(table, std::memory_order_release);
    }
    return *table;
}

std::string_view local_name(const XmlDocument& document, const NamespaceTable& table, NodeIndex node) {
    const std::string_view name = node_name(document.node(node));
    const std::uint32_t id = table.namespace_of(node);
    if (id == 0 || id == NamespaceTable::kDeclaration) {
        // A declaration's local name is its prefix, as XPath's namespace nodes would name it.
        return id == 0 ? name : (name.size() > kXmlns.size() ? name.substr(kXmlns.size() + 1) : std::string_view());
    }
    const std::string_view prefix = prefix_of(name);
    return prefix.empty() ? name : name.substr(prefix.size() + 1);
}

}  // namespace larkspin
