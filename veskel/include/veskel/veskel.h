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

#ifdef __cplusplus
}
#endif
