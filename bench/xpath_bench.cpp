// The instructions one XPath query takes, for bench/compare.sh: parses FILE,
// compiles QUERY once as the binding's XPath does (the tolerant reading's
// PreparedQuery, or compile_standard for standard=True), answers it once so
// that what the document derives on first need (the parent table, the
// namespace table) is built, then answers it again inside measured_answer,
// the one function callgrind is told to count:
//
//   valgrind --tool=callgrind --toggle-collect='*measured_answer*' xpath_bench ...
//
// Each answer is the call a user makes: Document.xpath (document_xpath, from
// the root element), Element.xpath from each of the first COUNT nodes that
// PATH selects (element_xpath), or Document.evaluate (evaluate_standard, from
// the document node). Every call has an interrupt check that never stops,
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
#include <optional>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/parser.h"
#include "xpath/evaluate.h"
#include "xpath/query.h"
#include "xpath/standard_compile.h"
#include "xpath/standard_value.h"

namespace {

using namespace larkspin;

bool never_stop(void*) { return false; }

// A compiled query and the contexts it is answered from.
struct Task {
    const XmlDocument& document;
    std::optional<xpath::PreparedQuery> tolerant;  // none: `standard` is the query
    xpath::QueryTree standard;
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
    if (!task.tolerant) {
        xpath::Evaluation evaluation(task.document, limits);
        const xpath::XPathValue value = xpath::evaluate_standard(evaluation, task.standard, kDocumentNode);
        if (value.is_node_set()) {
            outcome.nodes = value.nodes().size();
        } else {
            outcome.value = xpath::standard_to_string(task.document, value);
        }
    } else if (task.elements.empty()) {
        outcome.nodes = xpath::document_xpath(task.document, *task.tolerant, limits).size();
    } else {
        for (const NodeIndex element : task.elements) {
            outcome.nodes += xpath::element_xpath(task.document, element, *task.tolerant, limits).size();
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

        Task task{document, std::nullopt, {}, {}};
        if (standard) {
            task.standard = xpath::compile_standard(operands[1]);
        } else {
            task.tolerant.emplace(operands[1]);
        }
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
