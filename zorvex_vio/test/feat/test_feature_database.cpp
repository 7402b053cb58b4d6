/*
 * Exercises the feature database through its public calls: observations go in by feature id,
 * camera and time, then are queried, trimmed, merged and copied. Observations added through
 * observe() carry their id, time and camera in the pixel values, so a test can tell whether an
 * entry that survives trimming still has its own data and not a neighbour's. Query and cleanup
 * tests start from a fresh sample database because removal changes it. The last test runs one
 * writer against two readers and checks the measurement lists on private copies while the writer
 * is active.
 */
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zorvex_vio/feat/feature_database.hpp"

namespace zorvex_vio {
namespace {

// Collecting into a set makes comparisons independent of the order in which the database returns
// its features.
std::set<std::size_t> ids_of(const std::vector<std::shared_ptr<Feature>>& features) {
  std::set<std::size_t> ids;
  for (const auto& f : features)
    ids.insert(f->id);
  return ids;
}

// Every camera's three lists are parallel and the times ascend.
void expect_consistent(const Feature& f) {
  // The at() calls throw if a camera has times but no pixel list. A failed ASSERT leaves just this
  // helper, so the calling test carries on. Equal neighbouring times pass the sort check.
  for (const auto& [cam, times] : f.measurement_times) {
    ASSERT_EQ(f.measurements_raw.at(cam).size(), times.size()) << "feature " << f.id;
    ASSERT_EQ(f.measurements_norm.at(cam).size(), times.size()) << "feature " << f.id;
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << "feature " << f.id;
  }
}

// Observations are made distinguishable: raw = (id, t), norm = (t, cam).
void observe(FeatureDatabase& db, std::size_t id, std::size_t cam, double t) {
  db.update_feature(id, t, cam, static_cast<float>(id), static_cast<float>(t),
                    static_cast<float>(t), static_cast<float>(cam));
}

// Feature 1: cam 0 at 1, 2, 3.   Feature 2: cam 0 at 1, 2 and cam 1 at 2.
// Feature 3: cam 0 at 3, 4.      Feature 4: cam 0 lists emptied (no measurement at all).
// Feature 5: cam 0 at 1, flagged discard.
std::shared_ptr<FeatureDatabase> sample_database() {
  auto db = std::make_shared<FeatureDatabase>();
  for (double t : {1.0, 2.0, 3.0})
    observe(*db, 1, 0, t);
  for (double t : {1.0, 2.0})
    observe(*db, 2, 0, t);
  observe(*db, 2, 1, 2.0);
  for (double t : {3.0, 4.0})
    observe(*db, 3, 0, t);
  observe(*db, 4, 0, 5.0);
  // Cleaning through the returned pointer acts on the stored feature. The measurement at 5 is
  // older than 10 and goes, but the feature itself stays in the database with nothing measured, a
  // state that adding observations alone can't produce.
  db->get_feature(4)->clean_older_measurements(10.0);
  observe(*db, 5, 0, 1.0);
  db->get_feature(5)->discard = true;
  return db;
}

TEST(FeatureDatabase, UpdateCreatesThenAppendsPerCamera) {
  FeatureDatabase db;
  db.update_feature(7, 0.5, 0, 10.f, 20.f, 0.1f, 0.2f);
  auto f = db.get_feature(7);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->id, 7u);
  EXPECT_FALSE(f->discard);
  EXPECT_EQ(f->anchor_camera, -1);
  EXPECT_EQ(f->anchor_time, 0.0);
  EXPECT_TRUE(f->position_in_anchor.isZero());
  EXPECT_TRUE(f->position_in_global.isZero());
  ASSERT_EQ(f->measurement_times.size(), 1u);
  EXPECT_EQ(f->measurements_raw.at(0)[0], Eigen::Vector2f(10.f, 20.f));
  EXPECT_EQ(f->measurements_norm.at(0)[0], Eigen::Vector2f(0.1f, 0.2f));

  // The pointer f was fetched before these updates and is read again after them, so the checks
  // below also prove that an update appends to the existing object instead of replacing it. The id
  // 2^32 + 1 wraps to 1, which is why time 0.7 lands behind 0.6 in camera 1's list.
  db.update_feature(7, 0.6, 0, 11.f, 21.f, 0.11f, 0.21f);
  db.update_feature(7, 0.6, 1, 5.f, 21.f, 0.05f, 0.21f);
  // Camera ids are kept as 32-bit values.
  db.update_feature(7, 0.7, (std::size_t{1} << 32) + 1, 6.f, 22.f, 0.06f, 0.22f);
  EXPECT_EQ(db.size(), 1u);
  EXPECT_EQ(f->measurement_times.at(0), (std::vector<double>{0.5, 0.6}));
  EXPECT_EQ(f->measurement_times.at(1), (std::vector<double>{0.6, 0.7}));
  EXPECT_EQ(f->measurements_raw.at(1)[1], Eigen::Vector2f(6.f, 22.f));
  expect_consistent(*f);
}

TEST(FeatureDatabase, GetRemoveAndClone) {
  auto db = sample_database();
  EXPECT_EQ(db->get_feature(99), nullptr);

  Feature clone;
  // A marker value that a failed lookup must leave in place.
  clone.id = 1234;
  EXPECT_FALSE(db->get_feature_clone(99, clone));
  EXPECT_EQ(clone.id, 1234u);  // untouched
  ASSERT_TRUE(db->get_feature_clone(1, clone));
  EXPECT_EQ(clone.measurement_times.at(0), (std::vector<double>{1, 2, 3}));
  // A deep copy: changing it leaves the stored feature alone.
  clone.measurement_times.at(0).clear();
  clone.measurements_raw.at(0)[0] = Eigen::Vector2f(-1, -1);
  EXPECT_EQ(db->get_feature(1)->measurement_times.at(0).size(), 3u);
  EXPECT_EQ(db->get_feature(1)->measurements_raw.at(0)[0], Eigen::Vector2f(1, 1));

  const std::size_t before = db->size();
  // The second argument removes the feature from the database while handing it out; the returned
  // shared pointer keeps it alive.
  auto taken = db->get_feature(2, true);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->measurement_times.at(1), (std::vector<double>{2.0}));  // still alive
  EXPECT_EQ(db->size(), before - 1);
  EXPECT_EQ(db->get_feature(2), nullptr);
}

// Each query on the sample database, with and without skipping discarded features; then the
// same query with removal must return the same features and leave exactly the others.
TEST(FeatureDatabase, TimeQueries) {
  using Query = std::function<std::vector<std::shared_ptr<Feature>>(FeatureDatabase&, bool, bool)>;
  struct Case {
    std::string name;
    Query query;
    std::set<std::size_t> all;
    std::set<std::size_t> without_discarded;
  };
  // The expected sets pin down the boundaries. "Older" is strict: containing_older(2) takes
  // features 1, 2 and 5 through their measurement at 1, while containing_older(1) finds nothing.
  // "Not containing newer" rejects an equal time too, so with limit 1 even feature 5, measured
  // exactly at 1, drops out and just the empty feature 4 is left.
  const Case cases[] = {
      // Feature 1's newest time is exactly 3: excluded. Feature 4 has no measurement: included.
      {"not_containing_newer(3)",
       [](FeatureDatabase& db, bool r, bool s) {
         return db.features_not_containing_newer(3, r, s);
       },
       {2, 4, 5},
       {2, 4}},
      {"not_containing_newer(1)",
       [](FeatureDatabase& db, bool r, bool s) {
         return db.features_not_containing_newer(1, r, s);
       },
       {4},
       {4}},
      {"containing_older(2)",
       [](FeatureDatabase& db, bool r, bool s) { return db.features_containing_older(2, r, s); },
       {1, 2, 5},
       {1, 2}},
      {"containing_older(1)",
       [](FeatureDatabase& db, bool r, bool s) { return db.features_containing_older(1, r, s); },
       {},
       {}},
      {"containing(2)",
       [](FeatureDatabase& db, bool r, bool s) { return db.features_containing(2, r, s); },
       {1, 2},
       {1, 2}},
      {"containing(1)",
       [](FeatureDatabase& db, bool r, bool s) { return db.features_containing(1, r, s); },
       {1, 2, 5},
       {1, 2}},
      // Exact equality only.
      {"containing(2 + 1e-12)",
       [](FeatureDatabase& db, bool r, bool s) { return db.features_containing(2 + 1e-12, r, s); },
       {},
       {}},
  };
  const std::set<std::size_t> everything{1, 2, 3, 4, 5};
  for (const Case& c : cases) {
    for (bool skip : {false, true}) {
      const std::set<std::size_t>& expected = skip ? c.without_discarded : c.all;
      // One database serves both runs of a query: the first must leave all five features in place,
      // otherwise the removing run would start from fewer.
      auto db = sample_database();
      EXPECT_EQ(ids_of(c.query(*db, false, skip)), expected) << c.name << " skip " << skip;
      EXPECT_EQ(db->size(), everything.size()) << c.name;

      // Skipped features must also survive removal. For containing(1) with skipping, 1 and 2 are
      // returned and removed, and 5 stays beside 3 and 4 although its time matches.
      EXPECT_EQ(ids_of(c.query(*db, true, skip)), expected) << c.name << " remove, skip " << skip;
      std::set<std::size_t> left;
      for (const auto& [id, f] : db->get_internal_data())
        left.insert(id);
      std::set<std::size_t> expected_left;
      // set_difference needs both inputs sorted, which std::set guarantees.
      std::set_difference(everything.begin(), everything.end(), expected.begin(), expected.end(),
                          std::inserter(expected_left, expected_left.end()));
      EXPECT_EQ(left, expected_left) << c.name << " remove, skip " << skip;
    }
  }
}

TEST(FeatureDatabase, CleanupRemovesMeasurementsAndEmptiedFeatures) {
  auto db = sample_database();
  // Plain cleanup goes by the discard flag: feature 5 disappears, while feature 4 stays although
  // it has no measurements.
  db->cleanup();
  EXPECT_EQ(db->get_feature(5), nullptr);
  EXPECT_EQ(db->size(), 4u);

  // Everything at or before 3 goes; feature 3 keeps only its measurement at 4, features 1, 2
  // and the empty feature 4 disappear.
  db = sample_database();
  // The limit is inclusive. Feature 5 goes as well, since its single time, 1, lies before it.
  db->cleanup_measurements(3.0);
  EXPECT_EQ(ids_of([&] {
              std::vector<std::shared_ptr<Feature>> all;
              for (const auto& [id, f] : db->get_internal_data())
                all.push_back(f);
              return all;
            }()),
            (std::set<std::size_t>{3}));
  auto f3 = db->get_feature(3);
  EXPECT_EQ(f3->measurement_times.at(0), (std::vector<double>{4.0}));
  // Feature 3 had raw pixels (3, 3) and (3, 4). Finding the second one at index 0 shows that the
  // pixel list was trimmed at the same position as the times.
  EXPECT_EQ(f3->measurements_raw.at(0)[0], Eigen::Vector2f(3, 4));
  EXPECT_EQ(f3->measurements_norm.at(0)[0], Eigen::Vector2f(4, 0));

  // Exactly 2: feature 1 keeps 1 and 3 (with their own pixels), feature 2 keeps cam 0 at 1 and
  // an empty cam 1 list.
  db = sample_database();
  db->cleanup_measurements_exact(2.0);
  auto f1 = db->get_feature(1);
  EXPECT_EQ(f1->measurement_times.at(0), (std::vector<double>{1, 3}));
  EXPECT_EQ(f1->measurements_raw.at(0)[1], Eigen::Vector2f(1, 3));
  auto f2 = db->get_feature(2);
  EXPECT_EQ(f2->measurement_times.at(0), (std::vector<double>{1}));
  // The camera's entry remains in the map with an empty list; at() would throw had it been erased.
  EXPECT_TRUE(f2->measurement_times.at(1).empty());
  EXPECT_TRUE(f2->measurements_raw.at(1).empty());
  EXPECT_EQ(db->get_feature(4), nullptr);  // had nothing left
  for (const auto& [id, f] : db->get_internal_data())
    expect_consistent(*f);
}

TEST(Feature, CleanersKeepListsParallel) {
  FeatureDatabase db;
  for (double t : {1.0, 2.0, 3.0, 4.0}) {
    observe(db, 1, 0, t);
    // Camera 1 misses time 2, so the two cameras must be trimmed at different positions.
    if (t != 2.0) observe(db, 1, 1, t);
  }
  auto f = db.get_feature(1);
  // This cleaner keeps the listed times and drops the rest; 7 matches nothing and has no effect.
  // The next cleaner does the reverse and drops the listed times.
  f->clean_old_measurements({2.0, 4.0, 7.0});
  EXPECT_EQ(f->measurement_times.at(0), (std::vector<double>{2, 4}));
  EXPECT_EQ(f->measurement_times.at(1), (std::vector<double>{4}));
  EXPECT_EQ(f->measurements_raw.at(0)[1], Eigen::Vector2f(1, 4));
  EXPECT_EQ(f->measurements_norm.at(1)[0], Eigen::Vector2f(4, 1));
  f->clean_invalid_measurements({4.0});
  EXPECT_EQ(f->measurement_times.at(0), (std::vector<double>{2}));
  EXPECT_TRUE(f->measurement_times.at(1).empty());
  // The bound is inclusive, so the last measurement, at exactly 2, goes too.
  f->clean_older_measurements(2.0);
  EXPECT_TRUE(f->measurement_times.at(0).empty());
  expect_consistent(*f);
}

TEST(FeatureDatabase, OldestTimestamp) {
  FeatureDatabase db;
  // An empty database answers -1, which callers must tell apart from a real time.
  EXPECT_EQ(db.get_oldest_timestamp(), -1.0);
  observe(db, 1, 0, 5.0);
  // The minimum runs across features and cameras: 3.5 sits in camera 1 of the feature added
  // second.
  observe(db, 2, 1, 3.5);
  observe(db, 2, 0, 4.0);
  EXPECT_EQ(db.get_oldest_timestamp(), 3.5);
  EXPECT_EQ(sample_database()->get_oldest_timestamp(), 1.0);
}

TEST(FeatureDatabase, MergeAddsOnlyUnknownObservations) {
  auto db = std::make_shared<FeatureDatabase>();
  observe(*db, 1, 0, 1.0);
  observe(*db, 1, 0, 2.0);
  auto other = std::make_shared<FeatureDatabase>();
  observe(*other, 1, 0, 2.0);  // known time: skipped
  observe(*other, 1, 0, 3.0);
  observe(*other, 1, 1, 3.0);                // camera new to feature 1: copied
  observe(*other, 9, 0, 3.0);                // new feature
  other->get_feature(9)->anchor_camera = 4;  // not carried over

  db->append_new_measurements(other);
  // Run after each merge below, so a repeated, self or null merge that adds or loses anything
  // shows up.
  auto check = [&] {
    ASSERT_EQ(db->size(), 2u);
    auto f1 = db->get_feature(1);
    EXPECT_EQ(f1->measurement_times.at(0), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(f1->measurement_times.at(1), (std::vector<double>{3}));
    expect_consistent(*f1);
    auto f9 = db->get_feature(9);
    EXPECT_EQ(f9->measurement_times.at(0), (std::vector<double>{3}));
    EXPECT_EQ(f9->anchor_camera, -1);
    EXPECT_NE(f9, other->get_feature(9));  // a copy, not the other's object
  };
  check();
  db->append_new_measurements(other);  // idempotent
  check();
  db->append_new_measurements(db);  // into itself: nothing, and no deadlock
  db->append_new_measurements(nullptr);
  check();
  // Merging must leave the source as it was.
  EXPECT_EQ(other->get_feature(1)->measurement_times.at(0), (std::vector<double>{2, 3}));
}

// A writer adds and trims observations while readers query and clone. Every operation holds the
// lock, so readers only ever see consistent features; without the lock the sanitizers report
// the vectors reallocating under a reader.
TEST(FeatureDatabase, ConcurrentWriterAndReaders) {
  auto db = std::make_shared<FeatureDatabase>();
  std::atomic<bool> done{false};
  std::atomic<int> readers_started{0};
  std::thread writer([&] {
    // Waiting for both readers makes sure that the writes overlap with reading instead of
    // finishing before a reader has started.
    while (readers_started < 2)
      std::this_thread::yield();
    for (int frame = 0; frame < 400; ++frame) {
      const double t = frame * 0.1;
      for (std::size_t id = 0; id < 40; ++id) {
        // The block of 40 ids moves up by 10 every 20 frames, reaching 190 to 229 at frame 399,
        // within the readers' range of 240. The shift is even, so a given id is always seen by the
        // same camera.
        observe(*db, id + static_cast<std::size_t>(frame / 20) * 10, id % 2, t);
      }
      // Runs every tenth frame and keeps roughly the last second of observations, so lists shrink
      // as well as grow under the readers.
      if (frame % 10 == 9) db->cleanup_measurements(t - 1.0);
      if (frame % 25 == 0) db->features_containing(t - 0.5, true);
    }
    done = true;
  });
  auto reader = [&] {
    ++readers_started;
    while (!done) {
      for (std::size_t id = 0; id < 240; id += 7) {
        Feature f;
        // The deep copy belongs to this thread, so its lists can be checked after the call without
        // holding the lock.
        if (db->get_feature_clone(id, f)) expect_consistent(f);
      }
      const double oldest = db->get_oldest_timestamp();
      // The database can be empty when a reader asks, hence -1; real times start at 0.
      EXPECT_TRUE(oldest == -1.0 || oldest >= 0.0);
      // Just the id is read through these shared pointers; measurement lists are checked on clones
      // instead.
      for (const auto& f : db->features_not_containing_newer(oldest + 0.5)) {
        EXPECT_LT(f->id, 1000u);
      }
      db->size();
    }
  };
  std::thread reader_a(reader);
  std::thread reader_b(reader);
  // The internal map is walked directly below, so all threads must have finished first.
  writer.join();
  reader_a.join();
  reader_b.join();
  for (const auto& [id, f] : db->get_internal_data())
    expect_consistent(*f);
  // The final trim happens at frame 399 with a limit near 38.9, so the newest frames' observations
  // must remain.
  EXPECT_GT(db->size(), 0u);
}

}  // namespace
}  // namespace zorvex_vio
