#include "core/namespace_scopes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/parser.h"
#include "parsed.h"

namespace larkspin {
namespace {

// Each element's namespace nodes in their order, as "name:prefix=uri ...",
// elements separated by " | "; checks that the numbering gives each element
// as many as it lists.
std::string scopes(const XmlDocument& doc) {
    const std::uint32_t* starts = namespace_node_starts(doc);
    std::string out;
    std::vector<NodeIndex> declarations;
    for (NodeIndex i = 2; i < doc.node_count; ++i) {
        if (doc.node(i).node_kind != ElementNode) {
            EXPECT_EQ(starts[i + 1], starts[i]) << "record " << i << " is no element";
            continue;
        }
        in_scope_declarations(doc, i, declarations);
        EXPECT_EQ(starts[i + 1] - starts[i], declarations.size()) << "element " << i;
        if (!out.empty()) out += " | ";
        out += std::string(node_name(doc.node(i))) + ":";
        EXPECT_EQ(declarations.front(), kNullNode);  // "xml" first
        for (std::size_t d = 1; d < declarations.size(); ++d) {
            out += " " + std::string(declared_prefix(doc, declarations[d])) + "=" +
                   std::string(text_view(doc, doc.node(declarations[d])));
        }
    }
    return out;
}

struct ScopeCase {
    const char* xml;
    const char* scopes;  // each element's nodes but "xml"
};

void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.xml; }

class NamespaceNodes : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(NamespaceNodes, EachElementHasThePrefixesInScope) {
    const Parsed p(GetParam().xml);
    EXPECT_EQ(scopes(p.doc), GetParam().scopes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NamespaceNodes,
    ::testing::Values(
        ScopeCase{"<r><a/></r>", "r: | a:"},
        // The outermost element's first, each element's last written first; a nearer one hides the outer.
        ScopeCase{"<r xmlns:a='A' xmlns:b='B' xmlns='D'><m xmlns:c='C' xmlns:a='A2'><n/></m></r>",
                  "r: =D b=B a=A | m: =D b=B a=A2 c=C | n: =D b=B a=A2 c=C"},
        // "xmlns=''" and the tolerated "xmlns:p=''" undeclare, and a later declaration binds again.
        ScopeCase{"<r xmlns='D' xmlns:p='P'><s xmlns='' xmlns:p=''><t xmlns:p='Q'/></s><u/></r>",
                  "r: p=P =D | s: | t: p=Q | u: p=P =D"},
        // "xml" and "xmlns" keep their fixed bindings.
        ScopeCase{"<r xmlns:xml='http://www.w3.org/XML/1998/namespace' xml:lang='en'/>", "r:"},
        // Scopes end with their element, also at the top level of a tolerant parse.
        ScopeCase{"<r xmlns:p='P'><a xmlns:q='Q'/><b/></r><s/>", "r: p=P | a: p=P q=Q | b: p=P | s:"}));

TEST(NamespaceNodes, ARedeclaredPrefixCountsOnceAtEveryDepth) {
    std::string xml;
    for (int i = 0; i < 3000; ++i) xml += "<d xmlns:p='urn:" + std::to_string(i % 7) + "'>";
    for (int i = 0; i < 3000; ++i) xml += "</d>";
    const Parsed p(xml);
    const std::uint32_t* starts = namespace_node_starts(p.doc);
    EXPECT_EQ(starts[p.doc.node_count], 2u * 3000u);
}

TEST(NamespaceNodes, ConcurrentFirstUseBuildsOneTable) {
    std::string xml = "<r xmlns:p='urn:p'>";
    for (int i = 0; i < 20000; ++i) xml += "<e xmlns:q='urn:q'/>";
    xml += "</r>";
    for (int round = 0; round < 4; ++round) {
        const Parsed p(xml);
        const std::uint32_t* seen[2] = {nullptr, nullptr};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) threads.emplace_back([&, t] { seen[t] = namespace_node_starts(p.doc); });
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(seen[0][p.doc.node_count], 2u + 20000u * 3u);
    }
}

}  // namespace
}  // namespace larkspin
