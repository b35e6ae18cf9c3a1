// The libcurl functions the HTTP client calls, reached through one table.
// Where libcurl is linked in (the Windows build's static libcurl) the table
// holds the linked functions; elsewhere libcurl is loaded when the table is
// first asked for, so that a run that speaks no HTTP never maps libcurl and
// the libraries it needs.
#pragma once

#include <curl/curl.h>

#include "base/error.hpp"

namespace pull {

struct curl_library {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  // The option setters take their value through the variadic part, and are
  // called through pointers of that type.
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  CURLMcode (*multi_setopt)(CURLM* handle, CURLMoption option, ...);
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The table, with libcurl's global state set up. Made once per process, by
// whichever thread asks first; a failure to load libcurl or to find one of
// its functions is kept and given to every caller.
result<const curl_library*> load_curl_library();

}  // namespace pull
