#include "platform/CurlLibrary.h"

#include <dlfcn.h>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {
namespace {

// The soname of the libcurl the program was built against (Debian's libcurl4).
constexpr const char* CurlSoname = "libcurl.so.4";

struct Loaded {
    std::once_flag Once;
    std::optional<CurlApi> Api;
    std::string Failure;
};

// Never destroyed: clients that go during the program's exit still reach libcurl through it.
Loaded& State() {
    static Loaded* const state = new Loaded;
    return *state;
}

template <class Function> void Resolve(void* library, const char* name, Function*& into) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) throw CurlUnavailable(std::string(CurlSoname) + " has no " + name);
    // dlsym hands functions out as object pointers; POSIX makes the two interchangeable.
    into = reinterpret_cast<Function*>(symbol);
}

CurlApi Open() {
    // Never closed: the process keeps libcurl to its end, as a linked library would stay.
    void* library = dlopen(CurlSoname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        throw CurlUnavailable(std::string("the network library could not be loaded: ") +
                              (why != nullptr ? why : CurlSoname));
    }
    CurlApi api{};
    Resolve(library, "curl_global_init", api.global_init);
    Resolve(library, "curl_multi_init", api.multi_init);
    Resolve(library, "curl_multi_setopt", api.multi_setopt);
    Resolve(library, "curl_multi_add_handle", api.multi_add_handle);
    Resolve(library, "curl_multi_remove_handle", api.multi_remove_handle);
    Resolve(library, "curl_multi_socket_action", api.multi_socket_action);
    Resolve(library, "curl_multi_info_read", api.multi_info_read);
    Resolve(library, "curl_multi_cleanup", api.multi_cleanup);
    Resolve(library, "curl_multi_strerror", api.multi_strerror);
    Resolve(library, "curl_easy_init", api.easy_init);
    Resolve(library, "curl_easy_setopt", api.easy_setopt);
    Resolve(library, "curl_easy_getinfo", api.easy_getinfo);
    Resolve(library, "curl_easy_cleanup", api.easy_cleanup);
    Resolve(library, "curl_easy_strerror", api.easy_strerror);
    Resolve(library, "curl_easy_escape", api.easy_escape);
    Resolve(library, "curl_slist_append", api.slist_append);
    Resolve(library, "curl_slist_free_all", api.slist_free_all);
    Resolve(library, "curl_url", api.url);
    Resolve(library, "curl_url_set", api.url_set);
    Resolve(library, "curl_url_get", api.url_get);
    Resolve(library, "curl_url_cleanup", api.url_cleanup);
    Resolve(library, "curl_free", api.free);
    Resolve(library, "curl_getdate", api.getdate);
    // Once per process, before any handle exists; libcurl's cleanup is left to the process's end.
    if (const CURLcode started = api.global_init(CURL_GLOBAL_DEFAULT); started != CURLE_OK)
        throw CurlUnavailable(std::string("libcurl could not start: ") + api.easy_strerror(started));
    return api;
}

void Load() {
    Loaded& state = State();
    std::call_once(state.Once, [&state] {
        try {
            state.Api = Open();
        } catch (const std::exception& error) {
            state.Failure = error.what();
        }
    });
}

// The preloading thread, joined when the program's statics go: the loader never runs on past
// the end of main().
struct Preloader {
    std::thread Thread;
    ~Preloader() {
        if (Thread.joinable()) Thread.join();
    }
};

} // namespace

const CurlApi& Curl() {
    Load();
    const Loaded& state = State();
    if (!state.Api) throw CurlUnavailable(state.Failure);
    return *state.Api;
}

void PreloadCurl() {
    static Preloader preloader;
    static std::once_flag started;
    std::call_once(started, [] { preloader.Thread = std::thread(Load); });
}

} // namespace platform
