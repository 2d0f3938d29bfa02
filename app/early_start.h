// Work a program starts first thing in main(), on threads of its own, so that it runs while the
// toolkit starts (connecting to the display, loading its platform plugin) instead of after it.
#pragma once

namespace q47 {

// Starts the built-in hero picture's decode and, where the toolkit finds its fonts through
// fontconfig, fontconfig's set-up (reading its configuration and font caches). Both only touch
// the program's own data and the system's font files; the window later takes the picture, and the
// toolkit finds fontconfig ready.
void start_early_work();

}  // namespace q47
