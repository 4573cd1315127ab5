#include "serialize/wellformed.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "core/byte_search.h"
#include "core/doctype.h"

namespace larkspin {

namespace {

constexpr std::size_t kEnd = std::string_view::npos;

// Byte classes, one table lookup each. Whitespace here is the C locale's
// isspace set (0x0B and 0x0C included, wider than the parser's; bytes
// 0x80-0xFF never). A tag name ends at whitespace or '>', a start tag's also
// at '/'.
struct ByteClasses {
    bool whitespace[256];
    bool start_tag_name_end[256];
    bool end_tag_name_end[256];
};

constexpr ByteClasses kBytes = [] {
    ByteClasses classes{};
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) {
        classes.whitespace[static_cast<unsigned char>(c)] = true;
        classes.start_tag_name_end[static_cast<unsigned char>(c)] = true;
        classes.end_tag_name_end[static_cast<unsigned char>(c)] = true;
    }
    for (char c : {'>', '/'}) classes.start_tag_name_end[static_cast<unsigned char>(c)] = true;
    classes.end_tag_name_end[static_cast<unsigned char>('>')] = true;
    return classes;
}();

bool is_whitespace(char c) { return kBytes.whitespace[static_cast<unsigned char>(c)]; }

// Tag names are short: a byte loop beats a memcmp call per end tag.
bool same_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// Markup is dense in most documents, so these searches run inline rather
// than through a library call per tag.
constexpr ByteSet kLessThan{'<', '<', '<', '<'};
constexpr ByteSet kGreaterThan{'>', '>', '>', '>'};
// A start tag ends at '>' or '/', except inside a quoted value, which only
// an '=' can open.
constexpr ByteSet kTagEndOrEquals{'>', '/', '=', '='};
constexpr ByteSet kLineFeed{'\n', '\n', '\n', '\n'};

// Line and column of offsets asked for in increasing order: each line feed is
// counted once, so a run of messages costs one pass over the input at most,
// and a document without messages costs nothing.
class LineCounter {
public:
    explicit LineCounter(std::string_view text) : text_(text) {}

    WellFormedMessage message_at(std::size_t offset, std::string text) {
        const char* const begin = text_.data();
        for (;;) {
            const char* const line_feed = kLineFeed.find(begin + counted_, begin + offset);
            if (line_feed == begin + offset) break;
            ++line_;
            line_start_ = static_cast<std::size_t>(line_feed - begin) + 1;
            counted_ = line_start_;
        }
        counted_ = offset;
        return WellFormedMessage{line_, offset - line_start_ + 1, std::move(text)};
    }

private:
    std::string_view text_;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    std::size_t counted_ = 0;
};

class Checker {
public:
    explicit Checker(std::string_view input) : in_(input), end_tag_lines_(input) {}

    std::vector<WellFormedMessage> run() {
        std::size_t p = 0;
        while (p < in_.size()) {
            p = find(kLessThan, p);
            if (p == in_.size()) break;
            p = markup(p);
        }
        // Open tags are reported innermost first, but their offsets rise from
        // the outermost: place them in that order, then reverse.
        const std::size_t first_unclosed = messages_.size();
        LineCounter start_tag_lines(in_);
        for (const std::string_view name : open_) {
            messages_.push_back(start_tag_lines.message_at(start_tag_offset(name), "Unclosed tag: <" + std::string(name) + ">"));
        }
        std::reverse(messages_.begin() + static_cast<std::ptrdiff_t>(first_unclosed), messages_.end());
        return std::move(messages_);
    }

private:
    // Handles the construct whose '<' is at `lt` and returns where the scan
    // goes on; kEnd ends it.
    std::size_t markup(std::size_t lt) {
        const std::size_t n = in_.size();
        if (lt + 1 == n) return kEnd;
        const char after = in_[lt + 1];
        if (after == '?') return after_terminator("?>", lt + 1);  // "<?>" closes itself
        if (after == '!') {
            if (lt + 2 < n && in_[lt + 2] == '-') return after_terminator("-->", lt + 3);
            if (lt + 8 < n && in_.compare(lt + 2, 7, "[CDATA[") == 0) return after_terminator("]]>", lt + 9);
            if (lt + 8 < n && (in_.compare(lt + 2, 7, "DOCTYPE") == 0 || in_.compare(lt + 2, 7, "doctype") == 0)) {
                // Its internal subset may hold markup of its own, in quoted
                // literals, comments and processing instructions: skipped
                // as the parser's decoding reading skips it.
                const std::size_t end = read_doctype(in_.data(), n, lt, nullptr);
                return end == std::string_view::npos ? kEnd : end;
            }
            return after_terminator(">", lt + 1);  // other declarations
        }
        if (after == '/') return end_tag(lt);
        return start_tag(lt);
    }

    // Position of the first byte of `set` at or after `from`, or the input size.
    std::size_t find(const ByteSet& set, std::size_t from) const {
        const char* const begin = in_.data();
        return static_cast<std::size_t>(set.find(begin + from, begin + in_.size()) - begin);
    }

    std::size_t after_terminator(std::string_view terminator, std::size_t from) const {
        const std::size_t at = in_.find(terminator, from);
        return at == kEnd ? kEnd : at + terminator.size();
    }

    std::size_t end_tag(std::size_t lt) {
        const std::size_t name_begin = lt + 2;
        std::size_t p = name_begin;
        while (p < in_.size() && !kBytes.end_tag_name_end[static_cast<unsigned char>(in_[p])]) ++p;
        const std::string_view name(in_.data() + name_begin, p - name_begin);  // lt + 1 < n, so name_begin <= n
        if (open_.empty()) {
            messages_.push_back(
                end_tag_lines_.message_at(lt, "End tag </" + std::string(name) + "> without matching start tag"));
        } else {
            if (!same_bytes(open_.back(), name)) {
                messages_.push_back(end_tag_lines_.message_at(
                    lt, "Mismatched tags: expected </" + std::string(open_.back()) + ">, got </" + std::string(name) +
                            ">"));
            }
            open_.pop_back();
        }
        const std::size_t gt = find(kGreaterThan, p);
        return gt == in_.size() ? kEnd : gt + 1;
    }

    std::size_t start_tag(std::size_t lt) {
        const std::size_t n = in_.size();
        const std::size_t name_begin = lt + 1;
        std::size_t p = name_begin;
        while (p < n && !kBytes.start_tag_name_end[static_cast<unsigned char>(in_[p])]) ++p;
        const std::string_view name(in_.data() + name_begin, p - name_begin);
        p = tag_end(p);
        if (p == n || in_[p] == '>') {
            if (!name.empty()) open_.push_back(name);
            return p == n ? kEnd : p + 1;
        }
        // "/": the tag closes itself.
        if (p + 1 == n) return kEnd;
        return in_[p + 1] == '>' ? p + 2 : p + 1;
    }

    // The first '>' or '/' from `p` on that stands outside quoted values, or
    // the input size. A quote opens a value only after '=' (whitespace
    // between allowed), so a quote elsewhere stays a plain byte; the value
    // ends at the next same quote, and one left open runs to the end.
    std::size_t tag_end(std::size_t p) const {
        const std::size_t n = in_.size();
        for (;;) {
            p = find(kTagEndOrEquals, p);
            if (p == n || in_[p] != '=') return p;
            ++p;
            while (p < n && is_whitespace(in_[p])) ++p;
            if (p < n && (in_[p] == '"' || in_[p] == '\'')) {
                // Values are short: an inline search beats a memchr call
                // (cachegrind on MAME's vgmplay list: a fifth fewer
                // mispredicted branches).
                const char quote = in_[p];
                p = find(ByteSet{quote, quote, quote, quote}, p + 1);
                if (p == n) return n;
                ++p;
            }
        }
    }

    // A start tag's name, which the open-tag stack holds, begins right after
    // its '<'.
    std::size_t start_tag_offset(std::string_view name) const {
        return static_cast<std::size_t>(name.data() - in_.data()) - 1;
    }

    std::string_view in_;
    // Open tag names, innermost last. Views into the input, which outlives
    // the scan; names are copied only into messages.
    std::vector<std::string_view> open_;
    std::vector<WellFormedMessage> messages_;
    LineCounter end_tag_lines_;
};

}  // namespace

std::vector<WellFormedMessage> check_well_formed(const char* input, std::size_t n) {
    if (n == 0) return {};
    return Checker(std::string_view(input, n)).run();
}

}  // namespace larkspin
