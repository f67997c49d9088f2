// libcurl brings eighteen libraries of its own (TLS stacks, LDAP, SSH,
// RTMP, …), which a program would otherwise map and relocate at start
// whether or not it uploads anything. It is opened instead the first time an
// HTTP session is made. The functions below are the part of libcurl's
// interface the uploader calls; each hands its call to the library once it
// is open, or fails as libcurl does on handles it did not make when the
// library cannot be opened. They are hidden (see LateLibrary.h).
#define CURL_DISABLE_TYPECHECK  // the checks are macros named as the functions defined here
#include "platform/LateLibrary.h"

#include <cstdarg>

#pragma GCC visibility push(hidden)
// libcurl declares its three variadic functions with an enumeration as the
// last named parameter. va_start on a parameter whose type is promoted when
// passed is undefined behaviour, so they are defined below with that
// enumeration's underlying type instead (the same bits, passed the same
// way); libcurl's own declarations are kept under other names, which give
// the types of the real functions.
#define curl_easy_setopt vp_curl_easy_setopt_declared
#define curl_easy_getinfo vp_curl_easy_getinfo_declared
#define curl_multi_setopt vp_curl_multi_setopt_declared
#include <curl/curl.h>
#undef curl_easy_setopt
#undef curl_easy_getinfo
#undef curl_multi_setopt

#include <type_traits>

namespace {

// Calls a variadic option setter with the option's one argument read as the
// type libcurl reads it: the option's number says which.
template <typename Result, typename Handle, typename Option>
Result setOption(Result (*set)(Handle*, Option, ...), Handle* handle, Option option, va_list args) {
  switch (long(option) / 10000 * 10000) {
    case CURLOPTTYPE_LONG:
      return set(handle, option, va_arg(args, long));
    case CURLOPTTYPE_OFF_T:
      return set(handle, option, va_arg(args, curl_off_t));
    case CURLOPTTYPE_FUNCTIONPOINT:
      return set(handle, option, va_arg(args, void (*)()));
    default:  // object, string, list and blob pointers
      return set(handle, option, va_arg(args, void*));
  }
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(vp::lateSymbol(VP_CURL_LIBRARY, name));
}

}  // namespace

#define VP_CURL_FORWARD(result, name, params, args, failure) \
  VP_LATE_FORWARD(VP_CURL_LIBRARY, result, name, params, args, failure)

extern "C" {

VP_CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
VP_CURL_FORWARD(CURL*, curl_easy_init, (), (), nullptr)
VP_CURL_FORWARD(void, curl_easy_cleanup, (CURL * handle), (handle), )
VP_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code), "libcurl could not be loaded")
VP_CURL_FORWARD(CURLM*, curl_multi_init, (), (), nullptr)
VP_CURL_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi), CURLM_BAD_HANDLE)
VP_CURL_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* handle), (multi, handle), CURLM_BAD_HANDLE)
VP_CURL_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* handle), (multi, handle),
                CURLM_BAD_HANDLE)
VP_CURL_FORWARD(CURLMcode, curl_multi_socket_action, (CURLM * multi, curl_socket_t socket, int events, int* running),
                (multi, socket, events, running), CURLM_BAD_HANDLE)
VP_CURL_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left), nullptr)
VP_CURL_FORWARD(curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text), nullptr)
VP_CURL_FORWARD(void, curl_slist_free_all, (curl_slist * list), (list), )

CURLcode curl_easy_setopt(CURL* handle, std::underlying_type_t<CURLoption> option, ...) {
  static const auto set = real<decltype(&vp_curl_easy_setopt_declared)>("curl_easy_setopt");
  va_list args;
  va_start(args, option);
  const CURLcode result = set ? setOption(set, handle, CURLoption(option), args) : CURLE_FAILED_INIT;
  va_end(args);
  return result;
}

CURLcode curl_easy_getinfo(CURL* handle, std::underlying_type_t<CURLINFO> info, ...) {
  static const auto get = real<decltype(&vp_curl_easy_getinfo_declared)>("curl_easy_getinfo");
  va_list args;
  va_start(args, info);
  // Every kind of information is written through a pointer.
  const CURLcode result = get ? get(handle, CURLINFO(info), va_arg(args, void*)) : CURLE_FAILED_INIT;
  va_end(args);
  return result;
}

CURLMcode curl_multi_setopt(CURLM* multi, std::underlying_type_t<CURLMoption> option, ...) {
  static const auto set = real<decltype(&vp_curl_multi_setopt_declared)>("curl_multi_setopt");
  va_list args;
  va_start(args, option);
  const CURLMcode result = set ? setOption(set, multi, CURLMoption(option), args) : CURLM_BAD_HANDLE;
  va_end(args);
  return result;
}

}  // extern "C"

#pragma GCC visibility pop
