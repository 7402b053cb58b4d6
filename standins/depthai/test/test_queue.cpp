// Host-side queues and device selection, on the simulated IMU stream.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;

// Sequence numbers of the first and last packet of an IMU batch (a late device thread sends
// several packets per batch).
std::int64_t first_sequence(const std::shared_ptr<dai::ADatatype>& m) {
  // Needs an IMU message with at least one packet: the cast result and the packet list are used
  // unchecked.
  return std::dynamic_pointer_cast<dai::IMUData>(m)->packets.front().acceleroMeter.sequence;
}
std::int64_t last_sequence(const std::shared_ptr<dai::ADatatype>& m) {
  return std::dynamic_pointer_cast<dai::IMUData>(m)->packets.back().acceleroMeter.sequence;
}

TEST(OutputQueue, NonBlockingQueueKeepsTheNewestWhenTheConsumerIsSlow) {
  // The simulated devices are chosen before the Device is opened, since opening picks from them.
  dai_test::use_devices("seed=2");
  dai::Device device(dai_test::imu_pipeline(), dai::DeviceInfo(""));
  auto q = device.getOutputQueue("imu", 4, false);
  // The second call gives no size or mode. The checks that follow show that it leaves the settings
  // of the first call in place.
  EXPECT_EQ(q, device.getOutputQueue("imu"));  // one queue per stream
  EXPECT_EQ(q->getMaxSize(), 4u);
  EXPECT_FALSE(q->getBlocking());
  // Let it overflow: at 200 Hz many more than 4 batches arrive meanwhile.
  std::this_thread::sleep_for(300ms);
  // Takes everything queued at once without waiting. In 300 ms about 60 samples are made for four
  // places.
  const auto kept = q->tryGetAll();
  ASSERT_EQ(kept.size(), 4u);
  // A message can carry several packets, so continuity is checked from the last packet of one to
  // the first of the next, not by counting messages.
  for (std::size_t i = 1; i < kept.size(); ++i)
    EXPECT_EQ(first_sequence(kept[i]), last_sequence(kept[i - 1]) + 1);  // consecutive newest
  EXPECT_GT(last_sequence(kept.front()), 10);  // the oldest ones were dropped
  // Still streaming afterwards.
  bool timedOut = true;
  // timedOut starts as true, so the check below also proves that get() has written it.
  EXPECT_NE(q->get<dai::IMUData>(1s, timedOut), nullptr);
  EXPECT_FALSE(timedOut);
}

TEST(OutputQueue, BlockingQueueStallsWithoutLosingOrder) {
  dai_test::use_devices("seed=3");
  dai::Device device(dai_test::imu_pipeline(), dai::DeviceInfo(""));
  auto q = device.getOutputQueue("imu", 3, true);
  std::this_thread::sleep_for(200ms);
  // The queue holds the first three; later data was dropped on the device side, and what
  // follows after draining is newer, never older.
  const auto first = q->tryGetAll();
  ASSERT_EQ(first.size(), 3u);
  // Sequence numbers start at 0, so a blocking queue keeps the oldest data, where the non-blocking
  // one above had already dropped it.
  EXPECT_EQ(first_sequence(first[0]), 0);
  EXPECT_EQ(first_sequence(first[1]), last_sequence(first[0]) + 1);
  EXPECT_EQ(first_sequence(first[2]), last_sequence(first[1]) + 1);
  bool timedOut = true;
  auto next = q->get(1s, timedOut);
  ASSERT_FALSE(timedOut);
  // A gap is allowed here, so the test asks for a larger number and not for the next one.
  EXPECT_GT(last_sequence(next), last_sequence(first[2]));
}

TEST(OutputQueue, CallbacksRunOnTheQueueThreadAndSurviveExceptions) {
  dai_test::use_devices("seed=4");
  dai::Device device(dai_test::tracker_pipeline(true), dai::DeviceInfo(""));
  // The mutex guards the two sets, which the callbacks fill from their own threads. The counters
  // are atomic because the test thread polls them without the lock.
  std::mutex m;
  std::set<std::thread::id> imuThreads, cameraThreads;
  std::atomic<int> imuCalls{0}, cameraCalls{0};
  const auto test_thread = std::this_thread::get_id();
  auto imuQueue = device.getOutputQueue("imu", 50, false);
  auto cameraQueue = device.getOutputQueue("camera", 5, false);
  imuQueue->addCallback([&](std::string name, std::shared_ptr<dai::ADatatype> msg) {
    EXPECT_EQ(name, "imu");
    EXPECT_NE(std::dynamic_pointer_cast<dai::IMUData>(msg), nullptr);
    std::lock_guard<std::mutex> lock(m);
    imuThreads.insert(std::this_thread::get_id());
    // Throws on calls 3, 6, 9 and so on, after the call is counted and its thread recorded.
    // Reaching 20 calls thus means that delivery went on after six failures. The lock guard
    // releases the mutex as the exception leaves.
    if (++imuCalls % 3 == 0) throw std::runtime_error("callback failure (expected by the test)");
  });
  cameraQueue->addCallback([&](std::shared_ptr<dai::ADatatype> msg) {
    EXPECT_NE(std::dynamic_pointer_cast<dai::MessageGroup>(msg), nullptr);
    std::lock_guard<std::mutex> lock(m);
    cameraThreads.insert(std::this_thread::get_id());
    ++cameraCalls;
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((imuCalls < 20 || cameraCalls < 3) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  // Closed before the sets are read below, since that is done without the mutex.
  device.close();
  EXPECT_GE(imuCalls.load(), 20);  // throwing callbacks did not stop delivery
  EXPECT_GE(cameraCalls.load(), 3);
  // One thread per queue for the whole run. ASSERT is needed because begin() of an empty set must
  // not be dereferenced.
  ASSERT_EQ(imuThreads.size(), 1u);
  ASSERT_EQ(cameraThreads.size(), 1u);
  EXPECT_NE(*imuThreads.begin(), test_thread);
  EXPECT_NE(*cameraThreads.begin(), test_thread);
  EXPECT_NE(*imuThreads.begin(), *cameraThreads.begin());
  // The queues end with the device.
  EXPECT_TRUE(imuQueue->isClosed());
  try {
    // This form of get() has no time limit, so on a closed queue it has to throw instead of
    // waiting for data that will not come.
    imuQueue->get();
    ADD_FAILURE() << "read from a closed queue";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Communication exception"), std::string::npos);
  }
}

TEST(OutputQueue, AStalledImuCallbackGetsTheHeldPacketsInLargerBatches) {
  dai_test::use_devices("seed=6");
  dai::Device device(dai_test::imu_pipeline(), dai::DeviceInfo(""));
  std::mutex m;
  std::vector<std::pair<std::int64_t, std::int64_t>> batches;  // first and last sequence
  device.getOutputQueue("imu", 50, false)->addCallback([&](std::shared_ptr<dai::ADatatype> msg) {
    std::size_t count;
    {
      std::lock_guard<std::mutex> lock(m);
      batches.emplace_back(first_sequence(msg), last_sequence(msg));
      // Copied under the lock so that the stall below can happen outside it; otherwise the polling
      // test thread would be held up as well.
      count = batches.size();
    }
    // Held up once for 50 ms (10 samples at 200 Hz): more than the link holds in single
    // packets (4), less than it holds with the IMU's batch of up to 10 packets on top.
    if (count == 20) std::this_thread::sleep_for(50ms);
  });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m);
      // The stall comes at batch 20, so waiting for 40 leaves twenty batches in which the held
      // packets arrive and the stream settles again.
      if (batches.size() >= 40 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  device.close();
  std::lock_guard<std::mutex> lock(m);
  ASSERT_GE(batches.size(), 40u);
  std::size_t largest = 1;
  for (std::size_t k = 1; k < batches.size(); ++k) {
    // Nothing may be lost: if one batch ends with 24, the next must start with 25.
    EXPECT_EQ(batches[k].first, batches[k - 1].second + 1) << "packets lost before batch " << k;
    // Both ends count, so a batch from 25 to 31 holds 7 packets.
    largest = std::max(largest, static_cast<std::size_t>(batches[k].second - batches[k].first + 1));
  }
  // At least one batch must have grown, or the stall was not bridged by batching. Ten is the IMU's
  // batch limit.
  EXPECT_GT(largest, 1u);
  EXPECT_LE(largest, 10u);
}

TEST(OutputQueue, ClosingTheDeviceFromItsOwnCallbackReturns) {
  dai_test::use_devices("seed=5");
  auto device = std::make_shared<dai::Device>(dai_test::imu_pipeline(), dai::DeviceInfo(""));
  std::atomic<bool> closed{false};
  device->getOutputQueue("imu", 8, false)->addCallback([&] {
    // Runs on the queue's own thread, so a close() that waited for that thread to end would never
    // return. The exchange lets the first callback alone call close(), even if more follow.
    if (!closed.exchange(true)) device->close();
  });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!device->isClosed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(device->isClosed());
  // After closing, both calls report system_error, including the one for a stream that does not
  // exist.
  EXPECT_THROW(device->readCalibration(), std::system_error);
  EXPECT_THROW(device->getOutputQueue("nonexistent"), std::system_error);
}

TEST(DeviceSelection, ByIdOrNameAndOneConnectionPerDevice) {
  // Semicolons separate devices and commas separate their fields. The order matters: the first
  // entry is the one that selection without an id takes.
  dai_test::use_devices("mxid=AAA1,name=1.7,board=DM9098;mxid=BBB2,name=10.0.0.8,board=DM2080");
  const auto all = dai::DeviceBase::getAllAvailableDevices();
  ASSERT_EQ(all.size(), 2u);
  const auto first = dai::DeviceBase::getFirstAvailableDevice();
  ASSERT_TRUE(std::get<0>(first));
  EXPECT_EQ(std::get<1>(first).mxid, "AAA1");

  struct Case {
    std::string selector;
    std::string board;
  };
  for (const Case& c : {Case{"BBB2", "DM2080"}, Case{"10.0.0.8", "DM2080"}, Case{"1.7", "DM9098"},
                        Case{"", "DM9098"}}) {
    // d is destroyed at the end of each pass, which frees the device for the next selector. The
    // empty selector gives the first device, hence DM9098.
    dai::Device d{dai::DeviceInfo(c.selector)};
    EXPECT_EQ(d.readCalibration().getEepromData().boardName, c.board) << c.selector;
  }

  // Stays open to the end of the test, so AAA1 counts as in use in the checks that follow.
  dai::Device a(dai::DeviceInfo("AAA1"));
  EXPECT_EQ(a.getIrDrivers().size(), 1u);  // this board has an emitter
  EXPECT_TRUE(a.setIrFloodLightIntensity(0.5f));
  try {
    dai::Device again(dai::DeviceInfo("AAA1"));
    ADD_FAILURE() << "opened a device twice";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("X_LINK_DEVICE_ALREADY_IN_USE"), std::string::npos);
  }
  EXPECT_EQ(std::get<1>(dai::DeviceBase::getFirstAvailableDevice()).mxid, "BBB2");
  dai::Device b;  // the first free one
  EXPECT_EQ(b.getMxId(), "BBB2");
  EXPECT_TRUE(b.getIrDrivers().empty());
  EXPECT_FALSE(b.setIrFloodLightIntensity(0.5f));
  // With a and b both open, no device is free, and the error below still counts the two as
  // connected.
  EXPECT_FALSE(std::get<0>(dai::DeviceBase::getFirstAvailableDevice()));
  try {
    dai::Device none;
    ADD_FAILURE() << "opened a device while all are in use";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No available devices (2 connected, but in use)");
  }
  // An explicit close() frees the device at once, although b itself lives on until the test ends.
  b.close();
  EXPECT_EQ(std::get<1>(dai::DeviceBase::getFirstAvailableDevice()).mxid, "BBB2");

  try {
    dai::Device unknown(dai::DeviceInfo("ZZZ9"));
    ADD_FAILURE() << "opened an unknown device";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot find any device with given deviceInfo");
  }
  dai_test::use_devices("none");
  EXPECT_FALSE(std::get<0>(dai::DeviceBase::getFirstAvailableDevice()));
  EXPECT_THROW(dai::Device{}, std::runtime_error);
  dai_test::use_devices("board=X,colour=1");  // malformed: reported, no devices
  EXPECT_TRUE(dai::DeviceBase::getAllConnectedDevices().empty());
}

}  // namespace
