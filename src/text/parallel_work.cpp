/*
 * Keeps the process-wide thread count and runs plain index loops on top of InOrder.
 */
#include "text/parallel_work.h"

#include <QThread>

#include <atomic>

namespace parallelwork {

namespace {
std::atomic<int> asked = 0;
} // namespace

int threads() {
    const int count = asked.load();
    return count > 0 ? count : std::max(1, QThread::idealThreadCount());
}

void setThreads(int count) {
    asked = std::max(0, count);
}

void forEach(qsizetype count, const std::function<void(qsizetype)>& work) {
    InOrder<bool> items(count, [&work](qsizetype i) {
        work(i);
        return true;
    });
    // Taking every dummy item is what makes the call wait until all work is done.
    while (!items.atEnd())
        items.next();
}

} // namespace parallelwork
