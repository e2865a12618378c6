#pragma once

#include "ui/AdminApp.h"

// What the panel window and the log window hold: the one place where a
// window's content is made.
namespace WindowContents {
AdminApp::Contents make();
} // namespace WindowContents
