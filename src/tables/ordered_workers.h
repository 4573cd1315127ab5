// Native worker threads that turn chunks into batches, handed back in the
// order the chunks came, whatever order the threads finish in.
//
// One thread (the caller's, in the pipeline of pipeline.h) submits and takes,
// and reads chunks itself while it waits (help()); the workers only read
// chunks and fill batches, so they never need the interpreter. The caller
// bounds the chunks in flight. Every thread is joined by stop() and by the
// destructor, so nothing outlives the owner.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "tables/record_batch.h"

namespace larkspin::tables {

class OrderedWorkers {
public:
    // Starts `threads` threads (none: the caller does all the work through
    // help()) over `plan`, which must outlive
    // this object. Throws std::system_error when a thread cannot start
    // (those started are joined first).
    OrderedWorkers(const RowPlan& plan, int threads);
    OrderedWorkers(const OrderedWorkers&) = delete;
    OrderedWorkers& operator=(const OrderedWorkers&) = delete;
    ~OrderedWorkers();

    void submit(Chunk chunk);
    // A batch that needs no work (a failure met while reading the input, the
    // bytes after a source's last record), placed in order.
    void submit_done(Batch batch);
    std::size_t in_flight() const { return in_flight_; }
    // Waits at most `timeout` for the oldest batch; true when it is ready.
    bool wait_oldest(std::chrono::milliseconds timeout);
    // Reads the next chunk no worker has taken yet, in the calling thread,
    // so that a caller with nothing else to do is one more worker; false
    // when every chunk is taken.
    bool help();
    // The oldest batch, once wait_oldest said it is ready.
    Batch take_oldest();
    // Asks the workers to stop at once (a query under way is interrupted)
    // and joins them. Idempotent.
    void stop();

    // The flag the workers watch, for work done outside them (one worker's
    // worth, in the calling thread).
    const std::atomic<bool>& stop_flag() const { return stopping_; }

private:
    struct Job {
        Chunk chunk;
        Batch batch;
        bool done = false;
    };

    static void* thread_main(void* self);
    void work();
    // Reads `job`'s chunk (taken off waiting_ under the lock) and marks it done.
    void run(Job* job, std::unique_lock<std::mutex>& lock);

    const RowPlan& plan_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable job_done_;
    std::deque<Job*> waiting_;                   // submitted, not yet taken by a worker
    std::deque<std::unique_ptr<Job>> in_order_;  // every job in flight, oldest first
    std::size_t in_flight_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<pthread_t> threads_;
    bool joined_ = false;
};

// The stack each worker thread gets: the XPath evaluator recurses once per
// level of a query's nesting, up to its limit, and the main thread's stack
// limit (which sanitizer runs raise) is the size that is known to hold it.
std::size_t worker_stack_size();

}  // namespace larkspin::tables
