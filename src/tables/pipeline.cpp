#include "tables/pipeline.h"

#include <utility>

namespace larkspin::tables {

namespace {

// A chunk closes after the record that passes its size, so its bytes are
// reserved with room for a record of this size beyond it.
constexpr std::size_t kReserveSlack = 64 * 1024;
// Chunks in flight per worker thread.
constexpr std::size_t kInFlightPerWorker = 4;

}  // namespace

Pipeline::Pipeline(std::unique_ptr<RecordSources> sources, RowPlan plan, PipelineLimits limits, WaitHooks hooks)
    : sources_(std::move(sources)), plan_(std::move(plan)), limits_(limits), hooks_(std::move(hooks)) {
    // The calling thread is a worker too while it waits for a batch
    // (OrderedWorkers::help), so `workers` threads in all read chunks: on a
    // machine of two cores, a third thread that mostly waited would leave
    // the splitting to share a core with a worker.
    if (limits_.workers > 1) pool_ = std::make_unique<OrderedWorkers>(plan_, limits_.workers - 1);
    limit_ = pool_ ? kInFlightPerWorker * static_cast<std::size_t>(limits_.workers) : 1;
}

Pipeline::~Pipeline() = default;

std::optional<Batch> Pipeline::next() {
    try {
        return next_batch();
    } catch (...) {
        stop();
        throw;
    }
}

std::optional<Batch> Pipeline::next_with_rows() {
    for (;;) {
        std::optional<Batch> batch = next();
        if (!batch || batch->rows > 0) return batch;
    }
}

void Pipeline::stop() {
    if (pool_) pool_->stop();
    here_.clear();
    source_.reset();
    input_done_ = true;
}

std::optional<Batch> Pipeline::next_batch() {
    while (!input_done_ && in_flight() < limit_) feed();
    if (in_flight() == 0) return std::nullopt;
    Batch batch;
    if (pool_) {
        for (;;) {
            bool ready = false;
            hooks_.outside_interpreter([&] {
                ready = pool_->wait_oldest(std::chrono::milliseconds(0)) ||
                        (!pool_->help() && pool_->wait_oldest(hooks_.poll));
            });
            if (ready) break;
            hooks_.check_interrupt();
        }
        batch = pool_->take_oldest();
    } else {
        hooks_.check_interrupt();
        batch = std::move(here_.front());
        here_.pop_front();
    }
    if (batch.failure) std::rethrow_exception(batch.failure);
    return batch;
}

// Reads until a chunk (or a batch without work) is handed on, or the input
// is over.
void Pipeline::feed() {
    while (!input_done_) {
        if (!source_ && !open_next()) return;
        Record record;
        bool found = false;
        try {
            found = source_->next(record);
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        if (!found) {
            const std::optional<std::uint64_t> size = source_->size();
            source_.reset();
            if (size && *size > source_end_) chunk_.covered += *size - source_end_;
            if (hand_on()) return;
            continue;
        }
        // Room for a whole chunk at once: growing by doubling would copy
        // every chunk's bytes about twice more.
        if (chunk_.bytes.capacity() < limits_.chunk_bytes) chunk_.bytes.reserve(limits_.chunk_bytes + kReserveSlack);
        const RecordSlice slice{chunk_.bytes.size(), static_cast<std::size_t>(record.length), record.offset,
                                record.depth};
        // The declaration comes before the records, so the first record's
        // entities are every record's.
        if (chunk_.records.empty()) chunk_.entities = source_->entities();
        chunk_.bytes.append(record.bytes);
        chunk_.records.push_back(slice);
        chunk_.covered += record.offset + record.length - source_end_;
        source_end_ = record.offset + record.length;
        if (chunk_.records.size() >= limits_.chunk_rows || chunk_.bytes.size() >= limits_.chunk_bytes) {
            hand_on();
            return;
        }
    }
}

// Opens the next source; false (the input over) when there is none or it
// cannot be opened, which is then a failure in order.
bool Pipeline::open_next() {
    try {
        source_ = sources_->open_next();
    } catch (...) {
        fail(std::current_exception());
        return false;
    }
    if (!source_) {
        input_done_ = true;
        hand_on();
        return false;
    }
    name_ = source_->name();
    source_end_ = 0;
    chunk_.source = name_;
    return true;
}

// Hands the chunk on when it holds records or covers bytes; true when it
// did.
bool Pipeline::hand_on() {
    if (chunk_.records.empty()) {
        if (chunk_.covered == 0) return false;
        Batch batch;
        batch.covered = chunk_.covered;
        chunk_.covered = 0;
        submit_done(std::move(batch));
        return true;
    }
    Chunk chunk = std::move(chunk_);
    chunk_ = Chunk();
    chunk_.source = name_;
    if (pool_) {
        pool_->submit(std::move(chunk));
    } else {
        // One worker: the calling thread is it.
        hooks_.outside_interpreter([&] { here_.push_back(read_chunk(plan_, chunk, stop_here_)); });
    }
    return true;
}

// A failure reading the input: what was read before it goes out first, then
// the failure, then nothing more.
void Pipeline::fail(std::exception_ptr failure) {
    source_.reset();
    hand_on();
    Batch batch;
    batch.failure = std::move(failure);
    submit_done(std::move(batch));
    input_done_ = true;
}

void Pipeline::submit_done(Batch batch) {
    if (pool_) {
        pool_->submit_done(std::move(batch));
    } else {
        here_.push_back(std::move(batch));
    }
}

std::shared_ptr<const TableData> read_table(Pipeline& pipeline) {
    TableBuilder builder(pipeline.plan());
    while (std::optional<Batch> batch = pipeline.next_with_rows()) builder.add(std::move(*batch));
    return builder.finish();
}

TableBatches::TableBatches(std::unique_ptr<RecordSources> sources, RowPlan plan, PipelineLimits limits,
                           WaitHooks hooks, std::size_t batch_rows)
    : pipeline_(std::move(sources), std::move(plan), limits, std::move(hooks)),
      builder_(pipeline_.plan()),
      batch_rows_(batch_rows) {}

std::shared_ptr<const TableData> TableBatches::next() {
    try {
        for (;;) {
            if (!held_) held_ = pipeline_.next_with_rows();
            if (!held_) break;
            if (!builder_.empty() && builder_.rows() + held_->rows > static_cast<std::int64_t>(batch_rows_)) break;
            builder_.add(std::move(*held_));
            held_.reset();
        }
    } catch (...) {
        stop();
        throw;
    }
    if (builder_.empty()) return nullptr;
    return builder_.finish();
}

void TableBatches::stop() {
    pipeline_.stop();
    held_.reset();
}

}  // namespace larkspin::tables
