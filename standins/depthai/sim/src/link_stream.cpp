#include "zorvex_dai_sim/link_stream.hpp"

namespace zorvex_dai_sim {

LinkStream::LinkStream(std::string name, std::size_t capacity)
    : name_(std::move(name)), capacity_(capacity == 0 ? 1 : capacity) {}

bool LinkStream::push(std::shared_ptr<dai::ADatatype> msg) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || fifo_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    fifo_.push_back(std::move(msg));
  }
  cv_.notify_one();
  return true;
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
