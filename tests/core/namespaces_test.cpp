#include "core/namespaces.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/parser.h"
#include "parsed.h"

namespace larkspin {
namespace {

// Each element's and attribute's {uri}local, in store order, with "xmlns"
// for a declaration.
std::string names(const XmlDocument& doc) {
    const NamespaceTable& table = namespace_table(doc);
    std::string out;
    for (NodeIndex i = 2; i < doc.node_count; ++i) {
        const XmlNode& node = doc.node(i);
        if (node.node_kind != ElementNode && node.node_kind != AttributeNode) continue;
        if (!out.empty()) out += " ";
        if (node.node_kind == AttributeNode) out += "@";
        if (table.is_declaration(i)) {
            out += "xmlns";
            continue;
        }
        out += "{" + std::string(table.uri(i)) + "}" + std::string(local_name(doc, table, i));
    }
    return out;
}

TEST(NamespaceTable, ScopesPrefixesAndDefaults) {
    const Parsed p(
        "<r xmlns='urn:d' xmlns:a='urn:a' a:k='1' k='2'><a:x><y xmlns='' xmlns:a='urn:b'><a:z/></y><z/></a:x>"
        "<q:u xml:lang='en'/></r>");
    EXPECT_EQ(names(p.doc),
              "{urn:d}r @xmlns @xmlns @{urn:a}k @{}k {urn:a}x {}y @xmlns @xmlns {urn:b}z {urn:d}z {}q:u "
              "@{http://www.w3.org/XML/1998/namespace}lang");
}

TEST(NamespaceTable, DocumentsWithoutNamespacesKeepNoTable) {
    const Parsed p("<r a='1'><b/></r>");
    EXPECT_TRUE(namespace_table(p.doc).uri_of.empty());
    EXPECT_EQ(names(p.doc), "{}r @{}a {}b");
    const XmlDocument never_parsed;
    EXPECT_TRUE(namespace_table(never_parsed).uri_of.empty());
}

// Whether a name may begin with "xml" is told from the source: an "xml" that
// follows a byte after which no name starts rules nothing out, and one that
// may start a name sends the table's build through the store, which must
// then agree with the table built from a document without such a byte.
struct XmlInSource {
    const char* xml;
    bool may_begin_with_xml;
};

// Without it the test's name would print the struct's bytes, padding included.
void PrintTo(const XmlInSource& c, std::ostream* os) { *os << c.xml; }

class NamesFromSource : public ::testing::TestWithParam<XmlInSource> {};

TEST_P(NamesFromSource, TellsFromTheBytesWhetherANameBeginsWithXml) {
    const Parsed p(GetParam().xml);
    EXPECT_EQ(names_may_begin_with_xml(p.doc), GetParam().may_begin_with_xml);
    if (!GetParam().may_begin_with_xml) {
        EXPECT_TRUE(namespace_table(p.doc).uri_of.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, NamesFromSource,
    ::testing::Values(XmlInSource{"<?xml version='1.0'?><r a='list.xml'><!-- see vgmplay.xml --></r>", false},
                      XmlInSource{"<r>axml</r>", false}, XmlInSource{"<r xmlns='urn:a'/>", true},
                      XmlInSource{"<xml-data/>", true}, XmlInSource{"<r a='1'xml:b='2'/>", true},
                      XmlInSource{"<r a=xmlns:b='urn:b'/>", true}, XmlInSource{"<r>\txml</r>", true},
                      XmlInSource{"xml<r/>", true}, XmlInSource{"<r/>xm", false}));

TEST(NamesFromSource, StoresWhoseNamesLieElsewhereAreReadFromTheStore) {
    // An entity's elements are named in its replacement text.
    std::string xml = "<!DOCTYPE r [<!ENTITY e '<xml:x/>'>]><r>&e;</r>";
    XmlDocument doc;
    ParseOptions options;
    options.decode = true;
    parse_document(doc, xml.data(), xml.size(), options);
    EXPECT_TRUE(names_may_begin_with_xml(doc));
    EXPECT_EQ(names(doc), "{}r {http://www.w3.org/XML/1998/namespace}x");
    const XmlDocument never_parsed;
    EXPECT_TRUE(names_may_begin_with_xml(never_parsed));
}

// Documents whose first declaration or "xml" name comes after other
// elements, inside them, or after scopes that have closed: the scopes open
// around it, and those that close after it, by a run's end found from a next
// sibling or from the parent.
struct ScopeCase {
    std::string xml;
    std::string names;
    bool table;  // whether the table is allocated
};

void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.xml; }

class NamespaceScopes : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(NamespaceScopes, EachNameGetsTheNamespaceInScope) {
    const ScopeCase& c = GetParam();
    const Parsed p(c.xml);
    EXPECT_EQ(names(p.doc), c.names);
    EXPECT_EQ(namespace_table(p.doc).uri_of.empty(), !c.table);
}

INSTANTIATE_TEST_SUITE_P(
    FirstDeclarationLate, NamespaceScopes,
    ::testing::Values(
        // Declared deep inside the second of two siblings: its ancestors open,
        // the scope closes at the end of its element, which has no next sibling.
        ScopeCase{"<r><a><b/></a><c><d xmlns='urn:d'><e/></d></c><f/></r>", "{}r {}a {}b {}c {urn:d}d @xmlns {urn:d}e {}f",
                  true},
        // Declared on an element with a next sibling, text around it.
        ScopeCase{"<r> <a xmlns:p='urn:p'><p:b/> </a> <p:c/> <a><p:b/></a></r>",
                  "{}r {}a @xmlns {urn:p}b {}p:c {}a {}p:b", true},
        // The innermost element of a chain without siblings closes its
        // ancestors' scopes at once.
        ScopeCase{"<r><a xmlns='urn:a'><b xmlns='urn:b'><c/></b></a><d/></r>",
                  "{}r {urn:a}a @xmlns {urn:b}b @xmlns {urn:b}c {}d", true},
        // Only the prefix xml: no declaration, yet a table.
        ScopeCase{"<r><a xml:lang='en'/></r>", "{}r {}a @{http://www.w3.org/XML/1998/namespace}lang", true},
        // A name that only begins with "xml": the table is built, and finds nothing.
        ScopeCase{"<r><xmldata/></r>", "{}r {}xmldata", true},
        // Prefixes that nothing declares: no table, names as written.
        ScopeCase{"<r><p:a q:k='1'/></r>", "{}r {}p:a @{}q:k", false},
        // Top-level siblings of the root element (a tolerant parse keeps them).
        ScopeCase{"<r/><s xmlns='urn:s'><t/></s><u/>", "{}r {urn:s}s @xmlns {urn:s}t {}u", true}));

TEST(NamespaceTable, ConcurrentFirstUseBuildsOneTable) {
    std::string xml = "<r xmlns:p='urn:p'>";
    for (int i = 0; i < 2000; ++i) xml += "<d xmlns:q='urn:q'>";
    for (int i = 0; i < 20000; ++i) xml += "<p:e q:k='v'/>";
    for (int i = 0; i < 2000; ++i) xml += "</d>";
    xml += "</r>";
    for (int round = 0; round < 4; ++round) {
        const Parsed p(xml);
        const NamespaceTable* seen[2] = {nullptr, nullptr};
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) threads.emplace_back([&, t] { seen[t] = &namespace_table(p.doc); });
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(seen[0], seen[1]);
        const auto last = static_cast<NodeIndex>(p.doc.node_count - 1);  // the last q:k
        EXPECT_EQ(seen[0]->uri(last), "urn:q");
        EXPECT_EQ(seen[0]->uri(last - 1), "urn:p");
    }
}

}  // namespace
}  // namespace larkspin
