#pragma once

// libcurl, opened on first use instead of at every process start. Linked directly it brings two
// dozen more shared libraries (TLS, Kerberos, LDAP, SSH, IDN) into every start of the player and
// of every command-line call of it, about 12 ms of loading and symbol binding each time, although
// most starts fetch nothing before the window is up.
// Only the files that talk to libcurl include this header.

#include <curl/curl.h>

#include <juce_core/juce_core.h>

namespace korvo::curl
{
// Every libcurl function the player calls, without its "curl_" (the headers make macros of some
// of the full names): api().easy_setopt is curl_easy_setopt.
#define KORVO_CURL_FUNCTIONS(X)                                                                                          \
    X (global_init) X (easy_init) X (easy_cleanup) X (easy_getinfo) X (easy_perform) X (easy_setopt) X (easy_strerror)  \
    X (mime_init) X (mime_addpart) X (mime_data) X (mime_filedata) X (mime_filename) X (mime_free) X (mime_name)        \
    X (mime_type) X (multi_add_handle) X (multi_cleanup) X (multi_info_read) X (multi_init) X (multi_perform)           \
    X (multi_poll) X (multi_remove_handle) X (multi_wakeup) X (slist_append) X (slist_free_all)

struct Api
{
#define KORVO_CURL_POINTER(name) decltype (&::curl_##name) name = nullptr;
    KORVO_CURL_FUNCTIONS (KORVO_CURL_POINTER)
#undef KORVO_CURL_POINTER
};

// The functions, opened and set up (curl_global_init) on the first call (thread-safe; later
// calls only read a pointer).
// Callers ask isAvailable() before their first call: without the library every pointer is null.
const Api& api();
// False when the library could not be opened; the reason went to the log once.
bool isAvailable();
// Why it could not be opened, for an error the user reads; empty when it is available.
juce::String whyUnavailable();
} // namespace korvo::curl
