#include "compose/BandPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace reelwright {

namespace {

/// The cores this process may run on: fewer than the machine's when it is pinned (taskset, a
/// container's cpuset), where workers beyond them would only take turns with the encoder.
unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

/// A job of `count` bands; lives on the stack of the thread that renders.
struct Job {
    void* context = nullptr;
    void (*run)(void*, int) = nullptr;
    int count = 0;
    int maxHelpers = 0;
    std::atomic<int> next{0};
    int done = 0;     // guarded by mutex
    int helpers = 0;  // guarded by the pool's mutex
    int active = 0;   // guarded by mutex
    std::mutex mutex;
    std::condition_variable finished;

    /// Runs bands until none are left; returns how many this thread ran.
    int work() {
        int ran = 0;
        for (int band; (band = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            run(context, band);
            ++ran;
        }
        return ran;
    }
};

/// The process-wide band workers. The rendering thread works on its own job
/// too, so several renders at once each make progress even when every worker
/// is busy with another.
class Pool {
public:
    static Pool& shared() {
        static Pool pool;
        return pool;
    }

    int workers() const { return int(threads_.size()); }

    void run(Job& job) {
        if (job.count <= 0) return;
        const bool helped = job.count > 1 && job.maxHelpers > 0 && !threads_.empty();
        if (helped) {
            std::lock_guard lock(mutex_);
            queue_.push_back(&job);
            wake_.notify_all();
        }
        const int ran = job.work();
        if (!helped) return;
        {
            // No worker can join once the job has left the queue.
            std::lock_guard lock(mutex_);
            if (auto it = std::find(queue_.begin(), queue_.end(), &job); it != queue_.end()) queue_.erase(it);
        }
        std::unique_lock lock(job.mutex);
        job.done += ran;
        job.finished.wait(lock, [&] { return job.done == job.count && job.active == 0; });
    }

private:
    Pool() {
        const unsigned cores = usableCores();
        for (unsigned i = 1; i < cores; ++i) threads_.emplace_back([this](std::stop_token stop) { loop(stop); });
    }
    ~Pool() {
        for (auto& t : threads_) t.request_stop();
        {
            std::lock_guard lock(mutex_);
            wake_.notify_all();
        }
    }

    void loop(std::stop_token stop) {
        while (true) {
            Job* job = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop.stop_requested() || !queue_.empty(); });
                if (stop.stop_requested()) return;
                job = queue_.front();
                if (job->helpers >= job->maxHelpers || job->next.load(std::memory_order_relaxed) >= job->count) {
                    queue_.pop_front();
                    continue;
                }
                ++job->helpers;
                std::lock_guard jobLock(job->mutex);
                ++job->active;
            }
            const int ran = job->work();
            std::lock_guard jobLock(job->mutex);
            job->done += ran;
            --job->active;
            job->finished.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job*> queue_;
    std::vector<std::jthread> threads_;
};

}  // namespace

namespace BandPool {

void run(int count, int threads, void (*run)(void*, int), void* context) {
    Job job;
    job.context = context;
    job.run = run;
    job.count = count;
    job.maxHelpers = (threads > 0 ? threads : Pool::shared().workers() + 1) - 1;
    Pool::shared().run(job);
}

int threads() { return Pool::shared().workers() + 1; }

}  // namespace BandPool

}  // namespace reelwright
