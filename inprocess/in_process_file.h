// A handle on one interface of an in-process device: writes go to the
// device, reads come from the handle's own input queue (none for a handle
// opened for writing only).
#pragma once

#include <memory>

#include "platform/hid_bus.h"

namespace inprocess {

class InProcessDevice;
class Inbox;

class InProcessFile final : public platform::HidFile {
 public:
  InProcessFile(std::shared_ptr<InProcessDevice> device, int interfaceIndex,
                std::shared_ptr<Inbox> inbox);
  ~InProcessFile() override;

  WriteResult Write(const uint8_t* data, size_t length, platform::Event* completion) override;
  ReadStatus Read(uint8_t* buffer, size_t capacity, size_t* transferred,
                  platform::Event& wake) override;
  void Cancel() override;

 private:
  std::shared_ptr<InProcessDevice> device_;
  const int interface_;
  std::shared_ptr<Inbox> inbox_;
};

}  // namespace inprocess
