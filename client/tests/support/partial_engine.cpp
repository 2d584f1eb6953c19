// An engine library that lacks proxy_stop, for the binding's error path.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int64_t proxy_start(uint16_t, const char*) {
    return 0;
}
