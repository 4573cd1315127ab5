#include "core/records.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace larkspin {

namespace {

[[noreturn]] void throw_too_large(std::uint64_t offset) {
    throw std::length_error("the record at byte offset " + std::to_string(offset) +
                            " is 4 GiB or more, too large for the parser");
}

}  // namespace

RecordSplitter::RecordSplitter(std::string tag, bool keep_bytes, std::uint64_t max_record_size)
    : tag_(std::move(tag)), keep_bytes_(keep_bytes), max_record_size_(max_record_size) {
    scan_.tag = tag_;
}

char* RecordSplitter::room(std::size_t n) {
    if (next_record_ < scan_.records.size()) throw std::logic_error("RecordSplitter::room with a record ready");
    scan_.records.clear();
    next_record_ = 0;
    // Bytes before the open record (or, when no bytes are kept, before the
    // markup the scan stopped in) are done with.
    std::size_t keep_from = stop_;
    if (keep_bytes_ && scan_.record_depth >= 0) keep_from = static_cast<std::size_t>(scan_.record_start - offset_);
    if (size_ - keep_from + n > capacity_ || keep_from >= size_ / 2) {
        // Moving the kept bytes to the front only when at least as many are
        // dropped keeps the moves linear in the stream.
        std::size_t capacity = capacity_;
        while (size_ - keep_from + n > capacity) capacity = std::max<std::size_t>(capacity * 2, n);
        if (capacity != capacity_) {
            std::unique_ptr<char[]> grown(new char[capacity]);
            std::memcpy(grown.get(), buffer_.get() + keep_from, size_ - keep_from);
            buffer_ = std::move(grown);
            capacity_ = capacity;
        } else if (keep_from > 0) {
            std::memmove(buffer_.get(), buffer_.get() + keep_from, size_ - keep_from);
        }
        size_ -= keep_from;
        offset_ += keep_from;
        stop_ -= keep_from;
        rescan_at_ -= std::min(rescan_at_, keep_from);
    }
    return buffer_.get() + size_;
}

void RecordSplitter::added(std::size_t n) {
    size_ += n;
    if (size_ >= rescan_at_) scan();
}

void RecordSplitter::end() {
    if (ended_) return;
    ended_ = true;
    scan();
}

std::size_t RecordSplitter::wanted() const { return rescan_at_ > size_ ? rescan_at_ - size_ : 0; }

void RecordSplitter::scan() {
    scan_.buffer_offset = offset_;
    const std::size_t first = scan_.records.size();
    stop_ = scan_structure(scan_, buffer_.get(), size_, stop_, ended_);
    rescan_at_ = size_ + (size_ - stop_) + 1;
    for (std::size_t i = first; i < scan_.records.size(); ++i) {
        if (scan_.records[i].length > max_record_size_) throw_too_large(scan_.records[i].offset);
    }
    check_open_record();
}

void RecordSplitter::check_open_record() const {
    // Every byte after an open record's start is the record's: it cannot end
    // before the markup the scan stopped in is complete.
    if (scan_.record_depth >= 0 && offset_ + size_ - scan_.record_start > max_record_size_) {
        throw_too_large(scan_.record_start);
    }
}

bool RecordSplitter::next(Record& record) {
    if (next_record_ == scan_.records.size()) return false;
    const StructureScan::Span& span = scan_.records[next_record_++];
    record.offset = span.offset;
    record.length = span.length;
    record.depth = span.depth;
    record.bytes = keep_bytes_ ? std::string_view(buffer_.get() + (span.offset - offset_), span.length)
                               : std::string_view();
    return true;
}

}  // namespace larkspin
