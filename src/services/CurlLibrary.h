// libcurl, loaded when the first exchange begins rather than with the program: most runs
// (counting, the statistics, the viewer with a kept build) never go on the network, and the
// library with the thirty libraries it brings is the larger part of a command's start-up.
#pragma once

#include <curl/curl.h>

namespace selvaro {

struct TCurlLibrary {
    CURLcode (*GlobalInit)(long Flags);
    CURL* (*EasyInit)();
    CURLcode (*EasySetopt)(CURL* Handle, CURLoption Option, ...);
    CURLcode (*EasyPerform)(CURL* Handle);
    void (*EasyCleanup)(CURL* Handle);
    const char* (*EasyStrerror)(CURLcode Code);
    curl_slist* (*SlistAppend)(curl_slist* List, const char* Text);
    void (*SlistFreeAll)(curl_slist* List);
};

// The library, loaded (and initialised) on first use. Raises EHTTPError saying which library
// could not be loaded, on every call after such a failure too.
const TCurlLibrary& CurlLibrary();

} // namespace selvaro
