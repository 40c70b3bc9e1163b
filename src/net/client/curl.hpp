#pragma once
// libcurl's handles as owning pointers, and libcurl's one set-up for the
// process. Private to the HTTP client.

#include <curl/curl.h>

#include <memory>

namespace net::client {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
/// A text libcurl allocated.
using CurlText = std::unique_ptr<char, CurlFree>;

/// Sets libcurl up once for the process, before its first easy or multi
/// handle: libcurl would otherwise set itself up implicitly, which is not
/// safe while another thread does the same. Throws base::Error when it fails.
void initialise_curl();

}  // namespace net::client
