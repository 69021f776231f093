// The Windows standard calling convention for the exported functions and for the entry
// points of the maker's libraries; on other systems the platform's own convention.
#pragma once

#if defined(_WIN32)
#define DOVOZIR_STDCALL __stdcall
#define DOVOZIR_EXPORT
#else
#define DOVOZIR_STDCALL
#define DOVOZIR_EXPORT __attribute__((visibility("default")))
#endif
