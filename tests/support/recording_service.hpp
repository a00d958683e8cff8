// RecordingService: a service on the session bus that records what it is
// told, in order, for the test to read: the notifications a notification
// server was asked to show, the items a status notifier watcher registered.
// A service type derives from it and gives it its interface and handlers.
//
// Thread: the bus is served on a thread of its own (see BusService), where
// the handlers record through `Records::add`; `recorded` is safe from any
// thread.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "support/bus_service.hpp"

namespace velkor::test {

// A list that one thread adds to while another reads it.
template <typename Record>
class Records {
 public:
  // Adds `record` at the end; returns how many there are now.
  std::size_t add(Record record) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
    return records_.size();
  }
  std::vector<Record> all() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

template <typename Record>
class RecordingService {
 public:
  RecordingService(const RecordingService&) = delete;
  RecordingService& operator=(const RecordingService&) = delete;

  // What was recorded so far, in order.
  std::vector<Record> recorded() const { return records_.all(); }

 protected:
  // Serves at `path` the interface `xml` describes and owns `name`; the
  // vtable's handlers get the `Records<Record>*` as their data. Returns once
  // the name is owned; throws std::runtime_error when the bus or the name
  // cannot be had.
  RecordingService(const char* xml, const char* path, const char* name,
                   const GDBusInterfaceVTable& vtable)
      : service_(std::make_unique<BusService>(xml, path, name, vtable, &records_)) {}
  ~RecordingService() = default;

 private:
  Records<Record> records_;
  std::unique_ptr<BusService> service_;  // goes first: it calls into the records
};

}  // namespace velkor::test
