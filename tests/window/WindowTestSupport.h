// The one QApplication of the window tests.
#pragma once

namespace jz::test {

// Creates the application object on first use (the offscreen platform when no
// display is named); it lives until the test program ends.
void EnsureApplication();

}  // namespace jz::test
