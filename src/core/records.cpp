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

void RecordSplitter::start_at(std::uint64_t offset, int depth) {
    if (size_ != 0 || offset_ != 0 || ended_) throw std::logic_error("RecordSplitter::start_at after input");
    offset_ = offset;
    scan_.depth = depth;
}

char* RecordSplitter::room(std::size_t n) {
    if (next_record_ < scan_.records.size()) throw std::logic_error("RecordSplitter::room with a record ready");
    scan_.records.clear();
    next_record_ = 0;
    // Bytes before the open record (or, when no bytes are kept, before the
    // markup the scan stopped in) are done with.
    std::size_t keep_from = stop_;
    if (keep_bytes_ && scan_.record_depth >= 0) keep_from = static_cast<std::size_t>(scan_.record_start - offset_);
    const std::size_t kept = size_ - keep_from;
    if (size_ + n > capacity_) {
        // Doubling keeps the copies linear in the stream; the bytes done
        // with are left behind.
        const std::size_t capacity = std::max(capacity_ * 2, kept + n);
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (kept > 0) std::memcpy(grown.get(), buffer_.get() + keep_from, kept);
        buffer_ = std::move(grown);
        capacity_ = capacity;
        drop_front(keep_from);
    } else if (keep_from > 0 && keep_from >= kept) {
        // Moved only when at least as many bytes are dropped, which keeps
        // the moves linear in the stream too.
        std::memmove(buffer_.get(), buffer_.get() + keep_from, kept);
        drop_front(keep_from);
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

void RecordSplitter::drop_front(std::size_t n) {
    size_ -= n;
    offset_ += n;
    stop_ -= n;
    rescan_at_ -= std::min(rescan_at_, n);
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
