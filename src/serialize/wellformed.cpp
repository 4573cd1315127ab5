#include "serialize/wellformed.h"

#include <string_view>

#include "serialize/byte_search.h"

namespace larkspin {

namespace {

constexpr std::size_t kEnd = std::string_view::npos;

// Bytes that end a tag name, one table lookup each: whitespace, which here is
// the C locale's isspace set (0x0B and 0x0C included, wider than the
// parser's; bytes 0x80-0xFF never), and '>'; in start tags also '/'.
struct NameEnds {
    bool in_start_tag[256];
    bool in_end_tag[256];
};

constexpr NameEnds kNameEnds = [] {
    NameEnds ends{};
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r', '>'}) {
        ends.in_start_tag[static_cast<unsigned char>(c)] = true;
        ends.in_end_tag[static_cast<unsigned char>(c)] = true;
    }
    ends.in_start_tag[static_cast<unsigned char>('/')] = true;
    return ends;
}();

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
constexpr ByteSet kTagEnd{'>', '/', '>', '/'};

class Checker {
public:
    explicit Checker(std::string_view input) : in_(input) {}

    std::vector<std::string> run() {
        std::size_t p = 0;
        while (p < in_.size()) {
            p = find(kLessThan, p);
            if (p == in_.size()) break;
            p = markup(p);
        }
        for (auto open = open_.rbegin(); open != open_.rend(); ++open) {
            messages_.push_back("Unclosed tag: <" + std::string(*open) + ">");
        }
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
            return after_terminator(">", lt + 1);  // declarations; brackets are not counted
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
        while (p < in_.size() && !kNameEnds.in_end_tag[static_cast<unsigned char>(in_[p])]) ++p;
        const std::string_view name(in_.data() + name_begin, p - name_begin);  // lt + 1 < n, so name_begin <= n
        if (open_.empty()) {
            messages_.push_back("End tag </" + std::string(name) + "> without matching start tag");
        } else {
            if (!same_bytes(open_.back(), name)) {
                messages_.push_back("Mismatched tags: expected </" + std::string(open_.back()) + ">, got </" +
                                    std::string(name) + ">");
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
        while (p < n && !kNameEnds.in_start_tag[static_cast<unsigned char>(in_[p])]) ++p;
        const std::string_view name(in_.data() + name_begin, p - name_begin);
        // Quotes are not recognised: a '>' or '/' inside an attribute value
        // ends the tag.
        p = find(kTagEnd, p);
        if (p == n || in_[p] == '>') {
            if (!name.empty()) open_.push_back(name);
            return p == n ? kEnd : p + 1;
        }
        // "/": the tag closes itself.
        if (p + 1 == n) return kEnd;
        return in_[p + 1] == '>' ? p + 2 : p + 1;
    }

    std::string_view in_;
    // Open tag names, innermost last. Views into the input, which outlives
    // the scan; names are copied only into messages.
    std::vector<std::string_view> open_;
    std::vector<std::string> messages_;
};

}  // namespace

std::vector<std::string> check_well_formed(const char* input, std::size_t n) {
    if (n == 0) return {};
    return Checker(std::string_view(input, n)).run();
}

}  // namespace larkspin
