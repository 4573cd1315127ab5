// The evaluator's location paths, steps and predicate positions, for both
// readings (xpath/evaluator.h).
//
// The tolerant reading applies each step to every node of its list in turn
// and keeps what they give, repeats included, in that order; its unions
// merge their members into document order. The standard reading's node-sets
// are in document order without repeats: each step's result is sorted when
// several context nodes may overlap, and a reverse axis from one node is
// reversed back. Both renumber the positions after each predicate; a
// predicate that gives a number keeps the candidate at that position (the
// tolerant reading truncates the number, the standard one wants it exact).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/name_index.h"
#include "core/parents.h"
#include "core/ranges.h"
#include "core/subtree.h"
#include "xpath/evaluator/axes.h"
#include "xpath/evaluator/evaluator.h"
#include "xpath/evaluator/namespace_axis.h"
#include "xpath/standard_value.h"
#include "xpath/work.h"

namespace larkspin::xpath {

namespace {

bool is_plain_descendant_or_self(const TreeNode& step) {
    return QueryTree::axis(step) == Axis::DescendantOrSelf && step.test == NodeTest::Node && step.child_count == 0;
}

bool is_reverse(Axis axis) {
    return axis == Axis::Parent || axis == Axis::Ancestor || axis == Axis::AncestorOrSelf ||
           axis == Axis::PrecedingSibling || axis == Axis::Preceding;
}

// Inlined where the walks call it, so that the node test is settled once per
// call rather than once per child: as a call of its own it cost "//item[last()]"
// over 30 000 item records a quarter more instructions.
template <typename Test>
[[gnu::always_inline]] inline void append_children(const XmlDocument& document, const XmlNode& parent,
                                                   const Test& matches, NodeSet& out) {
    for (const NodeIndex child : children(document, parent)) {
        if (matches(child, document.node(child))) out.push_back(child);
    }
}

// Calls visit(index, node) for every descendant of `origin` in document
// order: depth-first, each node before its children. The stack `pending`
// holds the next sibling of every node being descended into, so depth costs
// heap, not stack; a visit that may start another traversal needs a stack of
// its own.
template <typename Visit>
[[gnu::always_inline]] inline void for_each_descendant(Evaluation& evaluation, std::vector<NodeIndex>& pending,
                                                       NodeIndex origin, Visit&& visit) {
    const XmlDocument& document = evaluation.document;
    pending.clear();
    NodeIndex index = document.node(origin).first_child;
    while (index != 0) {
        spend_work(evaluation, 1);
        const XmlNode& node = document.node(index);
        visit(index, node);
        if (node.first_child != 0) {
            if (node.next_sibling != 0) pending.push_back(node.next_sibling);
            index = node.first_child;
        } else if (node.next_sibling != 0) {
            index = node.next_sibling;
        } else if (!pending.empty()) {
            index = pending.back();
            pending.pop_back();
        } else {
            index = 0;
        }
    }
}

// A predicate that keeps one position of its list whatever the candidates
// are: a constant number (the standard reading wants it exact, the tolerant
// one truncates it), or last().
struct PositionPredicate {
    enum Kind : std::uint8_t { kNone, kNumber, kLast };
    Kind kind = kNone;
    double wanted = 0.0;  // kNumber's position; below 1 (a fraction, in the standard reading) none
};

template <bool kStandard>
PositionPredicate position_predicate(const TreeNode& expr) {
    if (expr.kind == TreeKind::FunctionCall && QueryTree::function(expr) == Function::Last) {
        return {PositionPredicate::kLast, 0.0};
    }
    if constexpr (kStandard) {
        if (expr.kind != TreeKind::NumberLiteral) return {};
        return {PositionPredicate::kNumber, expr.number == std::floor(expr.number) ? expr.number : 0.0};
    } else {
        if (expr.folded != Folded::Number) return {};
        return {PositionPredicate::kNumber, std::trunc(expr.number)};
    }
}

// The sibling just before `node` in the child chain of `parent`, 0 for the
// first child. The chains link forwards only, but the store's layout gives
// it: the record before `node` is the parent, one of its attributes, or the
// last record of the previous sibling's subtree, whose ancestors lead up to
// that sibling. Each step up is counted. Over all the nodes of a document
// the steps add up to its size (a step up from the record before a node is
// a level its depth drops by from that record), so asking each node for its
// previous sibling is linear, and needs no table.
NodeIndex previous_sibling(Evaluation& evaluation, NodeIndex node, NodeIndex parent) {
    const NodeIndex* parents = parent_table(evaluation.document);
    for (NodeIndex before = node - 1; before > parent;) {
        spend_work(evaluation, 1);
        const NodeIndex up = parents[before];
        if (up == parent) return evaluation.document.node(before).node_kind == AttributeNode ? kNullNode : before;
        before = up;
    }
    return kNullNode;
}

// The last child of `parent`, which has children: the last record of its
// subtree lies in the last child's, whose ancestors lead up to it.
NodeIndex last_child(Evaluation& evaluation, NodeIndex parent) {
    const NodeIndex* parents = parent_table(evaluation.document);
    NodeIndex last = subtree_end(evaluation.document, parent) - 1;
    for (; parents[last] != parent; last = parents[last]) spend_work(evaluation, 1);
    return last;
}

// The node of a sibling axis from `origin` that passes `matches` at the
// position `wanted` names, in the order the reading gives the axis (as
// append_axis lists it), or 0: the axis is walked from the end nearer to
// that position, only as far as it. Listed whole and then filtered, the
// axis made "//*[following-sibling::*[1] = 'zz']" over 100 000 siblings
// quadratic.
template <bool kStandard, typename Test>
NodeIndex sibling_at(Evaluation& evaluation, NodeIndex origin, Axis axis, const Test& matches,
                     PositionPredicate wanted) {
    const XmlDocument& document = evaluation.document;
    const XmlNode& node = document.node(origin);
    if (wanted.kind == PositionPredicate::kNumber && wanted.wanted < 1.0) return kNullNode;
    if (kStandard && node.node_kind == AttributeNode) return kNullNode;
    // Walks the chain from `from` (included) by `next` up to `stop`
    // (excluded): the match at the wanted number, or, for last(), the first
    // match, the walk starting from the axis's far end.
    const auto walk = [&](NodeIndex from, NodeIndex stop, auto&& next) {
        double matched = 0.0;
        for (NodeIndex at = from; at != kNullNode && at != stop; at = next(at)) {
            spend_work(evaluation, 1);
            if (!matches(at, document.node(at))) continue;
            if (wanted.kind == PositionPredicate::kLast || ++matched == wanted.wanted) return at;
        }
        return kNullNode;
    };
    const auto forwards = [&](NodeIndex at) { return document.node(at).next_sibling; };
    if (axis == Axis::FollowingSibling) {
        if (wanted.kind == PositionPredicate::kNumber) return walk(node.next_sibling, kNullNode, forwards);
        if (node.next_sibling == kNullNode) return kNullNode;
        if (node.node_kind == AttributeNode) {  // the tolerant reading's attribute list, short: walked whole
            NodeIndex last = kNullNode;
            for (NodeIndex at = node.next_sibling; at != kNullNode; at = document.node(at).next_sibling) {
                spend_work(evaluation, 1);
                if (matches(at, document.node(at))) last = at;
            }
            return last;
        }
        const NodeIndex parent = parent_of(document, origin);
        return walk(last_child(evaluation, parent), origin,
                    [&](NodeIndex at) { return previous_sibling(evaluation, at, parent); });
    }
    // The preceding siblings: nearest first in the standard reading, in
    // document order in the tolerant one.
    const NodeIndex parent = parent_on_axes<kStandard>(document, origin);
    if (parent == kNullNode) return kNullNode;
    const auto backwards = [&](NodeIndex at) { return previous_sibling(evaluation, at, parent); };
    const bool nearest_first = kStandard == (wanted.kind == PositionPredicate::kNumber);
    if (nearest_first) return walk(previous_sibling(evaluation, origin, parent), kNullNode, backwards);
    return walk(document.node(parent).first_child, origin, forwards);
}

// Asks the processor for the record of a candidate that a loop over
// candidates far apart meets a few turns later, and for the records after
// it, where an element's attributes lie. Without it, "//item[@id='i4242']"
// over 30 000 item records (the tolerant reading) took 1.4 to 2.2 ms in one
// build and 3.4 to 3.7 ms in another that ran the same instructions placed
// elsewhere (the processor's prefetcher, presumably, missing the stride
// there), 1.8 to 2.0 ms with the element's record asked for. Run between
// lxml's and pugixml's queries, which leave the caches cold, the standard
// reading's comparison, which reads every attribute, took 3.7 ms with the
// element's record asked for and 2.7 ms with the next 64 bytes too.
[[gnu::always_inline]] inline void fetch_ahead(const XmlDocument& document, NodeIndex candidate) {
    const XmlNode* const record = &document.node(candidate);
    __builtin_prefetch(record);
    __builtin_prefetch(record + 2);
}

// append_axis kept out of the loops that call it for the rarer axes.
template <bool kStandard, typename Test>
[[gnu::noinline]] void append_axis_apart(Evaluation& evaluation, NodeIndex origin, Axis axis, const Test& matches,
                                         NodeSet& out) {
    append_axis<kStandard>(evaluation, origin, axis, matches, nullptr, out);
}

}  // namespace

// --- predicates and positions (both readings) ------------------------------------

// Keeps the candidates for which every predicate of `owner` from
// `first_predicate` on holds, renumbering the positions after each one.
template <bool kStandard>
void Evaluator<kStandard>::filter(NodeSet& candidates, const TreeNode& owner, std::uint32_t first_predicate) {
    for (std::uint32_t i = first_predicate; i < owner.child_count && !candidates.empty(); ++i) {
        const NodeId predicate = tree_.child(owner, i);
        const TreeNode& expr = tree_.node(predicate);
        const std::uint64_t size = candidates.size();
        // A constant number or last() keeps only the position it names.
        // Called for each candidate, the tolerant reading's last() cost
        // "//item[last()]" over 30 000 item records 190 instructions a
        // candidate.
        if (const PositionPredicate position = position_predicate<kStandard>(expr);
            position.kind != PositionPredicate::kNone) {
            const double wanted =
                position.kind == PositionPredicate::kLast ? static_cast<double>(size) : position.wanted;
            const bool kept = wanted >= 1.0 && wanted <= static_cast<double>(size);
            const NodeIndex survivor = kept ? candidates[static_cast<std::size_t>(wanted) - 1] : 0;
            candidates.assign(kept ? 1 : 0, survivor);
            continue;
        }
        std::size_t kept = 0;
        if (kStandard && expr.in_place != InPlace::None && !expr.invariant) {
            with_in_place(read_in_place(expr), [&](const auto& compares) {
                for (std::uint64_t j = 0; j < size; ++j) {
                    spend_work(evaluation_, 1);
                    const NodeIndex node = candidates[j];
                    if (j + 8 < size && !is_namespace_node(candidates[j + 8])) {
                        fetch_ahead(document_, candidates[j + 8]);
                    }
                    if (compares(node, j + 1, size)) candidates[kept++] = node;
                }
            });
        } else {
            for (std::uint64_t j = 0; j < size; ++j) {
                spend_work(evaluation_, 1);
                const NodeIndex node = candidates[j];
                if (holds(predicate, node, j + 1, size)) candidates[kept++] = node;
            }
        }
        candidates.resize(kept);
    }
}

// Moves the candidates that pass the step's predicates from
// `first_predicate` on to `out`.
template <bool kStandard>
void Evaluator<kStandard>::filter_into(NodeSet& candidates, const TreeNode& step, NodeSet& out,
                                       std::uint32_t first_predicate) {
    charge(evaluation_, candidates.size(), candidates.size());
    filter(candidates, step, first_predicate);
    out.insert(out.end(), candidates.begin(), candidates.end());
    charge(evaluation_, 0, out.size());
}

// --- the tolerant reading's paths ------------------------------------------------

// For each context node in order, the nodes of the step's axis that pass its
// node test and predicates; nothing is sorted or removed. The child axis is
// walked here and the others out of line: with every axis's walk inlined,
// this loop's frame cost "//item[price > 100]" over the 1 MB records, whose
// "price" it runs once per item, 2.6% more instructions.
template <bool kStandard>
template <typename Test>
void Evaluator<kStandard>::step_into(const NodeIndex* context, std::size_t count, const TreeNode& step,
                                     const Test& matches, NodeSet& out) {
    const Axis axis = QueryTree::axis(step);
    const bool filtered = step.child_count != 0;
    NodeSet candidates;
    if (filtered && sibling_position_into(context, count, step, matches, out)) return;
    NodeSet& found = filtered ? candidates : out;
    for (std::size_t i = 0; i < count; ++i) {
        if (filtered) candidates.clear();
        const std::size_t before = found.size();
        if (axis == Axis::Child) {
            append_children(document_, document_.node(context[i]), matches, found);
        } else {
            append_axis_apart<kStandard>(evaluation_, context[i], axis, matches, found);
        }
        if (filtered) {
            filter_into(candidates, step, out);
        } else {
            charge(evaluation_, out.size() - before, out.size());
        }
    }
}

// A sibling step whose first predicate names a position: from each context
// node in turn, the node at that position (sibling_at) passed through the
// step's other predicates, which see it alone, as they would see the one
// survivor of the first predicate. False, doing nothing, for another step.
template <bool kStandard>
template <typename Test>
bool Evaluator<kStandard>::sibling_position_into(const NodeIndex* context, std::size_t count, const TreeNode& step,
                                                 const Test& matches, NodeSet& out) {
    const Axis axis = QueryTree::axis(step);
    if (axis != Axis::FollowingSibling && axis != Axis::PrecedingSibling) return false;
    const PositionPredicate wanted = position_predicate<kStandard>(tree_.child_node(step, 0));
    if (wanted.kind == PositionPredicate::kNone) return false;
    NodeSet candidates;
    for (std::size_t i = 0; i < count; ++i) {
        candidates.clear();
        const NodeIndex found = sibling_at<kStandard>(evaluation_, context[i], axis, matches, wanted);
        if (found != kNullNode) candidates.push_back(found);
        filter_into(candidates, step, out, 1);
    }
    return true;
}

// Whether every predicate of `step`, which is position-free, holds for `node`.
// Inlined into its two loops (the scan kept out of the walk's function): as
// a call of its own it cost "//*[@kind='c']" over 30 000 item records 3
// million instructions more (54 against 51).
template <bool kStandard>
[[gnu::always_inline]] inline bool Evaluator<kStandard>::holds_everywhere(const TreeNode& step, NodeIndex node) {
    for (std::uint32_t i = 0; i < step.child_count; ++i) {
        spend_work(evaluation_, 1);
        if (!holds(tree_.child(step, i), node, 1, 1)) return false;
    }
    return true;
}

// Calls body(keeps) with a call keeps(node) that tells whether every
// predicate of the position-free `step` holds for `node`, chosen once for the
// step: the tolerant reading's "@name = 'text'" as an AttributeTextTest, the
// standard reading's comparison in place read once (as filter does).
template <bool kStandard>
template <typename Body>
[[gnu::always_inline]] inline void Evaluator<kStandard>::with_position_free_test(const TreeNode& step, Body&& body) {
    if constexpr (kStandard) {
        const TreeNode* const only = step.child_count == 1 ? &tree_.child_node(step, 0) : nullptr;
        if (only != nullptr && only->in_place != InPlace::None && !only->invariant) {
            with_in_place(read_in_place(*only), [&](const auto& compares) {
                body([&](NodeIndex node) {
                    spend_work(evaluation_, 1);
                    return compares(node, 1, 1);
                });
            });
            return;
        }
    } else {
        if (const std::optional<AttributeTextTest> test = attribute_text_test(step)) {
            body([&](NodeIndex node) {
                spend_work(evaluation_, 1);
                return (*test)(document_, node);
            });
            return;
        }
    }
    body([&](NodeIndex node) { return holds_everywhere(step, node); });
}

// "//" before a child step: descendant-or-self::node() then the child step
// applied to each of those nodes in turn, which selects the matching
// children of every node of the subtree, grouped by parent in document
// order. Walking the tree once and applying the child step to each node as
// it is reached gives the same nodes in the same order, without listing
// every node of the subtree first; scanning the subtree's run of records
// gives them with one visit a record (scan_children_below).
template <bool kStandard>
void Evaluator<kStandard>::descendant_children_into(const NodeIndex* context, std::size_t count,
                                                    const TreeNode& child_step, NodeSet& out) {
    // A name test's matches are most often siblings at one depth, found by
    // the scan (or the list of the name's elements) in the order the steps
    // give them. The other tests select nodes at every depth, which the scan
    // finds out of that order: regrouped all before the predicates ran, they
    // cost "//*[@kind='c']" over 30 000 item records 64 million instructions
    // against 51 million walked (an earlier build). So predicates that read
    // positions see the walk's lists; the others run during the scan, and
    // only their survivors are regrouped (scan_descendants_filtered).
    if (child_step.test == NodeTest::Name) {
        NodeSet candidates;
        for (std::size_t i = 0; i < count; ++i) scan_children_below(context[i], child_step, candidates, out);
        return;
    }
    with_test(child_step,
              [&](const auto& matches) { descendant_children_walk(context, count, child_step, matches, out); });
}

template <bool kStandard>
template <typename Test>
void Evaluator<kStandard>::descendant_children_walk(const NodeIndex* context, std::size_t count,
                                                    const TreeNode& child_step, const Test& matches, NodeSet& out) {
    const XmlDocument& document = document_;
    if (child_step.child_count == 0) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t before = out.size();
            append_children(document, document.node(context[i]), matches, out);
            for_each_descendant(evaluation_, evaluation_.pending, context[i], [&](NodeIndex, const XmlNode& node) {
                append_children(document, node, matches, out);
            });
            charge(evaluation_, out.size() - before, out.size());
        }
        return;
    }
    if ((child_step.marks & kPositionFree) != 0) {
        for (std::size_t i = 0; i < count; ++i) scan_descendants_filtered(context[i], child_step, matches, out);
        return;
    }
    // The walk applies the step as it goes, and only a node with a matching
    // child reaches the predicates, which see each node's list of selected
    // children. The predicates may run traversals of their own on the shared
    // stack, so this walk keeps a stack of its own.
    NodeSet candidates;
    std::vector<NodeIndex> pending;
    const auto filter_children = [&](const XmlNode& parent) {
        candidates.clear();
        append_children(document, parent, matches, candidates);
        if (!candidates.empty()) filter_into(candidates, child_step, out);
    };
    for (std::size_t i = 0; i < count; ++i) {
        filter_children(document.node(context[i]));
        for_each_descendant(evaluation_, pending, context[i], [&](NodeIndex, const XmlNode& node) {
            if (node.first_child != 0) filter_children(node);
        });
    }
}

// The nodes below `origin` that pass `matches` and the predicates of `step`,
// which read no position: the tolerant reading's
// descendant-or-self::node()/step, the standard reading's descendant::step.
// Those nodes are the records of the run of `origin` that are not attributes,
// and each passes or fails alone, so the run is scanned in document order
// and each candidate tested as it is met, its record fresh in the cache. The
// tolerant reading's two steps give their nodes grouped by parent (see
// scan_children_below), so its survivors are regrouped. Over 30 000 item
// records, the tolerant "//*[@kind='c']" took 43 million instructions walking
// the tree and listing each node's children, 33 million scanning; the
// standard one 16 million listing its 180 000 candidates before testing
// them, 12 million scanning.
template <bool kStandard>
template <typename Test>
void Evaluator<kStandard>::scan_descendants_filtered(NodeIndex origin, const TreeNode& step, const Test& matches,
                                                     NodeSet& out) {
    const RecordRun run = descendant_run(document_, origin);
    if (run.empty()) return;
    const std::size_t first = out.size();
    with_position_free_test(step, [&](const auto& keeps) {
        std::size_t selected = 0;
        scan_run(
            evaluation_, run, matches,
            [&](NodeIndex index) {
                ++selected;
                if (keeps(index)) out.push_back(index);
            },
            [&] {
                if (selected != 0) charge(evaluation_, selected, out.size());
                selected = 0;
            });
    });
    if constexpr (!kStandard) group_by_parent(evaluation_, out, first, origin, run.stop());
}

// descendant-or-self::node()/child_step from `origin`, for a name test. The
// children of the nodes of a subtree are its elements after `origin`
// (elements_named_below), which come in document order, but the two steps
// give them grouped by parent, in the parents' document order: a match
// inside an earlier sibling's subtree comes after the later sibling itself
// (in <r><b><a/></b><a/></r>, "//a" gives the second a first). So the
// parents of the matches are checked, and regrouped when they are out of
// order. Predicates that read no position run on each candidate in that
// order, the others on each parent's group as the child step would list it;
// the limits are charged per parent, as the two steps do. `candidates` is
// scratch space.
template <bool kStandard>
[[gnu::noinline]] void Evaluator<kStandard>::scan_children_below(NodeIndex origin, const TreeNode& child_step,
                                                                 NodeSet& candidates, NodeSet& out) {
    const XmlDocument& document = document_;
    const bool filtered = child_step.child_count != 0;
    NodeSet& found = filtered ? candidates : out;
    const std::size_t first = filtered ? 0 : out.size();
    if (filtered) candidates.clear();
    if (const RecordRun run = descendant_run(document, origin); !run.empty()) {
        elements_named_below(run, child_step.text, found);
        group_by_parent(evaluation_, found, first, origin, run.stop());
    }
    if (!filtered) {
        charge(evaluation_, out.size() - first, out.size());
        return;
    }
    if (candidates.empty()) return;
    const NodeIndex* parents = parent_table(document);
    if ((child_step.marks & kPositionFree) != 0) {
        with_position_free_test(child_step, [&](const auto& keeps) {
            for (std::size_t begin = 0; begin < candidates.size();) {
                const NodeIndex parent = parents[candidates[begin]];
                std::size_t next = begin;
                for (; next < candidates.size() && parents[candidates[next]] == parent; ++next) {
                    if (next + 8 < candidates.size()) fetch_ahead(document, candidates[next + 8]);
                    if (keeps(candidates[next])) out.push_back(candidates[next]);
                }
                charge(evaluation_, next - begin, out.size());
                begin = next;
            }
        });
        return;
    }
    NodeSet group;
    for (std::size_t begin = 0; begin < candidates.size();) {
        const NodeIndex parent = parents[candidates[begin]];
        std::size_t next = begin;
        while (next < candidates.size() && parents[candidates[next]] == parent) ++next;
        group.assign(candidates.begin() + static_cast<std::ptrdiff_t>(begin),
                     candidates.begin() + static_cast<std::ptrdiff_t>(next));
        filter_into(group, child_step, out);
        begin = next;
    }
}

// Appends to `found` the elements named `name` (byte for byte) among the
// records (origin, end) of the run of `origin`, in document order. The first
// pass over the whole document keeps what it finds (core/name_index.h), and
// from then on the name's list is read instead: over 30 000 item records,
// "//item[@id='i4242']" scanned 420 000 records for its 30 000 candidates,
// 6.7 million of its 13.3 million instructions.
template <bool kStandard>
void Evaluator<kStandard>::elements_named_below(RecordRun run, std::string_view name, NodeSet& found) {
    const bool whole_document = run.first() == kDocumentNode + 1;
    if (const NamedElements* named = recorded_elements(document_, name); named != nullptr) {
        const std::vector<NodeIndex>& all = named->elements;
        const auto begin = whole_document ? all.begin() : std::lower_bound(all.begin(), all.end(), run.first());
        const auto until =
            run.stop() >= document_.node_count ? all.end() : std::lower_bound(begin, all.end(), run.stop());
        spend_work(evaluation_, static_cast<std::uint64_t>(until - begin) + 1);
        found.insert(found.end(), begin, until);
        return;
    }
    const std::size_t before = found.size();
    // The length first: it rejects most records of other names and kinds.
    const auto named_so = [&](NodeIndex, const XmlNode& record) {
        return record.name_len == name.size() && record.node_kind == ElementNode && name_equals(record, name);
    };
    scan_run(evaluation_, run, named_so, [&](NodeIndex index) { found.push_back(index); });
    if (whole_document) record_elements(document_, found.data() + before, found.size() - before);
}

template <bool kStandard>
NodeSet Evaluator<kStandard>::run_steps(const NodeIndex* context, std::size_t count, const TreeNode& path) {
    if (path.child_count == 0) return NodeSet(context, context + count);
    NodeSet working;
    const NodeIndex* from = context;
    std::size_t from_count = count;
    for (std::uint32_t i = 0; i < path.child_count; ++i) {
        NodeSet next;
        const TreeNode& step = tree_.child_node(path, i);
        if (is_plain_descendant_or_self(step) && i + 1 < path.child_count &&
            QueryTree::axis(tree_.child_node(path, i + 1)) == Axis::Child) {
            descendant_children_into(from, from_count, tree_.child_node(path, i + 1), next);
            ++i;
        } else {
            with_test(step, [&](const auto& matches) { step_into(from, from_count, step, matches, next); });
        }
        working.swap(next);
        if (working.empty()) break;
        from = working.data();
        from_count = working.size();
    }
    return working;
}

template <bool kStandard>
NodeSet Evaluator<kStandard>::run_query(const NodeIndex* context, std::size_t count, NodeId root) {
    static constexpr NodeIndex document_node = kDocumentNode;
    const TreeNode& query = tree_.node(root);
    const auto run_path = [&](const TreeNode& path) {
        return QueryTree::absolute(path) ? run_steps(&document_node, 1, path) : run_steps(context, count, path);
    };
    if (query.kind == TreeKind::Path) return run_path(query);
    NodeSet merged;
    for (std::uint32_t i = 0; i < query.child_count; ++i) {
        NodeSet selected = run_path(tree_.child_node(query, i));
        // Index order is document order, attributes between their element and
        // its first child. Each member comes out sorted or is sorted here, and
        // its repeats are dropped, so the merged list never holds more than
        // the document's nodes. Most members are sorted already, and merging
        // sorted runs is linear.
        sort_unique(evaluation_, selected);
        const auto middle = static_cast<std::ptrdiff_t>(merged.size());
        merged.insert(merged.end(), selected.begin(), selected.end());
        std::inplace_merge(merged.begin(), merged.begin() + middle, merged.end());
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        spend_work(evaluation_, merged.size());
        charge(evaluation_, 0, merged.size());  // a list like any step's
    }
    return merged;
}

// --- the standard reading's paths ------------------------------------------------

// The document node's children are few but for a document that is not
// well-formed at the top; their walk is counted as work all the same.
template <bool kStandard>
void Evaluator<kStandard>::find_blank_outside() {
    blank_.texts.clear();
    if (const NodeIndex root = document_.root_element; root != 0) {
        blank_.inside_begin = root;
        blank_.inside_end = subtree_end(document_, root);
    }
    for (const NodeIndex child : children(document_, kDocumentNode)) {
        spend_work(evaluation_, 1);
        if (is_blank_outside_document_element(document_, document_.node(child))) blank_.texts.push_back(child);
    }
    blank_found_ = true;
}

// Applies the steps of `owner` from child `first_step` on to `current`, a
// node-set in document order, leaving the result in document order.
//
// Namespace nodes (xpath/namespace_nodes.h) come into the list from the
// namespace axis, or with it (a namespace node as the context, a variable);
// whether it may hold one is followed from step to step, so that the steps
// over records alone test no node for being one.
template <bool kStandard>
void Evaluator<kStandard>::run_steps_in_order(const TreeNode& owner, std::uint32_t first_step, NodeSet& current) {
    NodeSet next;
    bool namespace_nodes = kStandard && holds_namespace_nodes(current);
    for (std::uint32_t s = first_step; s < owner.child_count && !current.empty(); ++s) {
        const TreeNode& step = tree_.child_node(owner, s);
        next.clear();
        if (is_plain_descendant_or_self(step) && s + 1 < owner.child_count &&
            QueryTree::axis(tree_.child_node(owner, s + 1)) == Axis::Child) {
            // "//" before a child step whose predicates count positions (the
            // compiler turns the others into descendant steps).
            if (namespace_nodes) {  // no children
                current.erase(std::remove_if(current.begin(), current.end(), is_namespace_node), current.end());
                namespace_nodes = false;
            }
            const TreeNode& child_step = tree_.child_node(owner, ++s);
            with_test(child_step, [&](const auto& matches) { children_below_each(current, child_step, matches, next); });
            sort_unique(evaluation_, next);
        } else if (kStandard && QueryTree::axis(step) == Axis::Namespace) {
            if constexpr (kStandard) namespace_step(current, step, next);  // in document order
            namespace_nodes = true;
        } else {
            if (namespace_nodes) {
                if constexpr (kStandard) step_from_namespace_nodes(current, step, next);
                namespace_nodes = holds_namespace_nodes(next);
            } else {
                with_test(step, [&](const auto& matches) { step_from_each(current, step, matches, next); });
            }
            // One context node gives its axis in order, reversed here for a
            // reverse axis; several may overlap or interleave, and are sorted.
            if (current.size() > 1) {
                sort_unique(evaluation_, next);
            } else if (is_reverse(QueryTree::axis(step))) {
                std::reverse(next.begin(), next.end());
            }
        }
        if (s + 1 < owner.child_count) {
            // Before a child or descendant step, a node without children
            // contributes nothing: "//x[last()]" lists every node of the
            // document first, most of them texts.
            const Axis following = QueryTree::axis(tree_.child_node(owner, s + 1));
            if (following == Axis::Child || following == Axis::Descendant) {
                if (namespace_nodes) {  // none have children, nor a record to read
                    next.erase(std::remove_if(next.begin(), next.end(), is_namespace_node), next.end());
                    namespace_nodes = false;
                }
                next.erase(std::remove_if(next.begin(), next.end(),
                                          [&](NodeIndex n) { return document_.node(n).first_child == 0; }),
                           next.end());
            }
        }
        current.swap(next);
    }
}

// The step from each node of `current` into `next`, in order, the node test
// inlined into the loops over the axis.
template <bool kStandard>
template <typename Test>
void Evaluator<kStandard>::step_from_each(const NodeSet& current, const TreeNode& step, const Test& matches,
                                          NodeSet& next) {
    const Axis axis = QueryTree::axis(step);
    const bool downwards = axis == Axis::Child || axis == Axis::Descendant;
    if (step.child_count != 0 && sibling_position_into(current.data(), current.size(), step, matches, next)) return;
    const NamespaceTable* declarations = namespace_lookup();
    // A name compared as bytes (a document without namespaces) on the
    // descendant axis: the elements of the name (elements_named_below).
    if constexpr (std::is_same_v<Test, NameTest<ElementNode>>) {
        if (axis == Axis::Descendant) {
            descendants_named(current, step, matches.name, next);
            return;
        }
    }
    if (axis == Axis::Descendant && step.child_count != 0 && (step.marks & kPositionFree) != 0) {
        for (const NodeIndex origin : current) scan_descendants_filtered(origin, step, matches, next);
        return;
    }
    NodeSet candidates;
    for (const NodeIndex origin : current) {
        // Only elements and the document node have children; most nodes of a "//" list are texts.
        if (downwards && document_.node(origin).first_child == 0) {
            spend_work(evaluation_, 1);
            continue;
        }
        if (step.child_count == 0) {
            const std::size_t before = next.size();
            append_axis<kStandard>(evaluation_, origin, axis, matches, declarations, next);
            charge(evaluation_, next.size() - before, next.size());
            continue;
        }
        candidates.clear();
        append_axis<kStandard>(evaluation_, origin, axis, matches, declarations, candidates);
        filter_into(candidates, step, next);
    }
}

// step_from_each's loop for the descendant axis with a name compared as
// bytes, kept apart so that the other axes' loop keeps its frame.
template <bool kStandard>
[[gnu::noinline]] void Evaluator<kStandard>::descendants_named(const NodeSet& current, const TreeNode& step,
                                                               std::string_view name, NodeSet& next) {
    NodeSet candidates;
    for (const NodeIndex origin : current) {
        const RecordRun run = descendant_run(document_, origin);
        if (run.empty()) {
            spend_work(evaluation_, 1);
            continue;
        }
        if (step.child_count == 0) {
            const std::size_t before = next.size();
            elements_named_below(run, name, next);
            charge(evaluation_, next.size() - before, next.size());
            continue;
        }
        candidates.clear();
        elements_named_below(run, name, candidates);
        filter_into(candidates, step, next);
    }
}

// descendant-or-self::node()/child_step from each node of `current`. The
// children of the nodes of a subtree are its records after its root that
// are not attributes, and the subtree is a run of consecutive records, so one
// scan of the run finds the candidates rather than listing every node of the
// subtree and then its children. The predicates count positions among each
// parent's children, so the candidates are grouped by parent for them.
template <bool kStandard>
template <typename Test>
void Evaluator<kStandard>::children_below_each(const NodeSet& current, const TreeNode& child_step,
                                               const Test& matches, NodeSet& next) {
    const XmlDocument& document = document_;
    NodeSet candidates, group;
    for (const NodeIndex origin : current) {
        const RecordRun run = descendant_run(document, origin);
        if (run.empty()) {
            spend_work(evaluation_, 1);
            continue;
        }
        candidates.clear();
        if constexpr (std::is_same_v<Test, NameTest<ElementNode>>) {
            elements_named_below(run, matches.name, candidates);
        } else {
            scan_run(evaluation_, run, matches, [&](NodeIndex index) { candidates.push_back(index); });
        }
        charge(evaluation_, candidates.size(), candidates.size());
        group_by_parent(evaluation_, candidates, 0, origin, run.stop());
        const NodeIndex* parents = parent_table(document);
        for (std::size_t first = 0; first < candidates.size();) {
            const NodeIndex parent = parents[candidates[first]];
            std::size_t last = first + 1;
            while (last < candidates.size() && parents[candidates[last]] == parent) ++last;
            group.assign(candidates.begin() + static_cast<std::ptrdiff_t>(first),
                         candidates.begin() + static_cast<std::ptrdiff_t>(last));
            filter(group, child_step, 0);
            next.insert(next.end(), group.begin(), group.end());
            charge(evaluation_, 0, next.size());
            first = last;
        }
    }
}

template class Evaluator<false>;
template class Evaluator<true>;

}  // namespace larkspin::xpath
