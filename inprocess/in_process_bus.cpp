/*
 * Keeps a list of in-process devices and serves it through the platform's HID bus interface.
 * Listing hands out paths, and queries, opens and locks turn a path back into a present device
 * through Find. Devices are shared, so one that is removed lives on while a file or caller still
 * holds it. mutex_ guards the list and the one-time listing faults, while path locks live in a
 * shared record with a mutex of its own.
 */
#include "inprocess/in_process_bus.h"

#include <algorithm>
#include <utility>

#include "inprocess/in_process_file.h"
#include "inprocess/plugging.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "base/text.h"

namespace inprocess {

// Number 0 asks for the next by count: with two devices on the bus, make receives 3. make runs
// with mutex_ held, so it must not call back into this bus. A device that did not start is not
// added.
std::shared_ptr<InProcessDevice> InProcessBus::Add(const Maker& make, uint32_t number) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto device = make(number != 0 ? number : static_cast<uint32_t>(devices_.size() + 1));
  if (!device || !device->Started()) return nullptr;
  // Every device added is a plugging of its own, also one that takes the
  // number (and so the path) of a device taken off before it.
  if (!device->Plugging()) device->TakePlugging(ProgramPluggingPrefix() + "-" + std::to_string(++added_));
  devices_.push_back(device);
  return device;
}

void InProcessBus::Remove(const std::shared_ptr<InProcessDevice>& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

std::vector<std::shared_ptr<InProcessDevice>> InProcessBus::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can go through it without the lock while devices come and go.
  return devices_;
}

platform::HidBus::ListResult InProcessBus::ListInterfaces(std::vector<std::u16string>& paths) {
  paths.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  if (failNextList_) {
    failNextList_ = false;
    return ListResult::kFailed;
  }
  // The limit applies to one listing and is then put back to -1, which means no limit. A forced
  // failure above returns first and leaves it for the next listing.
  const int memoryFor = std::exchange(nextListMemoryFor_, -1);
  for (const auto& device : devices_) {
    if (!device->IsPresent()) continue;
    for (int i = 0; i < device->shape().interfaces; ++i) {
      // With a limit of 1 the first path is kept and the second ends the listing, so the caller
      // gets one path and kOutOfMemory. A list that just fits still ends as kListed.
      if (memoryFor >= 0 && paths.size() >= static_cast<size_t>(memoryFor)) {
        return ListResult::kOutOfMemory;
      }
      paths.push_back(device->PathOf(i));
    }
  }
  return ListResult::kListed;
}

// Compares paths exactly, so callers must pass the spelling that ListInterfaces gave.
// interfaceIndex is written only when a present device is returned.
std::shared_ptr<InProcessDevice> InProcessBus::Find(const std::u16string& path,
                                                  int* interfaceIndex) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& device : devices_) {
    for (int i = 0; i < device->shape().interfaces; ++i) {
      if (device->PathOf(i) == path) {
        if (!device->IsPresent()) return nullptr;
        *interfaceIndex = i;
        return device;
      }
    }
  }
  return nullptr;
}

bool InProcessBus::QueryIds(const std::u16string& path, platform::HidIds& ids) {
  int index = 0;
  auto device = Find(path, &index);
  if (!device || device->shape().attributesFail) return false;
  ids.vendorId = device->shape().vendorId;
  ids.productId = device->shape().productId;
  return true;
}

bool InProcessBus::QueryDevice(const std::u16string& path, platform::HidIds& ids,
                              platform::HidIdentity& identity) {
  // Cleared first, so a failed query does not leave the caller with an earlier device's identity.
  identity = platform::HidIdentity{};
  int index = 0;
  auto device = Find(path, &index);
  if (!device || device->shape().attributesFail) return false;
  ids.vendorId = device->shape().vendorId;
  ids.productId = device->shape().productId;
  identity = device->IdentityOf(index);
  // Must follow the assignment above, which replaces the whole identity.
  identity.plugging = base::Utf8ToUtf16(PluggingOf(*device));
  return true;
}

std::shared_ptr<platform::HidFile> InProcessBus::Open(const std::u16string& path, Access access,
                                           uint32_t* error) {
  int index = 0;
  auto device = Find(path, &index);
  if (!device) {
    if (error) *error = platform::error::kFileNotFound;
    return nullptr;
  }
  // A device that cannot make the events of a handle says "out of memory"
  // whatever the reason; the system's own reason is the one to give.
  platform::SetLastSystemError(0);
  std::shared_ptr<Inbox> inbox;
  if (!device->OpenInterface(index, access, inbox, error)) {
    // Only "out of memory" is refined, and only if the system recorded a reason since the reset
    // above. Other codes pass through as the device gave them.
    if (error && *error == platform::error::kNotEnoughMemory && platform::LastSystemError() != 0) {
      *error = platform::LastSystemError();
    }
    return nullptr;
  }
  return std::make_shared<InProcessFile>(std::move(device), index, std::move(inbox));
}

std::unique_ptr<platform::DeviceLock> InProcessBus::Lock(const std::u16string& path,
                                                        uint32_t* error) {
  int index = 0;
  if (!Find(path, &index)) {
    if (error) *error = platform::error::kFileNotFound;
    return nullptr;
  }
  class PathLock final : public platform::DeviceLock {
   public:
    // Shares the record of locks rather than pointing to the bus, so a lock can still be released
    // after the bus has gone.
    PathLock(std::shared_ptr<Locks> locks, std::u16string path)
        : locks_(std::move(locks)), path_(std::move(path)) {}
    ~PathLock() override {
      std::lock_guard<std::mutex> hold(locks_->mutex);
      auto& paths = locks_->paths;
      // The path is always found: Lock enters it once before making this object, and only this
      // destructor takes it out.
      paths.erase(std::find(paths.begin(), paths.end(), path_));
    }

   private:
    std::shared_ptr<Locks> locks_;
    std::u16string path_;
  };
  std::lock_guard<std::mutex> hold(locks_->mutex);
  auto& paths = locks_->paths;
  // A path has one holder at a time. A second request does not wait but fails with kBusy until the
  // first lock is destroyed.
  if (std::find(paths.begin(), paths.end(), path) != paths.end()) {
    if (error) *error = platform::error::kBusy;
    return nullptr;
  }
  paths.push_back(path);
  if (error) *error = platform::error::kSuccess;
  return std::make_unique<PathLock>(locks_, path);
}

}  // namespace inprocess
