#pragma once
// The storage layer's pool for work done beside one call: the threads of a
// tree walk, the identity reads and the report of a bulk rename. Private, so
// that this work never waits behind whatever its caller runs on the global
// pool. One for the process, never destroyed: its threads may outlive static
// destruction.

class QThreadPool;

namespace tarnwick::storage::detail {

QThreadPool& workerPool();

} // namespace tarnwick::storage::detail
