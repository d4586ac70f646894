/*
 * Fills one process-wide table of libcurl function pointers by looking each symbol up by name in
 * the shared library. Callers go through the reference that Curl() hands out, and the table does
 * not change after that first fill.
 */
#include "platform/CurlApi.h"

#include "platform/LazyLibrary.h"

namespace keel {

const CurlApi& Curl() {
    // Both statics are built on the first call, one thread at a time and in this order, so the
    // lambda can use lib. If a lookup throws, api stays unset and the next call tries again.
    static LazyLibrary lib("libcurl.so.4");
    static const CurlApi api = [] {
        CurlApi a{};
        a.global_init = lib.Function<decltype(a.global_init)>("curl_global_init");
        a.global_cleanup = lib.Function<decltype(a.global_cleanup)>("curl_global_cleanup");
        a.easy_init = lib.Function<decltype(a.easy_init)>("curl_easy_init");
        a.easy_cleanup = lib.Function<decltype(a.easy_cleanup)>("curl_easy_cleanup");
        a.easy_setopt = lib.Function<decltype(a.easy_setopt)>("curl_easy_setopt");
        a.easy_getinfo = lib.Function<decltype(a.easy_getinfo)>("curl_easy_getinfo");
        a.easy_strerror = lib.Function<decltype(a.easy_strerror)>("curl_easy_strerror");
        a.multi_init = lib.Function<decltype(a.multi_init)>("curl_multi_init");
        a.multi_cleanup = lib.Function<decltype(a.multi_cleanup)>("curl_multi_cleanup");
        a.multi_add_handle = lib.Function<decltype(a.multi_add_handle)>("curl_multi_add_handle");
        a.multi_remove_handle = lib.Function<decltype(a.multi_remove_handle)>("curl_multi_remove_handle");
        a.multi_perform = lib.Function<decltype(a.multi_perform)>("curl_multi_perform");
        a.multi_info_read = lib.Function<decltype(a.multi_info_read)>("curl_multi_info_read");
        a.slist_append = lib.Function<decltype(a.slist_append)>("curl_slist_append");
        a.slist_free_all = lib.Function<decltype(a.slist_free_all)>("curl_slist_free_all");
        return a;
    }();
    return api;
}

}  // namespace keel
