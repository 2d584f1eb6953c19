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
};

struct ScreenContext {
    AppContext& app;
    Navigation& navigation;
    ScreenTimings timings = {};
};
