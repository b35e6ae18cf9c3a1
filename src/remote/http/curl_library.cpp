/*
 * Fills the table of libcurl functions, either from the functions linked into the program or by
 * opening the shared library and looking up each symbol by name. load_curl_library does this once
 * per process, then runs libcurl's global set-up. It keeps either the finished table or the first
 * error, and every later call is answered from that kept result.
 */
#include "remote/http/curl_library.hpp"

#include <mutex>
#include <optional>

#ifndef PULL_CURL_LINKED
#include "platform/shared_library.hpp"
#endif

namespace pull {

namespace {

#ifdef PULL_CURL_LINKED

// Linked build: each slot takes the address of the linked function, so binding cannot fail here.
result<curl_library> bind_curl() {
  return curl_library{
      .global_init = &curl_global_init,
      .easy_init = &curl_easy_init,
      .easy_cleanup = &curl_easy_cleanup,
      .easy_setopt = &curl_easy_setopt,
      .easy_getinfo = &curl_easy_getinfo,
      .easy_pause = &curl_easy_pause,
      .easy_strerror = &curl_easy_strerror,
      .multi_init = &curl_multi_init,
      .multi_cleanup = &curl_multi_cleanup,
      .multi_setopt = &curl_multi_setopt,
      .multi_add_handle = &curl_multi_add_handle,
      .multi_remove_handle = &curl_multi_remove_handle,
      .multi_perform = &curl_multi_perform,
      .multi_poll = &curl_multi_poll,
      .multi_info_read = &curl_multi_info_read,
      .multi_strerror = &curl_multi_strerror,
      .slist_append = &curl_slist_append,
      .slist_free_all = &curl_slist_free_all,
  };
}

#else

// libcurl's ABI name: its interface has kept this name, and stayed
// compatible under it, since libcurl 7.16 in 2006.
constexpr const char* library_name = "libcurl.so.4";

// Looks the symbol up and casts its address to the slot's own pointer type; a missing symbol
// returns the lookup's error and leaves the slot untouched.
template <typename Function>
status bind(const platform::shared_library& library, const char* symbol, Function*& slot) {
  TRY_ASSIGN(void* address, library.find_symbol(symbol));
  slot = reinterpret_cast<Function*>(address);
  return {};
}

// Any one missing symbol fails the whole load, so a table is only returned with all of its slots
// bound.
result<curl_library> bind_curl() {
  TRY_ASSIGN(const platform::shared_library library, platform::shared_library::open(library_name));
  curl_library curl{};
  TRY(bind(library, "curl_global_init", curl.global_init));
  TRY(bind(library, "curl_easy_init", curl.easy_init));
  TRY(bind(library, "curl_easy_cleanup", curl.easy_cleanup));
  TRY(bind(library, "curl_easy_setopt", curl.easy_setopt));
  TRY(bind(library, "curl_easy_getinfo", curl.easy_getinfo));
  TRY(bind(library, "curl_easy_pause", curl.easy_pause));
  TRY(bind(library, "curl_easy_strerror", curl.easy_strerror));
  TRY(bind(library, "curl_multi_init", curl.multi_init));
  TRY(bind(library, "curl_multi_cleanup", curl.multi_cleanup));
  TRY(bind(library, "curl_multi_setopt", curl.multi_setopt));
  TRY(bind(library, "curl_multi_add_handle", curl.multi_add_handle));
  TRY(bind(library, "curl_multi_remove_handle", curl.multi_remove_handle));
  TRY(bind(library, "curl_multi_perform", curl.multi_perform));
  TRY(bind(library, "curl_multi_poll", curl.multi_poll));
  TRY(bind(library, "curl_multi_info_read", curl.multi_info_read));
  TRY(bind(library, "curl_multi_strerror", curl.multi_strerror));
  TRY(bind(library, "curl_slist_append", curl.slist_append));
  TRY(bind(library, "curl_slist_free_all", curl.slist_free_all));
  return curl;
}

#endif

}  // namespace

result<const curl_library*> load_curl_library() {
  static std::once_flag once;
  static std::optional<result<curl_library>> loaded;
  // call_once lets concurrent first callers wait for one binding attempt instead of each loading
  // libcurl.
  std::call_once(once, [] {
    loaded.emplace(bind_curl());
    if (*loaded) {
      // Global set-up only runs on a fully bound table; if it fails, the kept table is replaced by
      // the error, so no caller ever gets a table whose set-up failed.
      const CURLcode code = (*loaded)->global_init(CURL_GLOBAL_DEFAULT);
      if (code != CURLE_OK) {
        *loaded = fail(std::string("cannot set up libcurl: ") + (*loaded)->easy_strerror(code));
      }
    }
  });
  // Each caller gets its own copy of the kept error.
  if (!*loaded) return fail(loaded->error());
  // The pointer refers to the function-level static, so it stays valid for the rest of the
  // process.
  return &**loaded;
}

}  // namespace pull
