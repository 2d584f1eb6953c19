// What every screen is built with: the program's context (preferences, service client, engine, models, pictures)
// and the navigation of the main application. The shell owns the program's one, tests their own; it outlives every
// screen, which keeps a reference. UI thread only.
#pragma once

class AppContext;
class Navigation;

struct ScreenContext {
    AppContext& app;
    Navigation& navigation;
};
