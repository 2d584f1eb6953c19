// The engine's C entry points, the only symbols libveskel exports, with their types and result codes: a program
// that loads the library by name declares its function pointers with the types below.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#define VESKEL_API __declspec(dllexport)
#else
#define VESKEL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Results of proxy_start and proxy_repair.
enum veskel_result {
    VESKEL_OK = 0,
    VESKEL_NO_CONFIGURATION = -1,       // proxy_start: no text
    VESKEL_REPAIR_FAILED = -1,          // proxy_repair: the settings could not be put back (reason in the log)
    VESKEL_ALREADY_RUNNING = -2,        // an engine with this id runs
    VESKEL_UNUSABLE_CONFIGURATION = -3, // the text cannot be used (reason in the log)
    VESKEL_LISTEN_FAILED = -4,          // the listener cannot be opened (port in use)
    VESKEL_INTERNAL_ERROR = -5,         // an exception ended the engine (logged)
};

// Runs the engine described by the zero-terminated UTF-8 configuration text until proxy_stop(runtimeId) is
// called from another thread. Returns VESKEL_OK after a stop, a negative veskel_result when the engine could not
// start.
typedef int64_t veskel_proxy_start(uint16_t runtimeId, const char* configText);

// Makes the running proxy_start with this id return. Does nothing, and returns false, when none runs.
typedef uint8_t veskel_proxy_stop(uint16_t runtimeId);

// Puts back the desktop's proxy settings that a run which never stopped (process killed, power lost) left pointing
// at its listener, from the state file saved before they were changed; proxy_start does the same first. Does
// nothing when no such file is left or an engine of this process holds the settings. Returns VESKEL_OK when there
// was nothing to do or the settings were put back, VESKEL_REPAIR_FAILED or VESKEL_INTERNAL_ERROR. Call from any
// thread; the id is accepted for symmetry, the saved settings being the user's.
typedef int veskel_proxy_repair(int runtimeId);

VESKEL_API veskel_proxy_start proxy_start;
VESKEL_API veskel_proxy_stop proxy_stop;
VESKEL_API veskel_proxy_repair proxy_repair;

#if defined(_WIN32)
// proxy_repair for rundll32 ("rundll32 veskel.dll,proxy_repair_at_logon"), which the engine leaves in the user's
// RunOnce key while the desktop's proxy settings point at it: the next logon puts them back even if the client never
// starts again. The arguments are rundll32's (window, instance, command line, show state) and are not used.
VESKEL_API void proxy_repair_at_logon(void* window, void* instance, char* commandLine, int show);
#endif

#ifdef __cplusplus
}
#endif
