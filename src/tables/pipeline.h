// The table readers' pipeline, with no Python: the records of a sequence of
// sources, read on the calling thread, go to the worker threads
// (ordered_workers.h) in chunks that close at a count of records or of bytes,
// and come back as batches in the sources' order. A failure (a source that
// cannot be opened or read) comes out after every batch read before it, then
// nothing more; stop() joins every thread.
//
// The binding (src/python/tables.cpp) supplies the sources Python reads (paths,
// file objects, ranges of records) and the wait hooks that release the
// interpreter lock and look at Ctrl-C; the tests (tests/tables/) supply
// sources in memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "tables/ordered_workers.h"
#include "tables/record_batch.h"
#include "tables/table.h"

namespace larkspin::tables {

// One input's records, read on the calling thread.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    // The next record, its bytes valid until the next call; false at the
    // end. A failure throws, with a message that names the source.
    virtual bool next(Record& record) = 0;
    // With decode, the entities the source's document type declaration
    // declared, for its records' parses; null when there are none. Read
    // after the first record (the declaration comes before it).
    virtual std::shared_ptr<const EntityTable> entities() const = 0;
    // How messages name the source.
    virtual const std::shared_ptr<const std::string>& name() const = 0;
    // Its size in bytes, when known: the bytes after its last record are
    // covered when it ends, for a progress bar.
    virtual std::optional<std::uint64_t> size() const = 0;
};

// The sources of one call, in order.
class RecordSources {
public:
    virtual ~RecordSources() = default;
    // The next source, opened; null when there is none. A source that
    // cannot be opened throws (its failure comes out in order).
    virtual std::unique_ptr<RecordSource> open_next() = 0;
};

// How the calling thread waits. The binding releases the interpreter lock
// around native work and raises on a pending Ctrl-C; by default the work
// runs as it is and nothing interrupts.
struct WaitHooks {
    // Runs native work that needs no interpreter (reading a chunk, waiting
    // for a worker).
    std::function<void(const std::function<void()>&)> outside_interpreter = [](const std::function<void()>& work) {
        work();
    };
    // Called between waits, at least every `poll` while a batch is awaited;
    // throws to stop the call (the pipeline stops first).
    std::function<void()> check_interrupt = [] {};
    std::chrono::milliseconds poll{20};
};

// The pipeline's sizes.
struct PipelineLimits {
    int workers = 1;  // threads in all, the calling thread's included
    std::size_t chunk_rows = std::size_t{1} << 16;
    std::size_t chunk_bytes = std::size_t{1} << 20;
};

class Pipeline {
public:
    // Throws std::system_error when a worker thread cannot start.
    Pipeline(std::unique_ptr<RecordSources> sources, RowPlan plan, PipelineLimits limits, WaitHooks hooks = {});
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline();

    const RowPlan& plan() const { return plan_; }

    // The next batch in order, with its rows and the input bytes it covers
    // (a batch may have no rows: the bytes after a source's last record);
    // nothing once every source is read. Rethrows a failure when its batch
    // is reached, having stopped every thread.
    std::optional<Batch> next();
    // The next batch that has rows.
    std::optional<Batch> next_with_rows();

    // Stops and joins the workers; the sources are not read further.
    // Idempotent.
    void stop();

private:
    std::size_t in_flight() const { return pool_ ? pool_->in_flight() : here_.size(); }
    std::optional<Batch> next_batch();
    void feed();
    bool open_next();
    bool hand_on();
    void fail(std::exception_ptr failure);
    void submit_done(Batch batch);

    std::unique_ptr<RecordSources> sources_;
    RowPlan plan_;
    PipelineLimits limits_;
    WaitHooks hooks_;
    std::unique_ptr<OrderedWorkers> pool_;  // none: one worker, the calling thread
    std::size_t limit_ = 1;                 // chunks in flight
    std::deque<Batch> here_;                // batches made in the calling thread, in order
    std::atomic<bool> stop_here_{false};
    std::unique_ptr<RecordSource> source_;  // the source being read
    std::shared_ptr<const std::string> name_;
    std::uint64_t source_end_ = 0;  // where the source's last record ended
    Chunk chunk_;
    bool input_done_ = false;
};

// Every record of the pipeline in one table.
std::shared_ptr<const TableData> read_table(Pipeline& pipeline);

// Tables of at most `batch_rows` rows each, in order (one chunk's worth more
// only when a single chunk is larger, which a pipeline whose chunk_rows is
// batch_rows prevents). The first table's inferred columns are every
// table's.
class TableBatches {
public:
    TableBatches(std::unique_ptr<RecordSources> sources, RowPlan plan, PipelineLimits limits, WaitHooks hooks,
                 std::size_t batch_rows);

    // The next table; null once every source is read. A failure stops the
    // pipeline and is rethrown.
    std::shared_ptr<const TableData> next();
    void stop();

private:
    Pipeline pipeline_;
    TableBuilder builder_;
    std::size_t batch_rows_;
    std::optional<Batch> held_;
};

}  // namespace larkspin::tables
