#ifndef ZORVEX_VIO_BASE_PARALLEL_FOR_HPP
#define ZORVEX_VIO_BASE_PARALLEL_FOR_HPP

#include <functional>

namespace zorvex_vio {

/// Runs task(0) .. task(count - 1) on OpenCV's worker threads (and the calling thread) and
/// returns when all have finished. Tasks must not share mutable data. An exception thrown by a
/// task is carried out of the worker and rethrown here; of several, the one of the lowest index.
void parallel_for(int count, const std::function<void(int)>& task);

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_BASE_PARALLEL_FOR_HPP
