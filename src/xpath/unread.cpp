#include "xpath/unread.h"

#include <algorithm>

#include "core/char_class.h"
#include "xpath/compile.h"

namespace larkspin::xpath {

UnreadReport::UnreadReport(std::string_view query, std::vector<UnreadStretch>& found)
    : found_(found), query_(query), collected_(query) {}

UnreadReport::UnreadReport(const UnreadReport& enclosing, std::string_view source, std::string_view collected)
    : found_(enclosing.found_),
      query_(enclosing.query_),
      enclosing_(&enclosing),
      source_(source),
      collected_(collected) {}

std::size_t UnreadReport::query_offset(const char* byte) const {
    const auto index = static_cast<std::size_t>(byte - collected_.data());
    if (enclosing_ == nullptr) return index;
    if (offsets_.empty()) {
        // The collected text is the source with some white space left out,
        // so matching each collected byte to the next equal source byte finds
        // it: a skipped source byte is always white space standing before a
        // byte that is not, and white space inside brackets is copied as it
        // stands.
        offsets_.reserve(collected_.size());
        std::size_t at = 0;
        for (const char collected : collected_) {
            at = source_.find(collected, at);
            offsets_.push_back(enclosing_->query_offset(source_.data() + at));
            ++at;
        }
    }
    return offsets_[index];
}

void UnreadReport::add(std::string_view stretch) const {
    stretch = strip_whitespace(stretch);
    if (stretch.empty()) return;
    const std::size_t first = query_offset(stretch.data());
    const std::size_t last = query_offset(stretch.data() + stretch.size() - 1);
    found_.push_back(UnreadStretch{first, std::string(query_.substr(first, last + 1 - first))});
}

std::vector<UnreadStretch> unread_stretches(std::string_view query, bool element) {
    std::vector<UnreadStretch> found;
    const UnreadReport report(query, found);
    if (element) {
        parse_location_path(query, &report);
    } else {
        compile_query(query, &report);
    }
    // A call or path text is reported after what lies inside it.
    std::stable_sort(found.begin(), found.end(),
                     [](const UnreadStretch& a, const UnreadStretch& b) { return a.offset < b.offset; });
    return found;
}

}  // namespace larkspin::xpath
