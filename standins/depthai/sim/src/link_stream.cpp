/*
 * A bounded queue between a device thread that pushes messages and a host thread that pops them.
 * When the queue is full push() refuses the newest message instead of blocking, pop() waits for
 * one, and close() discards what is queued and wakes the waiters. Counters are kept per stream
 * name for the whole process, so streams that reuse a name add to the same totals.
 */
#include "zorvex_dai_sim/link_stream.hpp"

#include <map>

namespace zorvex_dai_sim {
namespace {

std::mutex& totals_mutex() {
  static std::mutex m;
  return m;
}
/// Never destroyed: streams of devices that outlive static destruction may still count.
std::map<std::string, std::shared_ptr<LinkStream::Counters>>& totals_by_name() {
  static auto* m = new std::map<std::string, std::shared_ptr<LinkStream::Counters>>();
  return *m;
}

std::shared_ptr<LinkStream::Counters> counters_of(const std::string& name) {
  std::lock_guard<std::mutex> lock(totals_mutex());
  auto& c = totals_by_name()[name];
  if (!c) c = std::make_shared<LinkStream::Counters>();
  return c;
}

}  // namespace

// The totals are looked up with name_, since the parameter has been moved from by then. A capacity
// of 0 becomes 1, because a queue of size 0 would refuse every message.
LinkStream::LinkStream(std::string name, std::size_t capacity)
    : name_(std::move(name)),
      capacity_(capacity == 0 ? 1 : capacity),
      totals_(counters_of(name_)) {}

LinkStream::Totals LinkStream::totals(const std::string& name) {
  const std::shared_ptr<Counters> c = counters_of(name);
  Totals t;
  t.sent = c->sent.load();
  t.dropped = c->dropped.load();
  t.skipped = c->skipped.load();
  return t;
}

void LinkStream::note_skipped(std::uint64_t count) {
  totals_->skipped += count;
}

bool LinkStream::push(std::shared_ptr<dai::ADatatype> msg) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || fifo_.size() >= capacity_) {
      ++dropped_;
      // A closed stream is not an overloaded one.
      if (!closed_) ++totals_->dropped;
      return false;
    }
    fifo_.push_back(std::move(msg));
    ++totals_->sent;
  }
  cv_.notify_one();
  return true;
}

// With a single pushing thread, a true answer still holds at its next push() unless the stream is
// closed in between.
bool LinkStream::has_room() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !closed_ && fifo_.size() < capacity_;
}

std::shared_ptr<dai::ADatatype> LinkStream::pop() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [&] { return closed_ || !fifo_.empty(); });
  if (closed_) return nullptr;
  auto msg = std::move(fifo_.front());
  fifo_.pop_front();
  return msg;
}

void LinkStream::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    fifo_.clear();
  }
  cv_.notify_all();
}

bool LinkStream::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

std::uint64_t LinkStream::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

}  // namespace zorvex_dai_sim
