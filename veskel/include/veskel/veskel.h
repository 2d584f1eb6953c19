// The engine's C entry points: the only symbols libveskel exports.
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

// Runs the engine described by the zero-terminated UTF-8 configuration text until proxy_stop(runtimeId) is
// called from another thread. Returns 0 after a stop, a negative code when the engine could not start.
VESKEL_API int64_t proxy_start(uint16_t runtimeId, const char* configText);

// Makes the running proxy_start with this id return. Does nothing, and returns false, when none runs.
VESKEL_API uint8_t proxy_stop(uint16_t runtimeId);

// Puts back the desktop's proxy settings that a run which never stopped (process killed, power lost) left pointing
// at its listener, from the state file saved before they were changed; proxy_start does the same first. Does
// nothing when no such file is left or an engine of this process holds the settings. Returns 0 when there was
// nothing to do or the settings were put back, -1 when they could not be (reason in the log), -5 on an internal
// error. Call from any thread; the id is accepted for symmetry, the saved settings being the user's.
VESKEL_API int proxy_repair(int runtimeId);

#if defined(_WIN32)
// proxy_repair for rundll32 ("rundll32 veskel.dll,proxy_repair_at_logon"), which the engine leaves in the user's
// RunOnce key while the desktop's proxy settings point at it: the next logon puts them back even if the client never
// starts again. The arguments are rundll32's (window, instance, command line, show state) and are not used.
VESKEL_API void proxy_repair_at_logon(void* window, void* instance, char* commandLine, int show);
#endif

#ifdef __cplusplus
}
#endif
