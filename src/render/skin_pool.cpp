// The renderer's skinning threads: workers that sleep on a condition variable between
// passes and take jobs of a pass from a shared counter.
//
// A pass is planned on the calling thread into jobs that write disjoint ranges of the
// output; any thread may run any job, so the result does not depend on the number of
// threads or on who ran what. The caller runs jobs too and then waits until every worker
// has left the pass, so the output, the instances and the job list are no longer touched
// when it returns.
#include "render/skin_pool.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "render/skinning.h"

namespace {

// Smallest vertex range a job is cut to: below it the per-job joint tables cost too much.
constexpr uint32_t SPLIT_LEAST = 256;

struct SkinPool {
  std::mutex mutex;
  std::condition_variable wake;  // workers: a new pass or stop
  std::condition_variable done;  // caller: the last worker left the pass
  std::vector<std::thread> workers;
  uint32_t size = 0;  // 0: not decided yet
  uint32_t min_vertices = SKIN_POOL_MIN_VERTICES;
  bool stopping = false;
  uint64_t pass = 0;
  const SkinJob* jobs = nullptr;
  uint32_t job_count = 0;
  uint32_t busy = 0;  // workers still inside the current pass
  std::atomic<uint32_t> next_job{0};
  std::vector<SkinJob> plan;  // kept from pass to pass

  ~SkinPool() { stop(); }

  void run_jobs() {
    for (;;) {
      const uint32_t i = next_job.fetch_add(1, std::memory_order_relaxed);
      if (i >= job_count) return;
      Skin_Run_Job(jobs[i]);
    }
  }

  // `seen` is the pass current when the worker was made: a pass begun before the
  // thread first runs is still its to join.
  void work(uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || pass != seen; });
      if (stopping) return;
      seen = pass;
      lock.unlock();
      run_jobs();
      lock.lock();
      if (--busy == 0) done.notify_one();
    }
  }

  void start() {
    if (size == 0) size = SkinPool_Default_Size();
    while (workers.size() + 1 < size) {
      // A thread that cannot be had leaves the pool smaller; the caller still does the work.
      try {
        workers.emplace_back([this, seen = pass] { work(seen); });
      } catch (...) {
        size = uint32_t(workers.size()) + 1;
        break;
      }
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
    std::lock_guard<std::mutex> lock(mutex);
    stopping = false;
  }
};

SkinPool pool;

}  // namespace

uint32_t SkinPool_Default_Size() {
  cpu_set_t set;
  uint32_t cores = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = uint32_t(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  if (cores == 0) cores = 1;
  return cores < SKIN_POOL_MAX ? cores : SKIN_POOL_MAX;
}

void SkinPool_Configure(uint32_t threads, uint32_t min_vertices) {
  pool.stop();
  pool.size = threads;
  pool.min_vertices = min_vertices;
}

uint32_t SkinPool_Size() {
  if (pool.size == 0) pool.size = SkinPool_Default_Size();  // asked once, not every frame
  return pool.size;
}

void SkinPool_Stop() { pool.stop(); }

uint32_t SkinPool_Skin(const VramInstance* first, const VramInstance* last, void* out, uint32_t out_bytes) {
  const uint32_t written = Skin_Plan(first, last, out, out_bytes, &pool.plan);
  const uint32_t threads = SkinPool_Size();
  if (threads > 1 && written / 12 >= pool.min_vertices && !pool.plan.empty()) {
    // A few jobs per thread even out their differences in length.
    const size_t wanted = 3 * size_t(threads), have = pool.plan.size();
    if (have < wanted) Skin_Split(&pool.plan, uint32_t((wanted + have - 1) / have), SPLIT_LEAST);
    if (pool.plan.size() > 1) pool.start();
  }
  if (pool.workers.empty() || pool.plan.size() < 2 || written / 12 < pool.min_vertices) {
    for (const SkinJob& job : pool.plan) Skin_Run_Job(job);
    return written;
  }
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.jobs = pool.plan.data();
    pool.job_count = uint32_t(pool.plan.size());
    pool.next_job.store(0, std::memory_order_relaxed);
    pool.busy = uint32_t(pool.workers.size());
    ++pool.pass;
  }
  pool.wake.notify_all();
  pool.run_jobs();
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.done.wait(lock, [] { return pool.busy == 0; });
  pool.jobs = nullptr;
  pool.job_count = 0;
  return written;
}
