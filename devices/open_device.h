#pragma once
// The one place that picks a display device.
#include <memory>

#include "machine/device.h"

namespace cd {

// Picks the device from the environment (CIPHERDESK_DISPLAY, DISPLAY, ...). Throws
// DisplayError with a message saying why when none can be had.
std::unique_ptr<Device> OpenDevice();

// Each display by itself: the window (from its module; throws DisplayError) and the terminal.
std::unique_ptr<Device> OpenWindowDevice();
std::unique_ptr<Device> OpenTerminalDevice();

}  // namespace cd

// The window module's one entry point, looked up by name when the window display is chosen.
extern "C" cd::Device* CipherdeskOpenWindow();
