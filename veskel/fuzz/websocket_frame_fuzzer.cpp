// Feeds arbitrary server bytes to the WebSocket frame reader, cut into pieces the way reads would deliver them,
// and checks what a frame it returns may look like.
#include <cstddef>
#include <cstdint>
#include <span>

#include "transport/websocket_stream.h"

using namespace veskel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::size_t step = data[0] % 64 + 1; // the first byte chooses how the rest is cut
    std::span<const uint8_t> wire(data + 1, size - 1);
    websocket::FrameReader reader;
    bool failed = false;
    for (std::size_t offset = 0; offset < wire.size() && !failed; offset += step) {
        reader.append(wire.subspan(offset, std::min(step, wire.size() - offset)));
        websocket::Frame frame;
        websocket::FrameReader::Status status;
        while ((status = reader.next(frame)) == websocket::FrameReader::Status::Frame) {
            bool control = frame.opcode >= websocket::close;
            if (frame.payload.size() > websocket::maxFramePayload || (control && frame.payload.size() > 125) ||
                (control && !frame.fin)) {
                __builtin_trap();
            }
            volatile uint8_t sink = 0;
            for (uint8_t byte : frame.payload) { // reads every payload byte, so the sanitizer checks the span
                sink = sink ^ byte;
            }
        }
        failed = status == websocket::FrameReader::Status::Error;
    }
    if (failed) {
        websocket::Frame frame;
        if (reader.next(frame) != websocket::FrameReader::Status::Error) {
            __builtin_trap(); // errors are final
        }
    }
    return 0;
}
