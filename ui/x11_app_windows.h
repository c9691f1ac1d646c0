#pragma once

#include <memory>

#include "platform/app_windows.h"

namespace ui {

// X11: the close request is WM_DELETE_WINDOW; a broadcast message is a client
// message of type "UNIT_APP_MESSAGE" carrying the message number and its two
// parameters, sent to every top-level window. Each call opens its own
// connection, so it is safe from any thread.
std::unique_ptr<platform::AppWindows> MakeX11AppWindows();

}  // namespace ui
