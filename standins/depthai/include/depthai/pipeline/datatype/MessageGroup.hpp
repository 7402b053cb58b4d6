#pragma once
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "depthai-shared/datatype/RawMessageGroup.hpp"
#include "depthai/pipeline/datatype/Buffer.hpp"

namespace dai {

/// Messages that the sync node grouped, keyed by the sync input's name.
class MessageGroup : public Buffer {
  std::shared_ptr<RawBuffer> serialize() const override;
  RawMessageGroup& rawGrp;

 public:
  MessageGroup();
  explicit MessageGroup(std::shared_ptr<RawMessageGroup> ptr);
  virtual ~MessageGroup() = default;

  /// Throws std::out_of_range when no member has this name.
  std::shared_ptr<ADatatype> operator[](const std::string& name);
  /// nullptr when the member is missing or of another type (a missing name gets an empty entry).
  template <typename T>
  std::shared_ptr<T> get(const std::string& name) {
    return std::dynamic_pointer_cast<T>(rawGrp.group[name]);
  }
  void add(const std::string& name, const std::shared_ptr<ADatatype>& value);
  /// Adds a copy of a message given by value.
  template <typename T, typename = std::enable_if_t<std::is_base_of<ADatatype, T>::value>>
  void add(const std::string& name, const T& value) {
    add(name, std::static_pointer_cast<ADatatype>(std::make_shared<T>(value)));
  }

  std::unordered_map<std::string, std::shared_ptr<ADatatype>>::iterator begin();
  std::unordered_map<std::string, std::shared_ptr<ADatatype>>::iterator end();

  /// True when the members' device timestamps lie within `thresholdNs` of each other.
  bool isSynced(int64_t thresholdNs) const;
  /// Largest minus smallest device timestamp of the members, nanoseconds.
  int64_t getIntervalNs() const;
  int64_t getNumMessages() const;
  std::vector<std::string> getMessageNames() const;

  MessageGroup& setTimestamp(
      std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration> ts);
  MessageGroup& setTimestampDevice(
      std::chrono::time_point<std::chrono::steady_clock, std::chrono::steady_clock::duration> ts);
  MessageGroup& setSequenceNum(int64_t sequenceNum);
};

}  // namespace dai
