/*
 * Creates the pool on the first call and returns that same one afterwards.
 */
#include "storage/workerpool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace tarnwick::storage::detail {

QThreadPool& workerPool()
{
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        // At least two: an ideal count of 1 still gives 2 threads.
        created->setMaxThreadCount(std::max(QThread::idealThreadCount(), 2));
        return created;
    }();
    return *pool;
}

} // namespace tarnwick::storage::detail
