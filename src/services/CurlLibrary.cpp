/*
 * Finds the network library at run time and fills a table of its functions. CurlLibrary calls Load
 * once; Load tries the names in order, takes the first library that opens, looks up the functions
 * and initialises the library before the table is handed out. A failure travels as text in TLoaded
 * until CurlLibrary throws it.
 */
#include "services/CurlLibrary.h"

#include "services/HTTPClient.h"

#include <string>
#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace selvaro {

namespace {

// The names the library goes by on each system, the usual one first.
#if defined(_WIN32)
const char* const LibraryNames[] = {"libcurl.dll", "libcurl-x64.dll", "libcurl-4.dll"};
#elif defined(__APPLE__)
const char* const LibraryNames[] = {"libcurl.4.dylib", "libcurl.dylib"};
#else
const char* const LibraryNames[] = {"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so"};
#endif

void* OpenLibrary(const char* Name, std::string& Error) {
#ifdef _WIN32
    HMODULE h = LoadLibraryA(Name);
    if (!h) Error = std::string(Name) + ": error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(h);
#else
    // RTLD_NOW resolves the symbols here, so a library with unmet dependencies fails at this
    // point, where the next name can still be tried, and not in the middle of an exchange.
    void* h = dlopen(Name, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* why = dlerror();
        Error = why ? why : Name;
    }
    return h;
#endif
}

void* Symbol(void* Library, const char* Name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(Library), Name));
#else
    return dlsym(Library, Name);
#endif
}

struct TLoaded {
    TCurlLibrary Api{};
    std::string Error;  // empty once loaded
};

TLoaded Load() {
    TLoaded out;
    void* library = nullptr;
    std::string errors;
    for (const char* name : LibraryNames) {
        std::string why;
        if ((library = OpenLibrary(name, why))) break;
        errors += (errors.empty() ? "" : "; ") + why;
    }
    if (!library) {
        out.Error = "The network library (libcurl) could not be loaded: " + errors;
        return out;
    }
    // Never unloaded: exchanges may run until the process ends.
    bool complete = true;
    // Takes the pointer type from the slot itself, so the cast follows the field's declaration in
    // TCurlLibrary. A missing function only clears the flag; the remaining look-ups still run.
    auto take = [&](auto& Slot, const char* Name) {
        void* p = Symbol(library, Name);
        if (!p) complete = false;
        Slot = reinterpret_cast<std::remove_reference_t<decltype(Slot)>>(p);
    };
    TCurlLibrary& a = out.Api;
    take(a.GlobalInit, "curl_global_init");
    take(a.EasyInit, "curl_easy_init");
    take(a.EasySetopt, "curl_easy_setopt");
    take(a.EasyPerform, "curl_easy_perform");
    take(a.EasyCleanup, "curl_easy_cleanup");
    take(a.EasyStrerror, "curl_easy_strerror");
    take(a.SlistAppend, "curl_slist_append");
    take(a.SlistFreeAll, "curl_slist_free_all");
    if (!complete) {
        out.Error = "The network library (libcurl) lacks functions this program uses";
        return out;
    }
    // Once per process, before any other thread uses the library.
    a.GlobalInit(CURL_GLOBAL_DEFAULT);
    return out;
}

} // namespace

// Load returns its error instead of throwing: a static whose initialiser throws is initialised
// again on the next call, while this way the first outcome is kept and a failed search is not
// repeated.
const TCurlLibrary& CurlLibrary() {
    static const TLoaded loaded = Load();  // loaded once, by the first thread that asks
    if (!loaded.Error.empty()) throw EHTTPError(loaded.Error);
    return loaded.Api;
}

} // namespace selvaro
