// What the engine's stop needs of every accepted connection, whichever protocol it speaks.
#pragma once

namespace veskel {

class Session {
public:
    virtual ~Session() = default;
    // Idempotent; ends all pending work of the session.
    virtual void close() = 0;
};

} // namespace veskel
