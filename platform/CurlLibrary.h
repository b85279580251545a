#pragma once
// libcurl, loaded when the network is first needed instead of when the program starts. libcurl
// brings some forty shared libraries with it (TLS twice, Kerberos, LDAP, SSH, RTMP, ...); mapping
// and relocating them took about 10 ms of every start, before main() ran and before the window
// could be drawn. The program links none of them: Curl() opens libcurl.so.4 the first time it is
// asked (and runs curl_global_init once), and PreloadCurl() starts that work on a second thread
// so it is usually done before the first request.
//
// Only platform/ calls libcurl, and only through Curl(). The functions are libcurl's own, called
// through pointers: the same arguments, results and variadic options.
#include <curl/curl.h>

#include <stdexcept>
#include <string>

namespace platform {

struct CurlApi {
    CURLcode (*global_init)(long flags);
    CURLM* (*multi_init)();
    CURLMcode (*multi_setopt)(CURLM* multi, CURLMoption option, ...);
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
    CURLMcode (*multi_socket_action)(CURLM* multi, curl_socket_t socket, int eventMask, int* running);
    CURLMsg* (*multi_info_read)(CURLM* multi, int* queued);
    CURLMcode (*multi_cleanup)(CURLM* multi);
    const char* (*multi_strerror)(CURLMcode code);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* easy);
    const char* (*easy_strerror)(CURLcode code);
    char* (*easy_escape)(CURL* easy, const char* text, int length);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
    CURLU* (*url)();
    CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags);
    CURLUcode (*url_get)(const CURLU* url, CURLUPart part, char** content, unsigned int flags);
    void (*url_cleanup)(CURLU* url);
    void (*free)(void* pointer);
    time_t (*getdate)(const char* text, const time_t* unused);
};

// libcurl could not be opened, lacks a function we call, or would not start.
class CurlUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// libcurl's functions, loaded and started on the first call from any thread (a call made while a
// preload runs waits for it). Throws CurlUnavailable, on this and every later call, when libcurl
// cannot be used.
const CurlApi& Curl();

// Starts loading libcurl on a second thread and returns at once; nothing when it is loaded or
// loading. The thread is joined at exit.
void PreloadCurl();

} // namespace platform
