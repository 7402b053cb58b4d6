#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace dai {
class ADatatype;
}

namespace zorvex_dai_sim {

/// One device-to-host stream of the link. The device side never waits: when the host side has
/// not taken the messages in flight (capacity reached), new ones are dropped on the device, as a
/// camera drops frames when its output is stalled.
class LinkStream {
 public:
  explicit LinkStream(std::string name, std::size_t capacity = 4);
  /// False when the message was dropped (stream full or closed).
  bool push(std::shared_ptr<dai::ADatatype> msg);
  /// True when a push now would be taken (the stream is open and below its capacity).
  bool has_room() const;
  /// Waits for the next message; nullptr once the stream is closed.
  std::shared_ptr<dai::ADatatype> pop();
  void close();
  bool closed() const;
  const std::string& name() const { return name_; }
  std::uint64_t dropped() const;

  /// Messages of every stream of this name in the process, over all devices and runs so far
  /// (stand-in only: lets tests and tools see where an overloaded consumer lost data).
  struct Totals {
    std::uint64_t sent = 0;     ///< taken by the link
    std::uint64_t dropped = 0;  ///< refused because the host had not taken the ones in flight
    std::uint64_t skipped = 0;  ///< never produced: the device fell behind its own frame rate
  };
  static Totals totals(const std::string& name);
  /// Counts `count` messages the device did not produce for this stream.
  void note_skipped(std::uint64_t count);

  struct Counters {
    std::atomic<std::uint64_t> sent{0}, dropped{0}, skipped{0};
  };

 private:
  const std::string name_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<dai::ADatatype>> fifo_;
  bool closed_ = false;
  std::uint64_t dropped_ = 0;
  std::shared_ptr<Counters> totals_;
};

}  // namespace zorvex_dai_sim
