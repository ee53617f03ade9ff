// libcurl opened with dlopen at first use, and a forwarder for each libcurl function the program
// calls (the HTTP client's and the updater's). The name opened is the SONAME of the library
// built against (SM_LIBCURL).

#include "core/net/curl.hpp"

#include <curl/curl.h>

#include <cstdarg>

#include "core/base/shared_library.hpp"

namespace sm::curl {

namespace {

constinit shared_library::Lazy library{SM_LIBCURL, "libcurl"};

}  // namespace

void load() { library.load(); }

bool loaded() { return library.opened(); }

}  // namespace sm::curl

#define SM_CURL(ret, name, params, args) SM_FORWARD(sm::curl::library, ret, name, params, args)

SM_CURL(CURLcode, curl_global_init, (long flags), (flags))
SM_CURL(CURL*, curl_easy_init, (void), ())
SM_CURL(void, curl_easy_cleanup, (CURL * curl), (curl))
SM_CURL(void, curl_easy_reset, (CURL * curl), (curl))
SM_CURL(CURLcode, curl_easy_perform, (CURL * curl), (curl))
SM_CURL(CURLcode, curl_easy_pause, (CURL * handle, int bitmask), (handle, bitmask))
SM_CURL(const char*, curl_easy_strerror, (CURLcode code), (code))
SM_CURL(CURLM*, curl_multi_init, (void), ())
SM_CURL(CURLMcode, curl_multi_cleanup, (CURLM * multi_handle), (multi_handle))
SM_CURL(CURLMcode, curl_multi_add_handle, (CURLM * multi_handle, CURL* curl_handle), (multi_handle, curl_handle))
SM_CURL(CURLMcode, curl_multi_remove_handle, (CURLM * multi_handle, CURL* curl_handle), (multi_handle, curl_handle))
SM_CURL(CURLMsg*, curl_multi_info_read, (CURLM * multi_handle, int* msgs_in_queue), (multi_handle, msgs_in_queue))
SM_CURL(CURLMcode, curl_multi_socket_action,
        (CURLM * multi_handle, curl_socket_t s, int ev_bitmask, int* running_handles),
        (multi_handle, s, ev_bitmask, running_handles))
SM_CURL(curl_slist*, curl_slist_append, (curl_slist * list, const char* data), (list, data))
SM_CURL(void, curl_slist_free_all, (curl_slist * list), (list))
SM_CURL(curl_mime*, curl_mime_init, (CURL * easy), (easy))
SM_CURL(void, curl_mime_free, (curl_mime * mime), (mime))
SM_CURL(curl_mimepart*, curl_mime_addpart, (curl_mime * mime), (mime))
SM_CURL(CURLcode, curl_mime_name, (curl_mimepart * part, const char* name), (part, name))
SM_CURL(CURLcode, curl_mime_filename, (curl_mimepart * part, const char* filename), (part, filename))
SM_CURL(CURLcode, curl_mime_type, (curl_mimepart * part, const char* mimetype), (part, mimetype))
SM_CURL(CURLcode, curl_mime_data, (curl_mimepart * part, const char* data, size_t datasize), (part, data, datasize))

// The three functions that take one argument of a type told by the option's number: libcurl's
// ranges (long, pointer, function, curl_off_t, blob) say what to take from the list and pass on.
namespace {

template <class Real, class Handle, class Option>
auto forward_option(Real real, Handle* handle, Option option, va_list args) {
    const long kind = static_cast<long>(option);
    if (kind < CURLOPTTYPE_OBJECTPOINT) return real(handle, option, va_arg(args, long));
    if (kind < CURLOPTTYPE_FUNCTIONPOINT) return real(handle, option, va_arg(args, void*));
    if (kind < CURLOPTTYPE_OFF_T) return real(handle, option, va_arg(args, void (*)()));
    if (kind < CURLOPTTYPE_BLOB) return real(handle, option, va_arg(args, curl_off_t));
    return real(handle, option, va_arg(args, void*));
}

}  // namespace

extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    static const auto real = reinterpret_cast<decltype(&::curl_easy_setopt)>(sm::curl::library.symbol("curl_easy_setopt"));
    va_list args;
    va_start(args, option);
    const CURLcode result = forward_option(real, curl, option, args);
    va_end(args);
    return result;
}

extern "C" CURLMcode curl_multi_setopt(CURLM* multi_handle, CURLMoption option, ...) {
    static const auto real = reinterpret_cast<decltype(&::curl_multi_setopt)>(sm::curl::library.symbol("curl_multi_setopt"));
    va_list args;
    va_start(args, option);
    const CURLMcode result = forward_option(real, multi_handle, option, args);
    va_end(args);
    return result;
}

// Every CURLINFO_ takes a pointer to where the answer goes.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    static const auto real = reinterpret_cast<decltype(&::curl_easy_getinfo)>(sm::curl::library.symbol("curl_easy_getinfo"));
    va_list args;
    va_start(args, info);
    void* where = va_arg(args, void*);
    va_end(args);
    return real(curl, info, where);
}
