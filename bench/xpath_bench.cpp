// The instructions one XPath query takes, for bench/compare.sh: parses FILE,
// compiles QUERY once as the binding's XPath does (xpath::Query, in the
// tolerant reading or, with --standard, the standard one), answers it once so
// that what the document derives on first need (the parent table, the
// namespace table) is built, then answers it again inside measured_answer,
// the one function callgrind is told to count:
//
//   valgrind --tool=callgrind --toggle-collect='*measured_answer*' xpath_bench ...
//
// Each answer is the call a user makes: Document.xpath (Query::document_nodes,
// from the root element), Element.xpath from each of the first COUNT nodes
// that PATH selects (Query::element_nodes), or Document.evaluate
// (Query::evaluate, from the document node). Every call has an interrupt check that never stops,
// since the binding always gives one and the evaluator's polling is part of
// the work. Prints "nodes N" (for Element.xpath, the total over the
// elements) or, for a standard query that gives no node-set, "value TEXT",
// so that a wrong answer shows beside the count.
//
// Usage: xpath_bench [--standard | --from-elements PATH COUNT] FILE QUERY
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/parser.h"
#include "xpath/query.h"
#include "xpath/standard_value.h"

namespace {

using namespace larkspin;

bool never_stop(void*) { return false; }

// A compiled query and the contexts it is answered from.
struct Task {
    const XmlDocument& document;
    std::shared_ptr<const xpath::Query> query;
    std::vector<NodeIndex> elements;  // Element.xpath from each; none: Document.xpath
};

// What an answer gave, reduced to what shows a wrong one.
struct Outcome {
    std::size_t nodes = 0;
    std::optional<std::string> value;  // a standard query's string, number or boolean
};

Outcome answer(const Task& task) {
    xpath::EvaluationLimits limits;
    limits.interrupt = {never_stop, nullptr};
    Outcome outcome;
    if (task.query->standard()) {
        const xpath::XPathValue value = task.query->evaluate(task.document, kDocumentNode, limits);
        if (value.is_node_set()) {
            outcome.nodes = value.nodes().size();
        } else {
            outcome.value = xpath::standard_to_string(task.document, value);
        }
    } else if (task.elements.empty()) {
        outcome.nodes = task.query->document_nodes(task.document, limits, "xpath").size();
    } else {
        for (const NodeIndex element : task.elements) {
            outcome.nodes += task.query->element_nodes(task.document, element, limits, "xpath").size();
        }
    }
    return outcome;
}

// A function of its own, never inlined, so that callgrind counts this answer
// alone and not the warm-up's.
[[gnu::noinline]] Outcome measured_answer(const Task& task) { return answer(task); }

int usage() {
    std::fprintf(stderr, "usage: xpath_bench [--standard | --from-elements PATH COUNT] FILE QUERY\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool standard = false;
    const char* elements_path = nullptr;
    std::size_t element_count = 0;
    std::vector<const char*> operands;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--standard") == 0) {
            standard = true;
        } else if (std::strcmp(argv[i], "--from-elements") == 0 && i + 2 < argc) {
            elements_path = argv[++i];
            element_count = std::strtoull(argv[++i], nullptr, 10);
        } else {
            operands.push_back(argv[i]);
        }
    }
    if (operands.size() != 2 || (standard && elements_path != nullptr)) return usage();

    try {
        const OwnedBytes bytes = read_file(operands[0]);
        XmlDocument document;
        parse_document(document, bytes.data.get(), bytes.size);

        Task task{document,
                  xpath::Query::compile(operands[1], standard ? xpath::Reading::Standard : xpath::Reading::Tolerant),
                  {}};
        if (elements_path != nullptr) {
            task.elements = xpath::document_xpath(document, elements_path);
            if (task.elements.size() > element_count) task.elements.resize(element_count);
        }

        answer(task);
        const Outcome outcome = measured_answer(task);
        if (outcome.value) {
            std::printf("value %s\n", outcome.value->c_str());
        } else {
            std::printf("nodes %zu\n", outcome.nodes);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "xpath_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
