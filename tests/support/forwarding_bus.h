// A bus and a file in front of others, forwarding every call: the base of the
// test and benchmark buses that watch what passes through (reads counted,
// the device's own work marked). A subclass overrides what it watches.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/hid_bus.h"

class ForwardingFile : public platform::HidFile {
 public:
  explicit ForwardingFile(std::shared_ptr<platform::HidFile> inner) : inner_(std::move(inner)) {}
  WriteResult Write(const uint8_t* data, size_t length, platform::Event* completion) override {
    return inner_->Write(data, length, completion);
  }
  ReadStatus Read(uint8_t* buffer, size_t capacity, size_t* transferred,
                  platform::Event& wake) override {
    return inner_->Read(buffer, capacity, transferred, wake);
  }
  void Cancel() override { inner_->Cancel(); }

 private:
  std::shared_ptr<platform::HidFile> inner_;
};

class ForwardingBus : public platform::HidBus {
 public:
  explicit ForwardingBus(std::shared_ptr<platform::HidBus> inner) : inner_(std::move(inner)) {}
  ListResult ListInterfaces(std::vector<std::u16string>& paths) override {
    return inner_->ListInterfaces(paths);
  }
  bool QueryIds(const std::u16string& path, platform::HidIds& ids) override {
    return inner_->QueryIds(path, ids);
  }
  bool QueryDevice(const std::u16string& path, platform::HidIds& ids,
                   platform::HidIdentity& identity) override {
    return inner_->QueryDevice(path, ids, identity);
  }
  std::shared_ptr<platform::HidFile> Open(const std::u16string& path, Access access,
                                          uint32_t* error) override {
    auto file = inner_->Open(path, access, error);
    return file ? Wrap(std::move(file)) : nullptr;
  }
  std::unique_ptr<platform::DeviceLock> Lock(const std::u16string& path, uint32_t* error) override {
    return inner_->Lock(path, error);
  }

 protected:
  // The file handed out for one the inner bus opened.
  virtual std::shared_ptr<platform::HidFile> Wrap(std::shared_ptr<platform::HidFile> file) = 0;

 private:
  std::shared_ptr<platform::HidBus> inner_;
};
