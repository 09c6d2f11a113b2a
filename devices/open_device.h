#pragma once
// The one place that picks a display device.
#include <memory>

#include "machine/device.h"

namespace cd {

// Picks the device from the environment (CIPHERDESK_DISPLAY, DISPLAY, ...). Throws
// DisplayError with a message saying why when none can be had.
std::unique_ptr<Device> OpenDevice();

}  // namespace cd
