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

// Results of proxy_start, proxy_repair and proxy_traffic.
enum veskel_result {
    VESKEL_OK = 0,
    VESKEL_NO_CONFIGURATION = -1,       // proxy_start: no text
    VESKEL_REPAIR_FAILED = -1,          // proxy_repair: the settings could not be put back (reason in the log)
    VESKEL_ALREADY_RUNNING = -2,        // an engine with this id runs
    VESKEL_UNUSABLE_CONFIGURATION = -3, // the text cannot be used (reason in the log)
    VESKEL_LISTEN_FAILED = -4,          // the listener cannot be opened (port in use)
    VESKEL_INTERNAL_ERROR = -5,         // an exception ended the engine (logged)
    VESKEL_NOT_RUNNING = -6,            // proxy_traffic: no engine with this id is serving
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

// The bytes the running engine with this id has relayed since it started, all its connections together:
// `received` from remote targets towards local clients, `sent` from local clients towards remote targets (payload
// as the clients see it, without the proxies' own protocol). Either pointer may be null when that count is not
// wanted. Returns VESKEL_OK, or VESKEL_NOT_RUNNING (pointers left alone) when no engine with this id serves: none
// was started, it has stopped, or its proxy_start has not opened its listener yet. Cheap (two atomic loads under
// the engines' table lock); call from any thread, as often as a traffic display needs.
typedef int veskel_proxy_traffic(uint16_t runtimeId, uint64_t* received, uint64_t* sent);

VESKEL_API veskel_proxy_start proxy_start;
VESKEL_API veskel_proxy_stop proxy_stop;
VESKEL_API veskel_proxy_repair proxy_repair;
VESKEL_API veskel_proxy_traffic proxy_traffic;

#if defined(_WIN32)
// proxy_repair for rundll32 ("rundll32 veskel.dll,proxy_repair_at_logon"), which the engine leaves in the user's
// RunOnce key while the desktop's proxy settings point at it: the next logon puts them back even if the client never
// starts again. The arguments are rundll32's (window, instance, command line, show state) and are not used.
VESKEL_API void proxy_repair_at_logon(void* window, void* instance, char* commandLine, int show);
#endif

#ifdef __cplusplus
}
#endif
