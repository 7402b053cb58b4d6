/*
 * Delivers messages from a device stream to the application through a bounded queue and through
 * callbacks. A reader thread started by the constructor pops the link, stores each message under
 * the mutex and then runs the callbacks, while application threads take messages out with the get
 * family. One condition variable serves both directions: readers wait for a message, the thread
 * waits for room. Once closed, whether by close() or by the link ending, the reading calls throw.
 */
#include "depthai/device/DataQueue.hpp"

#include <condition_variable>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "xlink/XLinkConnectionImpl.hpp"

namespace dai {

// Shared between the queue object and its thread. The name and link are set before the thread
// starts and stay fixed, so they are read without the lock; the queue, limits, callbacks and
// closed flag need the mutex.
struct DataOutputQueue::State {
  std::string name;
  std::shared_ptr<zorvex_dai_sim::LinkStream> link;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::shared_ptr<ADatatype>> queue;
  unsigned int maxSize = 16;
  bool blocking = true;
  bool closed = false;
  std::map<CallbackId, std::function<void(std::string, std::shared_ptr<ADatatype>)>> callbacks;
  CallbackId nextId = 0;
  std::thread reader;

  [[noreturn]] void throwClosed() const {
    throw std::runtime_error(
        "Communication exception - possible device error/misconfiguration. Original message "
        "'Couldn't read data from stream: '" +
        name + "' (X_LINK_ERROR)'");
  }

  // Takes messages off the link until it closes: queue first, then the callbacks.
  static void run(std::shared_ptr<State> s) {
    while (true) {
      std::shared_ptr<ADatatype> msg = s->link ? s->link->pop() : nullptr;
      if (!msg) break;
      // Callbacks are copied under the lock and run after it is released, so a callback may call
      // back into this queue without deadlocking. One removed meanwhile can still run for the
      // current message.
      std::vector<std::function<void(std::string, std::shared_ptr<ADatatype>)>> cbs;
      {
        std::unique_lock<std::mutex> lock(s->mutex);
        if (s->blocking)
          s->cv.wait(lock, [&] { return s->closed || s->queue.size() < s->maxSize; });
        // A message already taken off the link is dropped if the queue closed in the meantime.
        if (s->closed) break;
        // In non-blocking mode the oldest messages make way: with a limit of 4 and 4 queued, one
        // goes before the new one enters. With a limit of 0 nothing is stored, yet the callbacks
        // still get the message.
        while (!s->queue.empty() && s->queue.size() >= s->maxSize)
          s->queue.pop_front();
        if (s->maxSize > 0) s->queue.push_back(msg);
        for (const auto& kv : s->callbacks)
          cbs.push_back(kv.second);
      }
      s->cv.notify_all();
      for (const auto& cb : cbs) {
        // An exception leaving a thread function ends the program, so it is logged here and the
        // next callback still runs.
        try {
          cb(s->name, msg);
        } catch (const std::exception& e) {
          std::cerr << "[depthai] [error] Callback of queue '" << s->name
                    << "' threw an exception: " << e.what() << std::endl;
        } catch (...) {
          std::cerr << "[depthai] [error] Callback of queue '" << s->name << "' threw an exception"
                    << std::endl;
        }
      }
    }
    {
      // Reached when the link ends as well as after close(), so that callers blocked in get() wake
      // up and throw.
      std::lock_guard<std::mutex> lock(s->mutex);
      s->closed = true;
    }
    s->cv.notify_all();
  }
};

DataOutputQueue::DataOutputQueue(const std::shared_ptr<XLinkConnection> conn,
                                 const std::string& streamName, unsigned int maxSize, bool blocking)
    : state_(std::make_shared<State>()) {
  state_->name = streamName;
  state_->maxSize = maxSize;
  state_->blocking = blocking;
  if (conn && conn->impl() && conn->impl()->device)
    state_->link = conn->impl()->device->stream(streamName);
  if (!state_->link)
    throw std::runtime_error("Queue for stream name '" + streamName + "' doesn't exist");
  // Started last, once the fields are filled in and the link is known to exist. Passing state_ by
  // value gives the thread its own share, which keeps the state alive if close() detaches it.
  state_->reader = std::thread(&State::run, state_);
}

DataOutputQueue::~DataOutputQueue() {
  close();
}

bool DataOutputQueue::isClosed() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->closed;
}

// The flag and wake-up release a thread waiting for room, and the link is closed before the join
// because that thread may be inside pop(). A repeated call finds nothing left to join.
void DataOutputQueue::close() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closed = true;
  }
  state_->cv.notify_all();
  if (state_->link) state_->link->close();
  if (state_->reader.joinable()) {
    // Closing from inside a callback must not wait for the thread that runs it.
    if (state_->reader.get_id() == std::this_thread::get_id())
      state_->reader.detach();
    else
      state_->reader.join();
  }
}

void DataOutputQueue::setBlocking(bool blocking) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->blocking = blocking;
  }
  state_->cv.notify_all();
}
bool DataOutputQueue::getBlocking() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->blocking;
}
void DataOutputQueue::setMaxSize(unsigned int maxSize) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->maxSize = maxSize;
    // Shrinking discards the oldest entries: going from 16 queued to a limit of 5 drops 11.
    while (state_->queue.size() > maxSize)
      state_->queue.pop_front();
  }
  // A higher limit may be the room the reader thread is waiting for.
  state_->cv.notify_all();
}
unsigned int DataOutputQueue::getMaxSize() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->maxSize;
}
std::string DataOutputQueue::getName() const {
  return state_->name;
}

DataOutputQueue::CallbackId DataOutputQueue::addCallback(
    std::function<void(std::string, std::shared_ptr<ADatatype>)> callback) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Ids count upwards and are not reused after removal, so an old id cannot remove a newer
  // callback.
  const CallbackId id = state_->nextId++;
  state_->callbacks[id] = std::move(callback);
  return id;
}
DataOutputQueue::CallbackId DataOutputQueue::addCallback(
    std::function<void(std::shared_ptr<ADatatype>)> callback) {
  return addCallback(
      [cb = std::move(callback)](std::string, std::shared_ptr<ADatatype> m) { cb(std::move(m)); });
}
DataOutputQueue::CallbackId DataOutputQueue::addCallback(std::function<void()> callback) {
  return addCallback([cb = std::move(callback)](std::string, std::shared_ptr<ADatatype>) { cb(); });
}
bool DataOutputQueue::removeCallback(CallbackId callbackId) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->callbacks.erase(callbackId) != 0;
}

bool DataOutputQueue::has() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->closed) state_->throwClosed();
  return !state_->queue.empty();
}

// Returns null when nothing is queued, without waiting.
std::shared_ptr<ADatatype> DataOutputQueue::tryGet() {
  std::shared_ptr<ADatatype> msg;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->closed) state_->throwClosed();
    if (state_->queue.empty()) return nullptr;
    msg = std::move(state_->queue.front());
    state_->queue.pop_front();
  }
  // Taking a message frees a slot, so a reader thread blocked on a full queue has to be woken.
  state_->cv.notify_all();
  return msg;
}

std::shared_ptr<ADatatype> DataOutputQueue::get() {
  bool timedOut = false;
  // A negative timeout means wait without limit, so timedOut stays false and can be ignored.
  return getFor(std::chrono::nanoseconds(-1), timedOut);
}

std::shared_ptr<ADatatype> DataOutputQueue::front() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->closed) state_->throwClosed();
  // The message stays queued, so a later get() can return the same object.
  return state_->queue.empty() ? nullptr : state_->queue.front();
}

std::shared_ptr<ADatatype> DataOutputQueue::getFor(std::chrono::nanoseconds timeout,
                                                   bool& hasTimedout) {
  std::shared_ptr<ADatatype> msg;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    // Closing also counts as ready; otherwise a waiting caller would sleep on after the queue shut
    // down.
    const auto ready = [&] { return state_->closed || !state_->queue.empty(); };
    hasTimedout = false;
    if (timeout.count() < 0)
      state_->cv.wait(lock, ready);
    else if (!state_->cv.wait_for(lock, timeout, ready)) {
      hasTimedout = true;
      return nullptr;
    }
    // Closed is tested before the queue is touched: the wait may have ended with it empty, and
    // messages still queued are no longer handed out.
    if (state_->closed) state_->throwClosed();
    msg = std::move(state_->queue.front());
    state_->queue.pop_front();
  }
  state_->cv.notify_all();
  return msg;
}

std::vector<std::shared_ptr<ADatatype>> DataOutputQueue::tryGetAll() {
  std::vector<std::shared_ptr<ADatatype>> out;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->closed) state_->throwClosed();
    out.assign(state_->queue.begin(), state_->queue.end());
    state_->queue.clear();
  }
  state_->cv.notify_all();
  return out;
}

std::vector<std::shared_ptr<ADatatype>> DataOutputQueue::getAll() {
  bool timedOut = false;
  return getAllFor(std::chrono::nanoseconds(-1), timedOut);
}

// Waits for the first message, then empties the queue in one go, oldest first. A timeout gives an
// empty list with hasTimedout set.
std::vector<std::shared_ptr<ADatatype>> DataOutputQueue::getAllFor(std::chrono::nanoseconds timeout,
                                                                   bool& hasTimedout) {
  std::vector<std::shared_ptr<ADatatype>> out;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    const auto ready = [&] { return state_->closed || !state_->queue.empty(); };
    hasTimedout = false;
    if (timeout.count() < 0)
      state_->cv.wait(lock, ready);
    else if (!state_->cv.wait_for(lock, timeout, ready)) {
      hasTimedout = true;
      return out;
    }
    if (state_->closed) state_->throwClosed();
    out.assign(state_->queue.begin(), state_->queue.end());
    state_->queue.clear();
  }
  state_->cv.notify_all();
  return out;
}

}  // namespace dai
