#ifndef ZORVEX_PERCEPTION_THREAD_PRIORITY_HPP
#define ZORVEX_PERCEPTION_THREAD_PRIORITY_HPP

#include <string>

namespace zorvex_perception {

/// Puts the calling thread under first-in-first-out real-time scheduling (SCHED_FIFO) at
/// `priority`, so that no normal thread of the machine (the frame processing, other
/// processes) can hold it off the CPU. Linux allows it to processes with CAP_SYS_NICE or an
/// rtprio resource limit of at least `priority`.
///
/// Returns an empty string on success, otherwise why it was refused (the thread keeps its
/// scheduling): a priority outside the system's range, or no permission.
std::string request_realtime_priority(int priority);

}  // namespace zorvex_perception

#endif  // ZORVEX_PERCEPTION_THREAD_PRIORITY_HPP
