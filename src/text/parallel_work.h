#pragma once

#include <QtGlobal>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Work on a big document spread over the cores: items made on worker threads and taken by one
// thread in their order, as a file is read, converted or written stretch by stretch.
namespace parallelwork {

// The worker threads a job uses: the cores there are, unless a test asks for a number (0 puts
// the cores back). One thread makes every item on the thread that takes them.
int threads();
void setThreads(int count);

// Makes items 0 .. count-1 with make() on worker threads and hands them out in order with
// next(); at most `ahead` items are made before the one next() waits for is taken, so that what
// the items hold stays bounded. make() runs on several threads at once and must be safe to.
// Destroying it stops the workers once their current items are made, taken or not.
template <typename Item>
class InOrder {
public:
    InOrder(qsizetype count, std::function<Item(qsizetype)> make, qsizetype ahead = 0)
        : m_count(count), m_make(std::move(make)),
          m_ahead(ahead > 0 ? ahead : 2 * qsizetype(parallelwork::threads())),
          m_slots(size_t(m_ahead)) {
        const qsizetype workers = std::min<qsizetype>(threads(), count);
        if (workers <= 1)
            return; // made one at a time by next()
        for (qsizetype i = 0; i < workers; ++i)
            m_workers.emplace_back([this] { work(); });
    }
    ~InOrder() {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
        for (std::thread& worker : m_workers)
            worker.join();
    }
    InOrder(const InOrder&) = delete;
    InOrder& operator=(const InOrder&) = delete;

    bool atEnd() const { return m_taken == m_count; }
    qsizetype taken() const { return m_taken; }

    // The next item in order, once it is made.
    Item next() {
        Q_ASSERT(!atEnd());
        if (m_workers.empty())
            return m_make(m_taken++);
        std::unique_lock lock(m_mutex);
        std::optional<Item>& slot = m_slots[size_t(m_taken % m_ahead)];
        m_changed.wait(lock, [&] { return slot.has_value(); });
        Item item = std::move(*slot);
        slot.reset();
        ++m_taken;
        lock.unlock();
        m_changed.notify_all();
        return item;
    }

private:
    void work() {
        for (;;) {
            qsizetype index;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] {
                    return m_stopped || m_started == m_count || m_started < m_taken + m_ahead;
                });
                if (m_stopped || m_started == m_count)
                    return;
                index = m_started++;
            }
            Item item = m_make(index);
            {
                std::lock_guard lock(m_mutex);
                m_slots[size_t(index % m_ahead)] = std::move(item);
            }
            m_changed.notify_all();
        }
    }

    const qsizetype m_count;
    const std::function<Item(qsizetype)> m_make;
    const qsizetype m_ahead;
    std::vector<std::optional<Item>> m_slots; // item i waits in slot i % m_ahead
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qsizetype m_started = 0;
    qsizetype m_taken = 0;
    bool m_stopped = false;
};

// Calls work(i) for i = 0 .. count-1 on the worker threads, and returns once all are done.
void forEach(qsizetype count, const std::function<void(qsizetype)>& work);

} // namespace parallelwork
