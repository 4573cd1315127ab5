#include "core/namespaces.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/parser.h"

namespace larkspin {
namespace {

// The source must outlive the document: names and URIs point into it.
struct Parsed {
    explicit Parsed(std::string xml) : source(std::move(xml)) { parse_document(doc, source.data(), source.size()); }
    std::string source;
    XmlDocument doc;
};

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
