#include "platform/FontConfiguration.h"

#include <fontconfig/fontconfig.h>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Joined when the program's statics go, so the thread never outlives main().
struct Preloader {
    std::thread Thread;
    ~Preloader() {
        if (Thread.joinable()) Thread.join();
    }
};

} // namespace

void PreloadFontConfiguration() {
    static Preloader preloader;
    static std::once_flag started;
    // A failed FcInit leaves nothing behind: the toolkit tries again, and reports, as it would.
    std::call_once(started, [] { preloader.Thread = std::thread([] { FcInit(); }); });
}

} // namespace platform
