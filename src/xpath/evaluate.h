// Evaluation of compiled queries over the node store: location paths and
// unions step by step, predicates, and the expressions inside them with the
// function library. Steps and expressions call each other: a location path
// inside an expression is evaluated again for every node it is asked about
// (compiled once per query call).
//
// Recursion follows the nesting of the query, which the compilers bound
// (xpath/nesting.h): a query that compiled evaluates within that bound.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/document.h"
#include "xpath/ast.h"
#include "xpath/value.h"

namespace larkspin::xpath {

// A query text ready to run: one location path, or the members of a union
// whose results are merged into document order without duplicates.
struct CompiledQuery {
    bool is_union = false;
    std::vector<LocationPath> paths;
};

// Splits `text` at every "|" outside quotes and brackets; a text without one
// is a single path, compiled whole and unstripped. Union members are stripped
// of white space, and empty ones are dropped.
CompiledQuery compile_query(std::string_view text);

// The working state of one query call over a document that it only reads.
// What it builds (the parent table, compiled path texts) speeds up the rest of
// the same call and is dropped with it: nothing outlives the call.
struct Evaluation {
    explicit Evaluation(const XmlDocument& doc) : document(doc) {}
    Evaluation(const Evaluation&) = delete;
    Evaluation& operator=(const Evaluation&) = delete;

    const XmlDocument& document;
    // The parent of every record (0 for none), built by the first step that
    // needs a parent; empty until then.
    std::vector<NodeIndex> parents;
    // Path texts inside expressions, compiled on their first evaluation.
    std::unordered_map<const XPathPredExpr*, CompiledQuery> compiled_paths;
    // Reused by every descendant traversal (traversals never nest).
    std::vector<NodeIndex> pending;
    // The queries compiled by evaluate_path: compiled path texts are keyed by
    // the address of their node, so those nodes must live as long as the cache.
    std::deque<CompiledQuery> queries;
};

// The node-set that the query `text` selects from `context`: its paths are
// compiled for this call only.
NodeSet evaluate_path(Evaluation& evaluation, const NodeSet& context, std::string_view text);

NodeSet evaluate_compiled(Evaluation& evaluation, const NodeSet& context, const CompiledQuery& query);

// Applies `steps` in order to the working list, stopping once it is empty.
NodeSet evaluate_steps(Evaluation& evaluation, NodeSet working, const std::vector<Step>& steps);

// For each context node in order, the candidates of the step's axis and test
// that pass its predicates; nothing is sorted or removed.
NodeSet evaluate_step(Evaluation& evaluation, const NodeSet& context, const Step& step);

// Keeps the candidates for which every predicate holds, renumbering the
// positions after each predicate.
void filter_predicates(Evaluation& evaluation, NodeSet& candidates, const std::vector<Predicate>& predicates);

XPathValue evaluate_expr(Evaluation& evaluation, const XPathPredExpr& expr, NodeIndex node, std::uint64_t position,
                         std::uint64_t size);

// The function library, looked up by the call's function name; an unknown
// name gives the empty string.
XPathValue call_function(Evaluation& evaluation, const XPathPredExpr& call, NodeIndex node, std::uint64_t position,
                         std::uint64_t size);

// The parent of `node`: the document or element whose child chain holds it;
// 0 for the document node, attributes and record 0.
NodeIndex parent_of(Evaluation& evaluation, NodeIndex node);

}  // namespace larkspin::xpath
