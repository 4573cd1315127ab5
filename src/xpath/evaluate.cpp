#include "xpath/evaluate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "core/char_class.h"
#include "core/parents.h"
#include "xpath/functions.h"
#include "xpath/path_parser.h"

namespace larkspin::xpath {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kTwoTo63 = 9223372036854775808.0;

// --- interruption -------------------------------------------------------------

[[gnu::cold, gnu::noinline]] void poll_interrupt(Evaluation& evaluation) {
    evaluation.work_until_poll = Evaluation::kPollInterval;
    const InterruptCheck& check = evaluation.limits.interrupt;
    if (check.stop_requested(check.context)) throw QueryInterrupted();
}

// Counts `units` of work; once an interval is used up, asks the call's
// InterruptCheck whether to stop. A decrement and a test on every unit.
inline void spend_work(Evaluation& evaluation, std::uint64_t units) {
    evaluation.work_until_poll -= static_cast<std::int64_t>(units);
    if (evaluation.work_until_poll < 0) poll_interrupt(evaluation);
}

// Counts the pairs a comparison of two node-sets tries as work.
PairMeter pair_meter(Evaluation& evaluation) {
    return {[](void* context, std::uint64_t pairs) { spend_work(*static_cast<Evaluation*>(context), pairs); },
            &evaluation};
}

// Text is scanned far faster than nodes are visited: a unit of work is this
// many bytes of a string argument.
constexpr std::size_t kBytesPerUnit = 64;

// --- steps -----------------------------------------------------------------

// A step's node test, ready for the inner loops.
struct NodeMatcher {
    NodeTest test;
    std::string_view name;
    bool text_honoured;  // only the child and descendant axes select text nodes

    NodeMatcher(const Step& step, bool text_axis) : test(step.test), name(step.test_name), text_honoured(text_axis) {}

    bool name_equals(const XmlNode& node) const {
        // The first byte rejects most other names before a memcmp call.
        return node.name_len == name.size() &&
               (name.empty() || (node.name_ptr[0] == name[0] && std::memcmp(node.name_ptr, name.data(), name.size()) == 0));
    }

    bool matches(const XmlNode& node) const {
        switch (test) {
            case NodeTest::Name: return node.node_kind == ElementNode && name_equals(node);
            case NodeTest::Any: return node.node_kind == ElementNode;
            case NodeTest::Text: return text_honoured && node.node_kind == TextNode;
            case NodeTest::Node: return true;
            case NodeTest::Comment: break;  // the store never holds comments
        }
        return false;
    }

    // On the attribute axis a name is an attribute's name, and only the name
    // test and "*" select.
    bool matches_attribute(const XmlNode& attribute) const {
        return test == NodeTest::Any || (test == NodeTest::Name && name_equals(attribute));
    }
};

// Calls visit(index) for every descendant of `origin` in document order:
// depth-first, each node before its children. The stack `pending` holds the
// next sibling of every node being descended into, so depth costs heap, not
// stack; a visit that may start another traversal needs a stack of its own.
template <typename Visit>
void for_each_descendant(Evaluation& evaluation, std::vector<NodeIndex>& pending, NodeIndex origin, Visit&& visit) {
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

void append_children(const XmlDocument& document, const XmlNode& parent, const NodeMatcher& matcher, NodeSet& out) {
    for (NodeIndex child = parent.first_child; child != 0;) {
        const XmlNode& node = document.node(child);
        if (matcher.matches(node)) out.push_back(child);
        child = node.next_sibling;
    }
}

void append_candidates(Evaluation& evaluation, NodeIndex origin, const Step& step, NodeSet& out) {
    const XmlDocument& document = evaluation.document;
    const XmlNode& node = document.node(origin);
    const NodeMatcher matcher(step, step.axis == Axis::Child || step.axis == Axis::Descendant ||
                                        step.axis == Axis::DescendantOrSelf);
    switch (step.axis) {
        case Axis::Child:
            append_children(document, node, matcher, out);
            return;
        case Axis::DescendantOrSelf:
            if (matcher.matches(node)) out.push_back(origin);
            [[fallthrough]];
        case Axis::Descendant:
            for_each_descendant(evaluation, evaluation.pending, origin, [&](NodeIndex index, const XmlNode& descendant) {
                if (matcher.matches(descendant)) out.push_back(index);
            });
            return;
        case Axis::Parent: {
            const NodeIndex parent = axis_parent(document, origin);
            if (parent != 0 && matcher.matches(document.node(parent))) out.push_back(parent);
            return;
        }
        case Axis::Self:
            if (matcher.matches(node)) out.push_back(origin);
            return;
        case Axis::Attribute:
            for (NodeIndex attribute = node.first_attr; attribute != 0;
                 attribute = document.node(attribute).next_sibling) {
                if (matcher.matches_attribute(document.node(attribute))) out.push_back(attribute);
            }
            return;
        case Axis::AncestorOrSelf:
            if (matcher.matches(node)) out.push_back(origin);
            [[fallthrough]];
        case Axis::Ancestor:
            for (NodeIndex up = axis_parent(document, origin); up != 0; up = axis_parent(document, up)) {
                if (matcher.matches(document.node(up))) out.push_back(up);
            }
            return;
        case Axis::FollowingSibling:
            for (NodeIndex next = node.next_sibling; next != 0; next = document.node(next).next_sibling) {
                if (matcher.matches(document.node(next))) out.push_back(next);
            }
            return;
        case Axis::PrecedingSibling: {
            const NodeIndex parent = axis_parent(document, origin);
            if (parent == 0) return;
            for (NodeIndex sibling = document.node(parent).first_child; sibling != 0 && sibling != origin;
                 sibling = document.node(sibling).next_sibling) {
                if (matcher.matches(document.node(sibling))) out.push_back(sibling);
            }
            return;
        }
    }
    // Any other axis code selects nothing.
}

// Throws the QueryTooLarge that charge() found due. Kept out of line so that
// the check itself, run once per context node, stays a few instructions.
[[noreturn, gnu::noinline, gnu::cold]] void throw_too_large(const Evaluation& evaluation, std::size_t list_length) {
    const EvaluationLimits& limits = evaluation.limits;
    if (list_length > limits.max_list_length) {
        throw QueryTooLarge("XPath query selects too many nodes (a list of more than " +
                            std::to_string(limits.max_list_length) + ")");
    }
    throw QueryTooLarge("XPath query produces too many nodes (more than " +
                        std::to_string(limits.max_nodes_produced) + " in one call)");
}

// Counts `produced` new nodes against the call's limits (and, with the
// context node, as work), and checks the length of the list that holds them. One context node adds at most the
// document's node count, so a list stops close to its bound.
inline void charge(Evaluation& evaluation, std::size_t produced, std::size_t list_length) {
    spend_work(evaluation, produced + 1);
    evaluation.nodes_produced += produced;
    if (list_length > evaluation.limits.max_list_length ||
        evaluation.nodes_produced > evaluation.limits.max_nodes_produced) {
        throw_too_large(evaluation, list_length);
    }
}

// Moves the candidates that pass the step's predicates to `out`.
void filter_into(Evaluation& evaluation, NodeSet& candidates, const std::vector<Predicate>& predicates, NodeSet& out) {
    charge(evaluation, candidates.size(), candidates.size());
    filter_predicates(evaluation, candidates, predicates);
    out.insert(out.end(), candidates.begin(), candidates.end());
    charge(evaluation, 0, out.size());
}

// Appends to `out` the candidates of `step` from `origin` that pass its
// predicates; `candidates` is scratch space.
void apply_step(Evaluation& evaluation, NodeIndex origin, const Step& step, NodeSet& candidates, NodeSet& out) {
    if (step.predicates.empty()) {
        const std::size_t before = out.size();
        append_candidates(evaluation, origin, step, out);
        charge(evaluation, out.size() - before, out.size());
        return;
    }
    candidates.clear();
    append_candidates(evaluation, origin, step, candidates);
    filter_into(evaluation, candidates, step.predicates, out);
}

void evaluate_step_into(Evaluation& evaluation, const NodeIndex* context, std::size_t count, const Step& step,
                        NodeSet& out) {
    NodeSet candidates;
    for (std::size_t i = 0; i < count; ++i) apply_step(evaluation, context[i], step, candidates, out);
}

// "//" before a child step: descendant-or-self::node() then the child step
// applied to each of those nodes in turn. Walking the tree once and applying
// the child step to each node as it is reached gives the same nodes in the
// same order, without listing every node of the subtree first.
bool is_plain_descendant_or_self(const Step& step) {
    return step.axis == Axis::DescendantOrSelf && step.test == NodeTest::Node && step.predicates.empty();
}

void evaluate_descendant_children_into(Evaluation& evaluation, const NodeIndex* context, std::size_t count,
                                       const Step& child_step, NodeSet& out) {
    const XmlDocument& document = evaluation.document;
    const NodeMatcher matcher(child_step, true);
    if (!child_step.predicates.empty()) {
        // The walk applies the step as it goes, and only a node with a
        // matching child reaches the predicates (in "//item[...]" over item
        // records, the catalog alone). The predicates may run traversals of
        // their own on the shared stack, so this walk keeps a stack of its
        // own. Listing the subtree first and applying the whole step to each
        // of its nodes made "//item[@id='i4242']" over 30 000 records take
        // 63 million instructions; this takes 40 million.
        NodeSet candidates;
        std::vector<NodeIndex> pending;
        const auto filter_children = [&](const XmlNode& parent) {
            candidates.clear();
            append_children(document, parent, matcher, candidates);
            if (!candidates.empty()) filter_into(evaluation, candidates, child_step.predicates, out);
        };
        for (std::size_t i = 0; i < count; ++i) {
            filter_children(document.node(context[i]));
            for_each_descendant(evaluation, pending, context[i], [&](NodeIndex, const XmlNode& node) {
                if (node.first_child != 0) filter_children(node);
            });
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t before = out.size();
        append_children(document, document.node(context[i]), matcher, out);
        for_each_descendant(evaluation, evaluation.pending, context[i], [&](NodeIndex, const XmlNode& node) {
            append_children(document, node, matcher, out);
        });
        charge(evaluation, out.size() - before, out.size());
    }
}

NodeSet run_steps(Evaluation& evaluation, const NodeIndex* context, std::size_t count,
                  const std::vector<Step>& steps) {
    if (steps.empty()) return NodeSet(context, context + count);
    NodeSet working;
    const NodeIndex* from = context;
    std::size_t from_count = count;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        NodeSet next;
        if (is_plain_descendant_or_self(steps[i]) && i + 1 < steps.size() && steps[i + 1].axis == Axis::Child) {
            evaluate_descendant_children_into(evaluation, from, from_count, steps[i + 1], next);
            ++i;
        } else {
            evaluate_step_into(evaluation, from, from_count, steps[i], next);
        }
        working.swap(next);
        if (working.empty()) break;
        from = working.data();
        from_count = working.size();
    }
    return working;
}

// Sorts a union member into index order and drops its repeats. A member can
// hold up to max_list_length entries (2^27), which a comparison sort takes
// seconds over without a pause for the InterruptCheck, so a long unsorted one
// is instead marked in a bit per record and read back in index order: linear
// work, counted as it goes.
void sort_unique(Evaluation& evaluation, NodeSet& nodes) {
    const bool sorted = std::is_sorted(nodes.begin(), nodes.end());
    if (sorted || nodes.size() <= Evaluation::kPollInterval) {
        spend_work(evaluation, nodes.size());
        if (!sorted) std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        return;
    }
    std::vector<std::uint64_t> marks((evaluation.document.node_count + 63) / 64);
    for (const NodeIndex node : nodes) {
        spend_work(evaluation, 1);
        marks[node / 64] |= std::uint64_t{1} << (node % 64);
    }
    nodes.clear();
    for (std::size_t word = 0; word < marks.size(); ++word) {
        spend_work(evaluation, 1);
        for (std::uint64_t bits = marks[word]; bits != 0; bits &= bits - 1) {
            nodes.push_back(static_cast<NodeIndex>(word * 64 + static_cast<unsigned>(__builtin_ctzll(bits))));
        }
    }
}

NodeSet run_query(Evaluation& evaluation, const NodeIndex* context, std::size_t count, const CompiledQuery& query) {
    static constexpr NodeIndex document_node = kDocumentNode;
    NodeSet merged;
    for (const LocationPath& path : query.paths) {
        NodeSet selected = path.absolute ? run_steps(evaluation, &document_node, 1, path.steps)
                                         : run_steps(evaluation, context, count, path.steps);
        if (!query.is_union) return selected;
        // Index order is document order, attributes between their element and
        // its first child. Each member comes out sorted or is sorted here, and
        // its repeats are dropped, so the merged list never holds more than
        // the document's nodes. Most members are sorted already, and merging
        // sorted runs is linear.
        sort_unique(evaluation, selected);
        const auto middle = static_cast<std::ptrdiff_t>(merged.size());
        merged.insert(merged.end(), selected.begin(), selected.end());
        std::inplace_merge(merged.begin(), merged.begin() + middle, merged.end());
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        spend_work(evaluation, merged.size());
        charge(evaluation, 0, merged.size());  // a list like any step's
    }
    return merged;
}

const CompiledQuery& compiled_path(Evaluation& evaluation, const XPathPredExpr& expr) {
    auto found = evaluation.compiled_paths.find(&expr);
    if (found == evaluation.compiled_paths.end()) {
        found = evaluation.compiled_paths.emplace(&expr, compile_query(expr.path_text)).first;
    }
    return found->second;
}

// --- predicates and expressions ----------------------------------------------

bool predicate_holds(const XPathValue& value, std::uint64_t position) {
    switch (value.kind()) {
        case ValueKind::Number: return std::trunc(value.as_number()) == static_cast<double>(position);
        case ValueKind::Boolean: return value.as_boolean();
        case ValueKind::String: return !value.text().empty();
        case ValueKind::NodeSet: break;
    }
    return !value.nodes().empty();
}

// The value of the context node's attribute `name`, viewed in the document;
// empty when the node has no such attribute.
std::string_view attribute_value(const XmlDocument& document, NodeIndex node, std::string_view name) {
    for (NodeIndex a = document.node(node).first_attr; a != 0; a = document.node(a).next_sibling) {
        const XmlNode& attribute = document.node(a);
        if (node_name(attribute) == name) return text_view(document, attribute);
    }
    return {};
}

// "@*": whether the context node has an attribute, a boolean.
bool is_any_attribute(const XPathPredExpr& reference) { return std::string_view(reference.literal_text) == "*"; }

// A string literal and a named attribute reference evaluate to strings that
// can be viewed in place: they read nothing but the context node's
// attributes and cannot fail, so viewing them changes no result.
bool is_string_operand(const XPathPredExpr& operand) {
    return operand.kind == ExprKind::StringLiteral ||
           (operand.kind == ExprKind::AttributeRef && !is_any_attribute(operand));
}

std::string_view view_string_operand(const XmlDocument& document, const XPathPredExpr& operand, NodeIndex node) {
    if (operand.kind == ExprKind::StringLiteral) return operand.literal_text;
    return attribute_value(document, node, operand.literal_text);
}

bool is_comparison(BinaryOp op) {
    return op == BinaryOp::Equal || op == BinaryOp::NotEqual || op == BinaryOp::Less ||
           op == BinaryOp::LessOrEqual || op == BinaryOp::Greater || op == BinaryOp::GreaterOrEqual;
}

XPathValue evaluate_binary(Evaluation& evaluation, const XPathPredExpr& expr, NodeIndex node, std::uint64_t position,
                           std::uint64_t size) {
    const XmlDocument& document = evaluation.document;
    // "@id='i4242'" compares two strings: viewed in place, without the two
    // XPathValue strings and their copies, it costs about a third of the
    // instructions it did (the predicate of "//*[@kind='c']" over 30 000 item
    // records, 180 000 candidates: 86 million instructions became 31 million).
    if (is_comparison(expr.op) && is_string_operand(*expr.operands[0]) && is_string_operand(*expr.operands[1])) {
        return XPathValue::boolean(compare_strings(expr.op, view_string_operand(document, *expr.operands[0], node),
                                                   view_string_operand(document, *expr.operands[1], node)));
    }
    // Both operands are always evaluated, also for "and" and "or": an operand
    // that fails does so whatever the other one decides.
    const XPathValue left = evaluate_expr(evaluation, *expr.operands[0], node, position, size);
    const XPathValue right = evaluate_expr(evaluation, *expr.operands[1], node, position, size);
    switch (expr.op) {
        case BinaryOp::Add:
            return XPathValue::number(value_to_number(document, left) + value_to_number(document, right));
        case BinaryOp::Subtract:
            return XPathValue::number(value_to_number(document, left) - value_to_number(document, right));
        case BinaryOp::Multiply:
            return XPathValue::number(value_to_number(document, left) * value_to_number(document, right));
        case BinaryOp::Divide: {
            const double divisor = value_to_number(document, right);
            if (divisor == 0.0) return XPathValue::number(kInfinity);
            return XPathValue::number(value_to_number(document, left) / divisor);
        }
        case BinaryOp::Modulo:
            return XPathValue::number(std::fmod(value_to_number(document, left), value_to_number(document, right)));
        case BinaryOp::Equal:
        case BinaryOp::NotEqual:
        case BinaryOp::Less:
        case BinaryOp::LessOrEqual:
        case BinaryOp::Greater:
        case BinaryOp::GreaterOrEqual:
            return XPathValue::boolean(xpath_compare(expr.op, left, right, document, pair_meter(evaluation)));
        case BinaryOp::And:
            return XPathValue::boolean(value_to_boolean(left) && value_to_boolean(right));
        case BinaryOp::Or:
            return XPathValue::boolean(value_to_boolean(left) || value_to_boolean(right));
    }
    return XPathValue::string({});  // an operator code outside the enumeration
}

XPathValue attribute_reference(const XmlDocument& document, const XPathPredExpr& expr, NodeIndex node) {
    if (is_any_attribute(expr)) return XPathValue::boolean(document.node(node).first_attr != 0);
    return XPathValue::string(std::string(attribute_value(document, node, expr.literal_text)));
}

// --- the function library ------------------------------------------------------

// The string of a value without copying where it can: a string is moved into
// `scratch`, a node's text is viewed in the document when it is one run.
std::string_view string_view_of(const XmlDocument& document, XPathValue&& value, std::string& scratch) {
    switch (value.kind()) {
        case ValueKind::String: scratch = std::move(value.text()); return scratch;
        case ValueKind::Number: scratch = format_number(value.as_number()); return scratch;
        case ValueKind::Boolean: return value.as_boolean() ? "true" : "false";
        case ValueKind::NodeSet: break;
    }
    if (value.nodes().empty()) return {};
    return node_string_view(document, value.nodes().front(), scratch);
}

// The text content of a node: like its string, except that an attribute,
// having no children, has none.
std::string_view text_content_view(const XmlDocument& document, NodeIndex node, std::string& scratch) {
    if (document.node(node).node_kind == AttributeNode) return {};
    return node_string_view(document, node, scratch);
}

bool in_int64_range(double x) { return x >= -kTwoTo63 && x < kTwoTo63; }

// One call being evaluated: reads its arguments on demand, in increasing
// order, each with the unchanged context.
struct CallArguments {
    Evaluation& evaluation;
    const XPathPredExpr& call;
    NodeIndex node;
    std::uint64_t position;
    std::uint64_t size;

    std::size_t count() const { return call.operands.size(); }
    const XmlDocument& document() const { return evaluation.document; }

    XPathValue value(std::size_t i) const {
        return evaluate_expr(evaluation, *call.operands[i], node, position, size);
    }
    std::string_view string(std::size_t i, std::string& scratch) const {
        if (i >= count()) return {};
        const XPathPredExpr& operand = *call.operands[i];
        std::string_view text;
        if (is_string_operand(operand)) {
            text = view_string_operand(document(), operand, node);
        } else if (const Step* step = operand.kind == ExprKind::PathText ? child_name_step(operand) : nullptr) {
            text = first_child_string(*step, scratch);
        } else {
            text = string_view_of(document(), value(i), scratch);
        }
        spend_work(evaluation, text.size() / kBytesPerUnit);  // what the function will do with it
        return text;
    }
    double number(std::size_t i) const {
        return i < count() ? value_to_number(document(), value(i)) : std::nan("");
    }
    bool boolean_first() const { return count() > 0 && value_to_boolean(value(0)); }
    // The first argument's node-set; empty when it is missing or of another kind.
    NodeSet node_set_first() const {
        if (count() == 0) return {};
        XPathValue first = value(0);
        return first.is_node_set() ? std::move(first.nodes()) : NodeSet();
    }
    std::string_view context_text(std::string& scratch) const {
        return text_content_view(document(), node, scratch);
    }

    // The step of a path text that is a single child step by name and
    // nothing more, as "name" in contains(name, '99'); null for any other.
    const Step* child_name_step(const XPathPredExpr& path) const {
        const CompiledQuery& query = compiled_path(evaluation, path);
        if (query.is_union || query.paths.size() != 1 || query.paths[0].absolute) return nullptr;
        const std::vector<Step>& steps = query.paths[0].steps;
        if (steps.size() != 1) return nullptr;
        const Step& step = steps[0];
        const bool plain = step.axis == Axis::Child && step.test == NodeTest::Name && step.predicates.empty();
        return plain ? &step : nullptr;
    }

    // The string of such a path: that of the first child it selects, viewed
    // in place where it can be, without the node-set. The children are all
    // counted as the path would count them, so the limits and the interrupt
    // polling see the same work. In "//item[contains(name, '99')]" over
    // 30 000 item records the node-set cost allocations for every candidate,
    // and the predicates 39 million instructions; viewing the child's text
    // (and the literal) takes them to 21 million.
    std::string_view first_child_string(const Step& step, std::string& scratch) const {
        const XmlDocument& doc = document();
        const NodeMatcher matcher(step, true);
        NodeIndex first = 0;
        std::size_t selected = 0;
        for (NodeIndex child = doc.node(node).first_child; child != 0; child = doc.node(child).next_sibling) {
            if (!matcher.matches(doc.node(child))) continue;
            if (selected++ == 0) first = child;
        }
        charge(evaluation, selected, selected);
        return first == 0 ? std::string_view() : node_string_view(doc, first, scratch);
    }
};

XPathValue node_name_of(const CallArguments& args, bool local) {
    std::string_view name;
    if (args.count() == 0) {
        name = node_name(args.document().node(args.node));
    } else {
        const XPathValue first = args.value(0);
        if (first.is_node_set() && !first.nodes().empty()) name = node_name(args.document().node(first.nodes().front()));
    }
    if (local) {
        const std::size_t colon = name.find(':');
        if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
    }
    return XPathValue::string(std::string(name));
}

std::string normalize_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space_pending = false;
    for (const char c : text) {
        if (has_class(c, kWhitespace)) {  // XML's white space is XPath's
            space_pending = !out.empty();
            continue;
        }
        if (space_pending) out.push_back(' ');
        space_pending = false;
        out.push_back(c);
    }
    return out;
}

std::string translate(std::string_view text, std::string_view from, std::string_view to) {
    // For each byte: -1 keeps it, -2 drops it, anything else replaces it.
    constexpr int kKeep = -1, kDrop = -2;
    std::array<int, 256> mapping;
    mapping.fill(kKeep);
    for (std::size_t i = from.size(); i-- > 0;) {  // backwards, so the first occurrence wins
        const auto byte = static_cast<unsigned char>(from[i]);
        mapping[byte] = i < to.size() ? static_cast<unsigned char>(to[i]) : kDrop;
    }
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const int mapped = mapping[static_cast<unsigned char>(c)];
        if (mapped == kKeep) {
            out.push_back(c);
        } else if (mapped != kDrop) {
            out.push_back(static_cast<char>(mapped));
        }
    }
    return out;
}

XPathValue substring(const CallArguments& args) {
    std::string scratch;
    const std::string_view text = args.string(0, scratch);
    const double first = std::round(args.number(1));
    if (!in_int64_range(first)) return XPathValue::string({});
    const auto rounded = static_cast<std::int64_t>(first);
    const std::uint64_t start = rounded <= 0 ? 0 : static_cast<std::uint64_t>(rounded - 1);
    if (start >= text.size()) return XPathValue::string({});
    if (args.count() < 3) return XPathValue::string(std::string(text.substr(start)));
    const double length = std::round(args.number(2));
    if (!in_int64_range(length) || length <= 0) return XPathValue::string({});
    return XPathValue::string(std::string(text.substr(start, static_cast<std::uint64_t>(length))));
}

}  // namespace

// --- public operations -----------------------------------------------------------

NodeIndex axis_parent(const XmlDocument& document, NodeIndex node) {
    if (node >= document.node_count || document.node(node).node_kind == AttributeNode) return kNullNode;
    return parent_table(document)[node];
}

NodeSet evaluate_path(Evaluation& evaluation, const NodeSet& context, std::string_view text) {
    // Path texts inside this query are cached by the address of their node,
    // so the compiled query stays alive as long as the evaluation.
    evaluation.queries.push_back(compile_query(text));
    return evaluate_compiled(evaluation, context, evaluation.queries.back());
}

NodeSet evaluate_compiled(Evaluation& evaluation, const NodeSet& context, const CompiledQuery& query) {
    return run_query(evaluation, context.data(), context.size(), query);
}

NodeSet evaluate_steps(Evaluation& evaluation, NodeSet working, const std::vector<Step>& steps) {
    return run_steps(evaluation, working.data(), working.size(), steps);
}

NodeSet evaluate_step(Evaluation& evaluation, const NodeSet& context, const Step& step) {
    NodeSet out;
    evaluate_step_into(evaluation, context.data(), context.size(), step, out);
    return out;
}

void filter_predicates(Evaluation& evaluation, NodeSet& candidates, const std::vector<Predicate>& predicates) {
    for (const Predicate& predicate : predicates) {
        if (candidates.empty()) return;
        const XPathPredExpr& expr = *predicate.expr;
        const std::uint64_t size = candidates.size();
        if (expr.kind == ExprKind::NumberLiteral) {
            // A constant number keeps only the position it names.
            const double wanted = std::trunc(expr.number);
            const bool kept = wanted >= 1.0 && wanted <= static_cast<double>(size);
            const NodeIndex survivor = kept ? candidates[static_cast<std::size_t>(wanted) - 1] : 0;
            candidates.assign(kept ? 1 : 0, survivor);
            continue;
        }
        std::size_t kept = 0;
        for (std::uint64_t j = 0; j < size; ++j) {
            spend_work(evaluation, 1);
            const NodeIndex node = candidates[j];
            if (predicate_holds(evaluate_expr(evaluation, expr, node, j + 1, size), j + 1)) candidates[kept++] = node;
        }
        candidates.resize(kept);
    }
}

XPathValue evaluate_expr(Evaluation& evaluation, const XPathPredExpr& expr, NodeIndex node, std::uint64_t position,
                         std::uint64_t size) {
    switch (expr.kind) {
        case ExprKind::NumberLiteral: return XPathValue::number(expr.number);
        case ExprKind::StringLiteral: return XPathValue::string(expr.literal_text);
        case ExprKind::FunctionCall: return call_function(evaluation, expr, node, position, size);
        case ExprKind::BinaryOperation: return evaluate_binary(evaluation, expr, node, position, size);
        case ExprKind::Negation: {
            const XPathValue operand = evaluate_expr(evaluation, *expr.operands[0], node, position, size);
            return XPathValue::number(-value_to_number(evaluation.document, operand));
        }
        case ExprKind::AttributeRef: return attribute_reference(evaluation.document, expr, node);
        case ExprKind::PathText:
            return XPathValue::node_set(run_query(evaluation, &node, 1, compiled_path(evaluation, expr)));
    }
    return XPathValue::string({});  // a kind code outside the enumeration
}

XPathValue call_function(Evaluation& evaluation, const XPathPredExpr& call, NodeIndex node, std::uint64_t position,
                         std::uint64_t size) {
    const CallArguments args{evaluation, call, node, position, size};
    const XmlDocument& document = evaluation.document;
    std::string first, second, third;  // scratch for string arguments
    switch (find_function(call.function_name)) {
        case Function::True: return XPathValue::boolean(true);
        case Function::False: return XPathValue::boolean(false);
        case Function::Not: return XPathValue::boolean(!args.boolean_first());
        case Function::Boolean: return XPathValue::boolean(args.boolean_first());
        case Function::Position: return XPathValue::number(static_cast<double>(position));
        case Function::Last: return XPathValue::number(static_cast<double>(size));
        case Function::Count: return XPathValue::number(static_cast<double>(args.node_set_first().size()));
        case Function::Name: return node_name_of(args, false);
        case Function::LocalName: return node_name_of(args, true);
        case Function::NamespaceUri: return XPathValue::string({});
        case Function::String:
            if (args.count() == 0) return XPathValue::string(std::string(args.context_text(first)));
            return XPathValue::string(value_to_string(document, args.value(0)));
        case Function::Contains: {
            const std::string_view haystack = args.string(0, first);
            return XPathValue::boolean(haystack.find(args.string(1, second)) != std::string_view::npos);
        }
        case Function::StartsWith: {
            const std::string_view text = args.string(0, first);
            const std::string_view prefix = args.string(1, second);
            return XPathValue::boolean(text.substr(0, prefix.size()) == prefix);
        }
        case Function::EndsWith: {
            const std::string_view text = args.string(0, first);
            const std::string_view suffix = args.string(1, second);
            return XPathValue::boolean(text.size() >= suffix.size() &&
                                       text.substr(text.size() - suffix.size()) == suffix);
        }
        case Function::StringLength: {
            const std::string_view text = args.count() == 0 ? args.context_text(first) : args.string(0, first);
            return XPathValue::number(static_cast<double>(text.size()));
        }
        case Function::Substring: return substring(args);
        case Function::SubstringBefore: {
            const std::string_view text = args.string(0, first);
            const std::string_view mark = args.string(1, second);
            const std::size_t at = text.find(mark);
            if (at == std::string_view::npos) return XPathValue::string({});
            return XPathValue::string(std::string(text.substr(0, at)));
        }
        case Function::SubstringAfter: {
            const std::string_view text = args.string(0, first);
            const std::string_view mark = args.string(1, second);
            const std::size_t at = text.find(mark);
            if (at == std::string_view::npos) return XPathValue::string({});
            return XPathValue::string(std::string(text.substr(at + mark.size())));
        }
        case Function::Concat: {
            std::string joined;
            for (std::size_t i = 0; i < args.count(); ++i) joined += args.string(i, first);
            return XPathValue::string(std::move(joined));
        }
        case Function::NormalizeSpace:
            return XPathValue::string(
                normalize_space(args.count() == 0 ? args.context_text(first) : args.string(0, first)));
        case Function::Translate: {
            const std::string_view text = args.string(0, first);
            const std::string_view from = args.string(1, second);
            return XPathValue::string(translate(text, from, args.string(2, third)));
        }
        case Function::Number:
            if (args.count() == 0) return XPathValue::number(parse_number_strict(args.context_text(first)));
            return XPathValue::number(args.number(0));
        case Function::Sum: {
            double total = 0.0;
            for (const NodeIndex n : args.node_set_first()) {
                double x = 0.0;
                // Text that reads as no number, or out of range, adds nothing.
                if (read_number(text_content_view(document, n, first), x) == NumberRead::Ok) total += x;
            }
            return XPathValue::number(total);
        }
        case Function::Floor: return XPathValue::number(std::floor(args.number(0)));
        case Function::Ceiling: return XPathValue::number(std::ceil(args.number(0)));
        case Function::Round: return XPathValue::number(std::floor(args.number(0) + 0.5));
        case Function::Abs: return XPathValue::number(std::fabs(args.number(0)));
        case Function::Text: return XPathValue::string(std::string(args.context_text(first)));
        case Function::Unknown: break;
    }
    return XPathValue::string({});
}

}  // namespace larkspin::xpath
