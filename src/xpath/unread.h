// What a query's compile did not read. The compiler never rejects a query:
// it reads as far as it understands and ignores the rest (see
// xpath/compile.h). An UnreadReport, handed to it as an optional pointer,
// collects the stretches of the query it passed over that way:
//   - the rest of a location path after the point where its parser stopped
//     ("(//book)[last()]", or "(//book)" after the step count in
//     "count(//book)");
//   - an axis name that is none of the ten, with its "::" ("following::"),
//     which reads as the child axis;
//   - the rest of a predicate after the point where its expression stopped
//     ("b" in "[a b]"); a predicate that lacks an operand but has no byte
//     left over ("[@x=]", "[]") is reported whole, brackets included;
//   - a call of a function outside the library ("frob(1)"), which gives "".
// Paths inside expressions are reported at their place in the query.
// Without a report the compiler does no extra work.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace larkspin::xpath {

struct UnreadStretch {
    std::size_t offset = 0;  // of the first byte, in bytes from the start of the query
    std::string text;        // the query's bytes, white space at either end dropped

    bool operator==(const UnreadStretch& other) const { return offset == other.offset && text == other.text; }
};

// Collects UnreadStretches for one query, or for a path text inside it. The
// compiler hands `add` views of the text it compiles, which is the query
// itself or a copy that a path text was collected into; the report maps them
// back to offsets in the query.
class UnreadReport {
public:
    UnreadReport(std::string_view query, std::vector<UnreadStretch>& found);
    // For the path text `collected`, gathered from the bytes `source` of the
    // text that `enclosing` reports on, with white space left out.
    UnreadReport(const UnreadReport& enclosing, std::string_view source, std::string_view collected);

    // `stretch` views the text this report is for. White space alone (space,
    // tab, line feed, carriage return) is not reported.
    void add(std::string_view stretch) const;

private:
    std::size_t query_offset(const char* byte) const;

    std::vector<UnreadStretch>& found_;
    std::string_view query_;
    const UnreadReport* enclosing_ = nullptr;  // null for the query itself
    std::string_view source_;
    std::string_view collected_;
    // The query offset of each byte of a path text, found on the first report
    // that needs it, so that reports from deep inside nested path texts cost
    // no walk through each of them, and path texts without one cost nothing.
    mutable std::vector<std::size_t> offsets_;
};

// The stretches of `query` that Document.xpath would not read, by offset;
// with `element`, those that Element.xpath would not, which reads one
// location path and stops at a top-level "|" (the union's right side is then
// unread).
std::vector<UnreadStretch> unread_stretches(std::string_view query, bool element = false);

}  // namespace larkspin::xpath
