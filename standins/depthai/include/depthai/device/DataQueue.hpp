#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "depthai/pipeline/datatype/ADatatype.hpp"
#include "depthai/xlink/XLinkConnection.hpp"

namespace dai {

/// Host-side queue of one device output stream. A reader thread of its own takes each message off
/// the link, puts it into the queue and then calls every callback with it (on that thread).
/// A full blocking queue stalls the reader (and the device's sending side drops data); a full
/// non-blocking queue discards its oldest message. After close or a link failure every accessor
/// throws std::runtime_error("Communication exception - possible device error/misconfiguration.
/// Original message '...'").
class DataOutputQueue {
 public:
  using CallbackId = int;

  DataOutputQueue(const std::shared_ptr<XLinkConnection> conn, const std::string& streamName,
                  unsigned int maxSize = 16, bool blocking = true);
  ~DataOutputQueue();
  DataOutputQueue(const DataOutputQueue&) = delete;
  DataOutputQueue& operator=(const DataOutputQueue&) = delete;

  bool isClosed() const;
  /// Stops the reader thread and wakes every waiting accessor. Idempotent.
  void close();
  void setBlocking(bool blocking);
  bool getBlocking() const;
  /// A smaller size drops the oldest messages that no longer fit.
  void setMaxSize(unsigned int maxSize);
  unsigned int getMaxSize() const;
  std::string getName() const;

  /// Exceptions thrown by a callback are caught and reported on standard error.
  CallbackId addCallback(std::function<void(std::string, std::shared_ptr<ADatatype>)> callback);
  CallbackId addCallback(std::function<void(std::shared_ptr<ADatatype>)> callback);
  CallbackId addCallback(std::function<void()> callback);
  bool removeCallback(CallbackId callbackId);

  template <class T>
  bool has() {
    auto msg = front();
    return std::dynamic_pointer_cast<T>(msg) != nullptr;
  }
  bool has();
  template <class T>
  std::shared_ptr<T> tryGet() {
    return std::dynamic_pointer_cast<T>(tryGet());
  }
  std::shared_ptr<ADatatype> tryGet();
  template <class T>
  std::shared_ptr<T> get() {
    return std::dynamic_pointer_cast<T>(get());
  }
  /// Waits for a message.
  std::shared_ptr<ADatatype> get();
  template <class T>
  std::shared_ptr<T> front() {
    return std::dynamic_pointer_cast<T>(front());
  }
  std::shared_ptr<ADatatype> front();
  template <class T, typename Rep, typename Period>
  std::shared_ptr<T> get(std::chrono::duration<Rep, Period> timeout, bool& hasTimedout) {
    return std::dynamic_pointer_cast<T>(get(timeout, hasTimedout));
  }
  template <typename Rep, typename Period>
  std::shared_ptr<ADatatype> get(std::chrono::duration<Rep, Period> timeout, bool& hasTimedout) {
    return getFor(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout), hasTimedout);
  }
  template <class T>
  std::vector<std::shared_ptr<T>> tryGetAll() {
    return castAll<T>(tryGetAll());
  }
  std::vector<std::shared_ptr<ADatatype>> tryGetAll();
  template <class T>
  std::vector<std::shared_ptr<T>> getAll() {
    return castAll<T>(getAll());
  }
  /// Waits for at least one message, then takes all.
  std::vector<std::shared_ptr<ADatatype>> getAll();
  template <class T, typename Rep, typename Period>
  std::vector<std::shared_ptr<T>> getAll(std::chrono::duration<Rep, Period> timeout,
                                         bool& hasTimedout) {
    return castAll<T>(getAll(timeout, hasTimedout));
  }
  template <typename Rep, typename Period>
  std::vector<std::shared_ptr<ADatatype>> getAll(std::chrono::duration<Rep, Period> timeout,
                                                 bool& hasTimedout) {
    return getAllFor(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout), hasTimedout);
  }

  struct State;

 private:
  template <class T>
  static std::vector<std::shared_ptr<T>> castAll(
      const std::vector<std::shared_ptr<ADatatype>>& in) {
    std::vector<std::shared_ptr<T>> out;
    out.reserve(in.size());
    for (const auto& m : in)
      out.push_back(std::dynamic_pointer_cast<T>(m));
    return out;
  }
  std::shared_ptr<ADatatype> getFor(std::chrono::nanoseconds timeout, bool& hasTimedout);
  std::vector<std::shared_ptr<ADatatype>> getAllFor(std::chrono::nanoseconds timeout,
                                                    bool& hasTimedout);

  std::shared_ptr<State> state_;
};

}  // namespace dai
