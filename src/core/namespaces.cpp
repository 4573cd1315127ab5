#include "core/namespaces.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/parents.h"

namespace larkspin {

namespace {

// Serialises the builds, as the parent table's lock does: a build happens once
// per document.
std::mutex build_lock;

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

class Builder {
public:
    explicit Builder(const XmlDocument& document) : document_(document) {
        table_->uris = {std::string_view(), kXmlNamespace};
        ids_.emplace(kXmlNamespace, 1);
        bindings_["xml"].push_back(1);
    }

    std::unique_ptr<NamespaceTable> build() {
        const std::uint64_t count = document_.node_count;
        bool any = false;
        for (std::uint64_t i = kDocumentNode + 1; i < count && !any; ++i) {
            const XmlNode& node = document_.node(static_cast<NodeIndex>(i));
            if (node.node_kind == ElementNode || node.node_kind == AttributeNode) {
                const std::string_view name = node_name(node);
                any = name.find(':') != std::string_view::npos || is_declaration_name(name);
            }
        }
        if (!any) return std::move(table_);
        table_->uri_of.assign(count, 0);
        const NodeIndex* parents = parent_table(document_);
        // Elements come in document order; those still open are the
        // ancestors of the next one, so the stack is popped to its parent.
        struct Open {
            NodeIndex element;
            std::size_t undo_mark;
        };
        std::vector<Open> open;
        for (std::uint64_t i = kDocumentNode + 1; i < count; ++i) {
            const auto index = static_cast<NodeIndex>(i);
            const XmlNode& node = document_.node(index);
            if (node.node_kind != ElementNode) continue;
            while (!open.empty() && open.back().element != parents[index]) {
                close_to(open.back().undo_mark);
                open.pop_back();
            }
            open.push_back({index, undo_.size()});
            enter(index, node);
        }
        return std::move(table_);
    }

private:
    std::uint32_t intern(std::string_view uri) {
        const auto [it, inserted] = ids_.emplace(uri, static_cast<std::uint32_t>(table_->uris.size()));
        if (inserted) table_->uris.push_back(uri);
        return it->second;
    }

    void close_to(std::size_t mark) {
        while (undo_.size() > mark) {
            bindings_[undo_.back()].pop_back();
            undo_.pop_back();
        }
    }

    // The namespace `prefix` stands for here; 0 for none.
    std::uint32_t lookup(std::string_view prefix) const {
        const auto it = bindings_.find(prefix);
        return it == bindings_.end() || it->second.empty() ? 0 : it->second.back();
    }

    void enter(NodeIndex element, const XmlNode& node) {
        // Declarations first: they hold for the element's own name and its
        // attributes, whatever their order.
        for (NodeIndex a = node.first_attr; a != kNullNode; a = document_.node(a).next_sibling) {
            const XmlNode& attribute = document_.node(a);
            const std::string_view name = node_name(attribute);
            if (!is_declaration_name(name)) continue;
            table_->uri_of[a] = NamespaceTable::kDeclaration;
            const std::string_view prefix = name.size() == kXmlns.size() ? std::string_view() : name.substr(6);
            if (prefix == "xml" || prefix == "xmlns") continue;  // fixed bindings, never redeclared
            const std::string_view uri = text_view(document_, attribute);
            // "xmlns:p=''" is not allowed by Namespaces in XML 1.0; read as an undeclaration.
            bindings_[prefix].push_back(uri.empty() ? 0 : intern(uri));
            undo_.push_back(prefix);
        }
        table_->uri_of[element] = lookup(prefix_of(node_name(node)));
        for (NodeIndex a = node.first_attr; a != kNullNode; a = document_.node(a).next_sibling) {
            if (table_->uri_of[a] == NamespaceTable::kDeclaration) continue;
            const std::string_view prefix = prefix_of(node_name(document_.node(a)));
            if (!prefix.empty()) table_->uri_of[a] = lookup(prefix);
        }
    }

    const XmlDocument& document_;
    std::unique_ptr<NamespaceTable> table_ = std::make_unique<NamespaceTable>();
    std::unordered_map<std::string_view, std::uint32_t> ids_;
    // The namespaces each prefix is bound to by the open elements, innermost
    // last; "" is the default namespace.
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> bindings_;
    std::vector<std::string_view> undo_;  // the prefixes bound by the open elements, in order
};

}  // namespace

void PublishedNamespaces::reset() noexcept { delete pointer_.exchange(nullptr); }

const NamespaceTable& build_namespace_table(const XmlDocument& document) {
    const std::lock_guard<std::mutex> guard(build_lock);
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
