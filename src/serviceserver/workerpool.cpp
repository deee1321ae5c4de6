#include "serviceserver/workerpool.h"

#include <algorithm>
#include <cstddef>

WorkerPool::~WorkerPool()
{
    waitForDone();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    workCame.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

void WorkerPool::setMaxThreadCount(int count)
{
    const std::lock_guard<std::mutex> lock(mutex);
    maxThreads = std::max(1, count);
}

void WorkerPool::start(std::function<void()> work)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(std::move(work));
        // A thread more when every thread there is busy or already has work waiting for it.
        if (queue.size() > std::size_t(idle) && int(threads.size()) < maxThreads)
            threads.emplace_back(&WorkerPool::serve, this);
    }
    workCame.notify_one();
}

void WorkerPool::waitForDone()
{
    std::unique_lock<std::mutex> lock(mutex);
    allDone.wait(lock, [this] { return queue.empty() && running == 0; });
}

void WorkerPool::serve()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        ++idle;
        workCame.wait(lock, [this] { return !queue.empty() || ending; });
        --idle;
        if (queue.empty())
            return;
        std::function<void()> work = std::move(queue.front());
        queue.pop_front();
        ++running;
        lock.unlock();
        work();
        // What the work held goes here, on this thread, before it counts as done.
        work = nullptr;
        lock.lock();
        --running;
        if (running == 0 && queue.empty())
            allDone.notify_all();
    }
}
