// Throughput of the C++ parser alone, in MB/s (in its default reading, and as
// larkspin_decode with ParseOptions::decode), with the bare byte search for
// '<' over the same bytes as the floor no parser can beat, and pugixml with
// its minimal options when it was found at configure time.
//
// larkspin and larkspin_decode are warm: a steady loop, where each parse
// reuses the blocks the previous document gave back (memory.h).
// larkspin_cold empties that cache before every parse, as the first parse of
// a process finds it. larkspin_file reads the file (into a recycled block)
// and parses it, warm, as parse_file does.
//
// Usage: core_bench [--repeat N] [--only WHAT] FILE...
// Prints one JSON object per file and measurement, for bench/bench_parse.py.
// WHAT is one of memchr_floor, larkspin, larkspin_cold, larkspin_decode,
// larkspin_file, pugixml: only that measurement runs, so a profiler or
// callgrind sees one parser alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/file.h"
#include "core/memory.h"
#include "core/parser.h"

#ifdef LARKSPIN_BENCH_PUGIXML
#include <pugixml.hpp>
#endif

namespace {

double median_seconds(const std::function<void()>& run, int repeat, bool cold = false) {
    run();  // warm-up: page in the input and the allocator's arenas
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
        if (cold) larkspin::release_cached_blocks();
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const std::string& file, const char* what, std::size_t bytes, double seconds) {
    std::printf("{\"file\": \"%s\", \"what\": \"%s\", \"mb_per_s\": %.1f}\n", file.c_str(), what,
                static_cast<double>(bytes) / 1e6 / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 9;
    std::string only;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            files.emplace_back(argv[i]);
        }
    }
    const auto wanted = [&](const char* what) { return only.empty() || only == what; };
    for (const std::string& file : files) {
        const std::string bytes(larkspin::read_file(file).view());

        volatile std::size_t sink = 0;
        if (wanted("memchr_floor")) report(file, "memchr_floor", bytes.size(), median_seconds([&] {
                   std::size_t count = 0;
                   const char* p = bytes.data();
                   const char* end = p + bytes.size();
                   while ((p = static_cast<const char*>(std::memchr(p, '<', end - p))) != nullptr) {
                       ++count;
                       ++p;
                   }
                   sink = count;
               }, repeat));

        struct Reading {
            const char* what;
            bool decode;
            bool cold;
        };
        for (const Reading reading : {Reading{"larkspin", false, false}, Reading{"larkspin_cold", false, true},
                                      Reading{"larkspin_decode", true, false}}) {
            if (wanted(reading.what)) report(file, reading.what, bytes.size(), median_seconds([&] {
                       larkspin::XmlDocument doc;
                       larkspin::parse_document(doc, bytes.data(), bytes.size(),
                                                larkspin::ParseOptions{reading.decode});
                       sink = doc.node_count;
                   }, repeat, reading.cold));
        }
        if (wanted("larkspin_file")) report(file, "larkspin_file", bytes.size(), median_seconds([&] {
                   const larkspin::OwnedBytes read = larkspin::read_file(file);
                   larkspin::XmlDocument doc;
                   larkspin::parse_document(doc, read.data.get(), read.size);
                   sink = doc.node_count;
               }, repeat));

#ifdef LARKSPIN_BENCH_PUGIXML
        if (wanted("pugixml")) report(file, "pugixml", bytes.size(), median_seconds([&] {
                   pugi::xml_document doc;
                   // load_buffer copies the input before parsing it, as the
                   // Python module copies the caller's bytes.
                   doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_minimal);
                   sink = doc.first_child() ? 1 : 0;
               }, repeat));
#endif
        (void)sink;
    }
    return 0;
}
