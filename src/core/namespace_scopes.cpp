#include "core/namespace_scopes.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

#include "core/namespaces.h"
#include "core/parents.h"
#include "core/ranges.h"

namespace larkspin {

namespace {

// A declaration that binds a prefix of its own: "xmlns:xml" and
// "xmlns:xmlns" name fixed bindings, which the namespace table ignores too.
bool binds_prefix(std::string_view prefix) { return prefix != "xml" && prefix != "xmlns"; }

// One pass over the store in document order, keeping for each prefix
// whether the open elements bind it, innermost last: an element has its
// parent's count of namespace nodes, plus one for each prefix its own
// declarations bind that the parent's scope does not, less one for each they
// undeclare. Null when the total reaches kMaxNamespaceNodes.
std::uint32_t* build_starts(const XmlDocument& document, const NamespaceTable& table, const NodeIndex* parents) {
    const std::uint64_t count = document.node_count;
    if (count >= kMaxNamespaceNodes) return nullptr;
    auto* starts = static_cast<std::uint32_t*>(std::malloc((count + 1) * sizeof(std::uint32_t)));
    if (starts == nullptr) throw std::bad_alloc();
    struct Open {
        NodeIndex element;
        std::size_t undo_mark;  // undo's size when it opened
        std::uint32_t count;    // its namespace nodes
    };
    std::vector<Open> open;
    std::unordered_map<std::string_view, std::vector<bool>> bound;
    std::vector<std::string_view> undo;  // the prefixes the open elements declare, in order
    const bool declares = !table.uri_of.empty();
    std::uint64_t total = 0;
    try {
        for (std::uint64_t i = 0; i < count; ++i) {
            starts[i] = static_cast<std::uint32_t>(total);
            const auto index = static_cast<NodeIndex>(i);
            const XmlNode& node = document.node(index);
            if (node.node_kind != ElementNode) continue;
            while (!open.empty() && open.back().element != parents[index]) {
                for (; undo.size() > open.back().undo_mark; undo.pop_back()) bound[undo.back()].pop_back();
                open.pop_back();
            }
            std::int64_t here = open.empty() ? 1 : open.back().count;  // 1: the "xml" prefix
            const std::size_t mark = undo.size();
            for (NodeIndex a = declares ? node.first_attr : kNullNode; a != kNullNode; a = document.node(a).next_sibling) {
                if (!table.is_declaration(a)) continue;
                const std::string_view prefix = declared_prefix(document, a);
                if (!binds_prefix(prefix)) continue;
                std::vector<bool>& bindings = bound[prefix];
                const bool was = !bindings.empty() && bindings.back();
                const bool is = !text_view(document, document.node(a)).empty();
                bindings.push_back(is);
                undo.push_back(prefix);
                here += static_cast<int>(is) - static_cast<int>(was);
            }
            open.push_back({index, mark, static_cast<std::uint32_t>(here)});
            total += static_cast<std::uint64_t>(here);
            if (total >= kMaxNamespaceNodes) {
                std::free(starts);
                return nullptr;
            }
        }
    } catch (...) {
        std::free(starts);
        throw;
    }
    starts[count] = static_cast<std::uint32_t>(total);
    return starts;
}

}  // namespace

std::string_view declared_prefix(const XmlDocument& document, NodeIndex declaration) {
    const std::string_view name = node_name(document.node(declaration));
    constexpr std::string_view kXmlns = "xmlns";
    return name.size() > kXmlns.size() ? name.substr(kXmlns.size() + 1) : std::string_view();
}

const std::uint32_t* build_namespace_node_starts(const XmlDocument& document) {
    // Both tables take the lock that this build takes, so they come first.
    const NamespaceTable& table = namespace_table(document);
    const NodeIndex* parents = parent_table(document);
    const std::lock_guard<std::mutex> guard(derived_data_lock(document));
    std::uint32_t* starts = document.namespace_node_starts.load(std::memory_order_relaxed);
    if (starts == nullptr) {
        starts = build_starts(document, table, parents);
        if (starts != nullptr) document.namespace_node_starts.store(starts, std::memory_order_release);
    }
    return starts;
}

void in_scope_declarations(const XmlDocument& document, NodeIndex element, std::vector<NodeIndex>& out) {
    out.assign(1, kNullNode);  // "xml"
    const NamespaceTable& table = namespace_table(document);
    if (table.uri_of.empty()) return;  // no declarations
    struct Candidate {
        std::string_view prefix;
        std::uint32_t depth;  // 0 on the element itself, 1 on its parent...
        NodeIndex declaration;
    };
    std::vector<Candidate> candidates;
    std::uint32_t depth = 0;
    for (NodeIndex at = element; at != kNullNode && document.node(at).node_kind == ElementNode;
         at = parent_of(document, at), ++depth) {
        for (const NodeIndex a : attributes(document, at)) {
            if (!table.is_declaration(a)) continue;
            const std::string_view prefix = declared_prefix(document, a);
            if (binds_prefix(prefix)) candidates.push_back({prefix, depth, a});
        }
    }
    // The nearest declaration of each prefix wins, and of two on one element
    // the later, as in the namespace table.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
        if (x.prefix != y.prefix) return x.prefix < y.prefix;
        if (x.depth != y.depth) return x.depth < y.depth;
        return x.declaration > y.declaration;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0 && candidates[i].prefix == candidates[i - 1].prefix) continue;
        if (text_view(document, document.node(candidates[i].declaration)).empty()) continue;  // undeclared
        candidates[kept++] = candidates[i];
    }
    candidates.resize(kept);
    // Outermost element first, each element's declarations last written first.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
        if (x.depth != y.depth) return x.depth > y.depth;
        return x.declaration > y.declaration;
    });
    for (const Candidate& candidate : candidates) out.push_back(candidate.declaration);
}

}  // namespace larkspin
