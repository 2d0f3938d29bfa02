// Start-up work run beside the toolkit's own start.
#include "app/early_start.h"

#include <thread>

#include "app/picture_decode.h"

#ifdef Q47_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace q47 {

void start_early_work() {
    start_hero_picture_decode();
#ifdef Q47_HAVE_FONTCONFIG
    // fontconfig sets itself up once per process and safely across threads: whoever comes second
    // (the toolkit, at its first font) finds the configuration in place.
    std::thread([] { FcInit(); }).detach();
#endif
}

}  // namespace q47
