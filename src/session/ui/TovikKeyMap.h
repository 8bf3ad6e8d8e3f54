// Keyboard codes between the viewer's window system and the wire. Keys travel as Windows virtual-key
// codes (media/TovikKeys.h, the one list of keys). A key event carries Qt's key number, which this file
// maps, and the window system's own key data, which only the display backend's IViewerKeys
// (media/TovikDisplay.h) can read.
#pragma once

#include <cstdint>
#include <memory>

#include "media/TovikDisplay.h"
#include "media/TovikKeys.h"

namespace tovik {

// Virtual key of a Qt key number (Qt::Key), for platforms without native key data; `keypad` is set
// when the event carried the keypad modifier. 0 when unknown.
int VkFromQtKey(int qtKey, bool keypad);

// The virtual key for one key event: the native data through AKeys (when given) first, Qt's key number
// as the last resort. 0 when nothing matches.
int VkFromKeyEvent(const IViewerKeys* AKeys, std::uint32_t ANativeKey, std::uint32_t AScanCode, int qtKey,
                   bool keypad);

}  // namespace tovik
