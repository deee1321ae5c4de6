#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The service's worker threads: work runs on up to a given number of threads, started as work comes
// and kept until the pool goes. The pool's end joins them (std::thread::join), so that none outlives
// it even in its last steps: a thread's C++ thread_local destructors (the store's database
// connections of that thread, servicestore.cpp) have run when the destructor returns.
// QThreadPool cannot promise that: on Qt 6.4, QThread::wait() returns once the thread's function has
// returned, before the thread_local destructors run in the thread's own exit, so its threads were
// still closing their database connections while the store and the process were going away.
class WorkerPool {
public:
    WorkerPool() = default;
    // Waits for the work given, then joins the threads.
    ~WorkerPool();

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Set before the first start().
    void setMaxThreadCount(int count);
    // Runs work on a thread of the pool, as soon as one is free. The work is let go of on that thread
    // once it has run.
    void start(std::function<void()> work);
    // Returns once every work given so far has run.
    void waitForDone();

private:
    void serve();

    std::mutex mutex;
    std::condition_variable workCame;
    std::condition_variable allDone;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    int maxThreads = 1;
    int idle = 0;
    int running = 0;
    bool ending = false;
};
