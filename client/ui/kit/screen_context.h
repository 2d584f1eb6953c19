// What every screen is built with: the program's context (preferences, service client, engine, models, pictures)
// and the navigation of the main application. The shell owns the program's one, tests their own; it outlives every
// screen, which keeps a reference. UI thread only.
#pragma once

class AppContext;
class Navigation;

// The pauses screens wait; tests shorten them on their own context.
struct ScreenTimings {
    // A second on the code countdown; tests make it long and drive CodeCountdown::tick themselves.
    int codeTickMs = 1000;
    // A node change: after the old connection is down, before the new one is chosen.
    int disconnectSettleMs = 2000;
    // A setting applied to a connection that is up (node, mode, excluded applications): between taking it down
    // and bringing it up again.
    int reconnectDelayMs = 1000;
};

struct ScreenContext {
    AppContext& app;
    Navigation& navigation;
    ScreenTimings timings = {};
};
