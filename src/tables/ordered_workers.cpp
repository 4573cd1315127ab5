/*
 * Runs read_chunk on several threads and gives the batches back in submission order. A Job is
 * owned by in_order_ and, until claimed, also listed in waiting_; a worker or help() claims the
 * front one, reads it without the lock and marks it done. wait_oldest looks only at the front of
 * in_order_, so a batch finished early waits its turn. mutex_ guards both queues and the done
 * flags.
 */
#include "tables/ordered_workers.h"

#include <sys/resource.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace larkspin::tables {

std::size_t worker_stack_size() {
    // Never below 16 MiB: a query at the nesting limit needs well under
    // 1 MiB in a plain build (xpath/nesting.h) and several times that under
    // the sanitizers. Only the pages a thread touches are ever backed.
    constexpr std::size_t kFloor = std::size_t{16} << 20;
    constexpr std::size_t kCeiling = std::size_t{1} << 30;
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kFloor;
    // A limit of 8 MiB is raised to 16 MiB, 64 MiB is used as it is, and 4 GiB is cut to 1 GiB.
    return std::clamp(static_cast<std::size_t>(limit.rlim_cur), kFloor, kCeiling);
}

OrderedWorkers::OrderedWorkers(const RowPlan& plan, int threads) : plan_(plan) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, worker_stack_size());
    for (int i = 0; i < threads; ++i) {
        pthread_t thread;
        const int failed = pthread_create(&thread, &attributes, &OrderedWorkers::thread_main, this);
        if (failed != 0) {
            pthread_attr_destroy(&attributes);
            // The destructor does not run when a constructor throws, so the threads already
            // started must be joined here, before the mutex they use is destroyed.
            stop();
            throw std::system_error(failed, std::generic_category(), "cannot start a worker thread");
        }
        threads_.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
}

OrderedWorkers::~OrderedWorkers() { stop(); }

void* OrderedWorkers::thread_main(void* self) {
    static_cast<OrderedWorkers*>(self)->work();
    return nullptr;
}

void OrderedWorkers::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [&] { return !waiting_.empty() || stopping_.load(); });
        // Stopping wins over queued chunks, which stop() then discards.
        if (stopping_.load()) return;
        Job* job = waiting_.front();
        waiting_.pop_front();
        run(job, lock);
    }
}

// Entered and left with the lock held. The Job stays valid while unlocked: take_oldest is for
// finished jobs, and stop() clears the queues only after joining.
void OrderedWorkers::run(Job* job, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    Batch batch = read_chunk(plan_, job->chunk, stopping_);
    job->chunk = Chunk();  // its bytes go now, not when the batch is taken
    lock.lock();
    job->batch = std::move(batch);
    job->done = true;
    job_done_.notify_all();
}

bool OrderedWorkers::help() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (waiting_.empty() || stopping_.load()) return false;
    Job* job = waiting_.front();
    waiting_.pop_front();
    run(job, lock);
    return true;
}

void OrderedWorkers::submit(Chunk chunk) {
    auto job = std::make_unique<Job>();
    job->chunk = std::move(chunk);
    const std::lock_guard<std::mutex> guard(mutex_);
    waiting_.push_back(job.get());
    in_order_.push_back(std::move(job));
    ++in_flight_;
    work_ready_.notify_one();
}

// Needs no wake-up: the thread that submits is the one that waits, and wait_oldest tests `done`
// before it sleeps.
void OrderedWorkers::submit_done(Batch batch) {
    auto job = std::make_unique<Job>();
    job->batch = std::move(batch);
    job->done = true;
    const std::lock_guard<std::mutex> guard(mutex_);
    in_order_.push_back(std::move(job));
    ++in_flight_;
}

bool OrderedWorkers::wait_oldest(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return job_done_.wait_for(lock, timeout, [&] { return !in_order_.empty() && in_order_.front()->done; });
}

Batch OrderedWorkers::take_oldest() {
    const std::lock_guard<std::mutex> guard(mutex_);
    // The queue must not be empty, and the batch is moved out first because the pop destroys its
    // Job.
    Batch batch = std::move(in_order_.front()->batch);
    in_order_.pop_front();
    --in_flight_;
    return batch;
}

void OrderedWorkers::stop() {
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        if (joined_) return;
        joined_ = true;
        // Set under the mutex, so a worker about to sleep cannot miss the wake-up.
        stopping_.store(true);
        work_ready_.notify_all();
    }
    // Joined without the lock, which a worker needs to finish run().
    for (pthread_t thread : threads_) pthread_join(thread, nullptr);
    threads_.clear();
    const std::lock_guard<std::mutex> guard(mutex_);
    waiting_.clear();
    in_order_.clear();
    in_flight_ = 0;
}

}  // namespace larkspin::tables
