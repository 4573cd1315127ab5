// Evaluating a compiled query tree (xpath/ast.h) over the node store, in
// the reading it was compiled in: the tolerant one (xpath/compile.h), whose
// answer is a node list, or standard XPath 1.0 (xpath/standard_compile.h),
// whose answer is any value. Unions and location paths step by step,
// predicates, and the expressions inside them with the function library;
// xpath/evaluator.h maps the evaluator's rooms. Steps and expressions call
// each other: a location path inside an expression, compiled with the query,
// is evaluated again for every node it is asked about.
//
// The standard reading follows the Recommendation's data model (section 5):
// "xmlns" attributes are namespace declarations rather than attributes, and
// names are matched by namespace and local name through the document's
// namespace table (core/namespaces.h). Type errors that only evaluation can
// find (a variable that gives no node-set where one is needed) and unbound
// variables throw XPathError with the offset of the expression.
//
// Recursion follows the nesting of the query, which the compiler bounds
// (xpath/nesting.h): a query that compiled evaluates within that bound.
#pragma once

#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document.h"
#include "xpath/ast.h"
#include "xpath/value.h"

namespace larkspin::xpath {

// Asked every few thousand units of work (a unit is about one node visited, or
// a few dozen bytes of text scanned) whether the call should stop; returning
// true makes the call throw QueryInterrupted. It lets a caller stop a query
// that would run for minutes, such as a path inside a predicate that
// traverses the whole document once per candidate. The function receives
// `context` unchanged.
struct InterruptCheck {
    bool (*stop_requested)(void* context) = nullptr;  // none: the call is never asked
    void* context = nullptr;
};

// Thrown when the call's InterruptCheck asks it to stop. Nothing is returned
// and the document is untouched.
class QueryInterrupted : public std::exception {
public:
    const char* what() const noexcept override { return "XPath query interrupted"; }
};

// Bounds on the nodes one query call may list. A single path keeps its
// duplicates, so every "//.." of "//..//..//.." multiplies the working list
// by the document's branching: over <r><a><b/><b/></a><a><b/><b/>t</a></r>,
// eight of them select 727 656 nodes and each further one five times as many.
// A list past max_list_length would take gigabytes (4 bytes an entry, and a
// Python handle each if it is the result), so the call stops with
// QueryTooLarge instead of exhausting memory. Every result that fits is
// unchanged.
struct EvaluationLimits {
    // The longest node list a step or a union may build: 2^27 entries, 512 MiB.
    std::size_t max_list_length = std::size_t{1} << 27;
    // The nodes all steps of the call may produce together, counted before
    // predicates filter them. Unbounded by default: a path inside a predicate
    // runs once per candidate, so a call's work is the product of its lists,
    // which is what the query asks for. The evaluation fuzz target bounds it
    // to keep every input within its time limit.
    std::uint64_t max_nodes_produced = std::numeric_limits<std::uint64_t>::max();
    // Not a bound, but kept with them since every query call takes it too.
    InterruptCheck interrupt;
};

// Thrown when a call passes one of its EvaluationLimits. It is a bad_alloc
// because that is what it prevents: Python reports it as MemoryError.
class QueryTooLarge : public std::bad_alloc {
public:
    explicit QueryTooLarge(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The working state of one query call over a document that it only reads.
// The parents the axes need come from the document's own table
// (core/parents.h), built once for all calls.
struct Evaluation {
    explicit Evaluation(const XmlDocument& doc, EvaluationLimits bounds = {})
        : document(doc),
          limits(bounds),
          work_until_poll(bounds.interrupt.stop_requested != nullptr ? kPollInterval
                                                                     : std::numeric_limits<std::int64_t>::max()) {}
    Evaluation(const Evaluation&) = delete;
    Evaluation& operator=(const Evaluation&) = delete;

    const XmlDocument& document;
    const EvaluationLimits limits;
    // The nodes the call's steps have produced so far.
    std::uint64_t nodes_produced = 0;
    // The units of work between two questions to limits.interrupt: small
    // enough that a question comes well within a tenth of a second, large
    // enough that asking costs nothing measurable.
    static constexpr std::int64_t kPollInterval = 4096;
    // Units of work left before the next question; with no InterruptCheck it
    // starts too high to run out.
    std::int64_t work_until_poll;
    // Reused by the descendant traversals whose visits start no traversal.
    std::vector<NodeIndex> pending;
    // Whether a namespace node (xpath/namespace_nodes.h) may be in the call's
    // lists: its context or a variable holds one, or the namespace axis has
    // given one. Until then sort_unique looks for none.
    bool namespace_nodes = false;
};

// A value bound to $name; a node-set is in document order without repeats.
struct Variable {
    std::string name;
    XPathValue value;
};
using Variables = std::vector<Variable>;

// The value bound to $name (the first binding of the name); null for none.
const XPathValue* bound_value(const Variables& variables, std::string_view name);

// The node-set that the compiled tolerant query `tree` (a Union or a Path at
// its root) selects from `context`; an absolute path starts at the document node.
NodeSet evaluate_query(Evaluation& evaluation, const QueryTree& tree, const NodeSet& context);

// compile_query(text) (xpath/compile.h), then evaluate_query.
NodeSet evaluate_path(Evaluation& evaluation, const NodeSet& context, std::string_view text);

// Applies the steps of the Path at the root of `tree` in order to the working
// list, stopping once it is empty; the path's absolute flag is not consulted.
NodeSet evaluate_steps(Evaluation& evaluation, const QueryTree& tree, NodeSet working);

// The value of the expression `expr` of the tolerant `tree` for the context node `node`
// at `position` of `size`.
XPathValue evaluate_expr(Evaluation& evaluation, const QueryTree& tree, NodeId expr, NodeIndex node,
                         std::uint64_t position, std::uint64_t size);

// The value of the standard `tree` for the context node `context` (any node:
// the document node, an element, an attribute, a text node...), at position
// 1 of 1. Node-sets come back in document order without repeats.
XPathValue evaluate_standard(Evaluation& evaluation, const QueryTree& tree, NodeIndex context,
                             const Variables& variables = {});

// The parent of `node` as the parent, ancestor and preceding-sibling axes see
// it: the document or element whose child chain holds it; 0 for the document
// node and record 0, and for an attribute, which the axes treat as having no
// parent (its element is not reached by "..", though parent_of names it).
NodeIndex axis_parent(const XmlDocument& document, NodeIndex node);

}  // namespace larkspin::xpath
