// The function library and the axes as both readings know them
// (xpath/functions.h, xpath/ast.h): which function a call resolves to, what
// its result type and context reads change in how a predicate is answered,
// and the axis names the compilers read and the printer writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsed_document.h"
#include "xpath/ast_print.h"
#include "xpath/compile.h"
#include "xpath/evaluate.h"
#include "xpath/query.h"
#include "xpath/standard_compile.h"

namespace larkspin::xpath {
namespace {

using testing::ParsedDocument;

QueryTree compile_in(bool standard, const char* query) {
    return standard ? compile_standard(query) : parse_expression(query);
}

// The names of the elements a query selects from the document node, in
// either reading.
std::vector<std::string> selected(const XmlDocument& doc, bool standard, const char* query) {
    std::vector<NodeIndex> nodes;
    if (standard) {
        Evaluation evaluation(doc);
        nodes = evaluate_standard(evaluation, compile_standard(query), kDocumentNode).nodes();
    } else {
        nodes = document_xpath(doc, query);
    }
    std::vector<std::string> names;
    for (const NodeIndex node : nodes) names.emplace_back(node_name(doc.node(node)));
    return names;
}

struct CallCase {
    bool standard;
    const char* query;
    Function function;
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << (c.standard ? "standard " : "tolerant ") << c.query; }

class FunctionResolution : public ::testing::TestWithParam<CallCase> {};

TEST_P(FunctionResolution, PicksTheFormByReadingAndArguments) {
    const QueryTree tree = compile_in(GetParam().standard, GetParam().query);
    ASSERT_EQ(tree.root_node().kind, TreeKind::FunctionCall);
    EXPECT_EQ(QueryTree::function(tree.root_node()), GetParam().function);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FunctionResolution,
    ::testing::Values(
        // The form without arguments where the function has one.
        CallCase{false, "name()", Function::NameOfContext}, CallCase{true, "name()", Function::NameOfContext},
        CallCase{true, "name(.)", Function::Name}, CallCase{true, "local-name()", Function::LocalNameOfContext},
        CallCase{true, "string-length()", Function::StringLengthOfContext},
        CallCase{true, "normalize-space()", Function::NormalizeSpaceOfContext},
        CallCase{true, "number()", Function::NumberOfContext}, CallCase{true, "string()", Function::StringOfContext},
        // namespace-uri() of the context node is the standard reading's
        // alone: the tolerant reading runs namespace-uri(), which gives "".
        CallCase{true, "namespace-uri()", Function::NamespaceUriOfContext},
        CallCase{false, "namespace-uri()", Function::NamespaceUri},
        CallCase{true, "namespace-uri(.)", Function::NamespaceUri},
        // The tolerant reading runs a known name whatever its arguments: the
        // form with arguments when no form takes that many.
        CallCase{false, "name(a, b)", Function::Name}, CallCase{false, "position(1)", Function::Position},
        CallCase{false, "concat()", Function::Concat}, CallCase{false, "text(1)", Function::Text},
        CallCase{false, "true(1)", Function::True},
        // Each reading's own functions, and the other reading's unknown to it.
        CallCase{false, "ends-with('a', 'b')", Function::EndsWith}, CallCase{false, "abs(1)", Function::Abs},
        CallCase{false, "id('a')", Function::Unknown}, CallCase{false, "lang('en')", Function::Unknown},
        CallCase{true, "id('a')", Function::Id}, CallCase{true, "lang('en')", Function::Lang},
        CallCase{true, "concat('a', 'b', 'c', 'd')", Function::Concat},
        CallCase{true, "substring('abc', 2, 1)", Function::Substring}));

// A predicate whose function gives a number is compared with the position,
// and its step is kept apart from "//" (the position counts among the
// children of each parent); any other result is taken for its truth.
struct PredicateCase {
    bool standard;
    std::string query;
    std::vector<std::string> names;
};

void PrintTo(const PredicateCase& c, std::ostream* os) {
    *os << (c.standard ? "standard " : "tolerant ") << c.query;
}

class PredicateResult : public ::testing::TestWithParam<PredicateCase> {};

TEST_P(PredicateResult, SelectsByTypeAndContext) {
    // Two groups of three; x:c is in a namespace, b in English, the a
    // elements sum to 2.
    ParsedDocument p(
        "<r><g><a>1</a><b xml:lang='en'>22</b><x:c xmlns:x='urn:x'>333</x:c></g>"
        "<g><a>1</a><b xml:lang='en'>22</b><x:c xmlns:x='urn:x'>333</x:c></g></r>");
    EXPECT_EQ(selected(p.doc, GetParam().standard, GetParam().query.c_str()), GetParam().names);
}

std::vector<PredicateCase> predicate_cases() {
    const std::vector<std::string> seconds{"b", "b"}, all{"a", "b", "x:c", "a", "b", "x:c"}, cs{"x:c", "x:c"};
    std::vector<PredicateCase> cases;
    for (const bool standard : {false, true}) {
        // Numbers: compared with the position.
        for (const char* call : {"string-length('ab')", "number('2')", "floor(2.5)", "ceiling(1.5)", "round(1.6)",
                                 "count(/r/g)", "sum(/r/g/a)"}) {
            cases.push_back({standard, std::string("//g/*[") + call + "]", seconds});
            // The second child of each node under r (the tolerant reading
            // lists them as its steps produce them), not the second element
            // under r.
            const std::vector<std::string> second_children =
                standard ? std::vector<std::string>{"b", "g", "b"} : std::vector<std::string>{"g", "b", "b"};
            cases.push_back({standard, std::string("/r//*[") + call + "]", second_children});
        }
        // The context forms, position() and last() read each candidate's.
        for (const char* query : {"//g/*[string-length() = 2]", "//g/*[number() = 22]", "//g/*[string() = '22']",
                                  "//g/*[normalize-space() = '22']", "//g/*[name() = 'b']",
                                  "//g/*[local-name() = 'b']", "//g/*[position() = 2]"}) {
            cases.push_back({standard, query, seconds});
        }
        // Strings and booleans: taken for their truth.
        for (const char* query : {"//g/*[string(2)]", "//g/*[concat('a', 2)]", "//g/*[substring('ab', 2)]",
                                  "//g/*[translate('ab', 'a', '')]", "//g/*[name()]", "//g/*[true()]",
                                  "//g/*[starts-with('ab', 'a')]", "//g/*[contains('ab', 'b')]",
                                  "//g/*[last() = 3]"}) {
            cases.push_back({standard, query, all});
        }
        cases.push_back({standard, "//g/*[string-length(name()) = 3]", cs});
    }
    cases.push_back({false, "//g/*[abs(-2)]", seconds});
    cases.push_back({false, "//g/*[text() = '22']", seconds});
    cases.push_back({false, "//g/*[ends-with(., '2')]", seconds});
    cases.push_back({true, "//g/*[lang('en')]", seconds});
    cases.push_back({true, "//g/*[namespace-uri() = 'urn:x']", cs});
    // id() gives a node-set, which a path may go on from.
    cases.push_back({true, "//g/*[id('none')/a]", {}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, PredicateResult, ::testing::ValuesIn(predicate_cases()));

// Every axis by its name: the printer writes the name in CamelCase, and the
// tolerant reading, which knows the first ten, reads any other name as the
// child axis.
struct AxisCase {
    const char* name;
    const char* printed;
    bool tolerant;
};

void PrintTo(const AxisCase& c, std::ostream* os) { *os << c.name; }

class AxisNames : public ::testing::TestWithParam<AxisCase> {};

TEST_P(AxisNames, ReadAndPrinted) {
    const std::string query = std::string(GetParam().name) + "::a";
    const std::string step = std::string("{") + GetParam().printed + ", Name, a}";
    EXPECT_EQ(format_query(compile_standard(query)), step);
    EXPECT_EQ(format_query(compile_query(query)), GetParam().tolerant ? step : "{Child, Name, a}");
}

INSTANTIATE_TEST_SUITE_P(
    Table, AxisNames,
    ::testing::Values(AxisCase{"child", "Child", true}, AxisCase{"descendant", "Descendant", true},
                      AxisCase{"descendant-or-self", "DescendantOrSelf", true}, AxisCase{"parent", "Parent", true},
                      AxisCase{"self", "Self", true}, AxisCase{"attribute", "Attribute", true},
                      AxisCase{"ancestor", "Ancestor", true}, AxisCase{"ancestor-or-self", "AncestorOrSelf", true},
                      AxisCase{"following-sibling", "FollowingSibling", true},
                      AxisCase{"preceding-sibling", "PrecedingSibling", true},
                      AxisCase{"following", "Following", false}, AxisCase{"preceding", "Preceding", false},
                      AxisCase{"namespace", "Namespace", false}));

TEST(AxisNames, CodeOutsideTheEnumeration) { EXPECT_EQ(axis_name(static_cast<Axis>(13)), "?13"); }

}  // namespace
}  // namespace larkspin::xpath
