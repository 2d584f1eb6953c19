// The application's route table.
#pragma once

class Router;
struct ScreenContext;

namespace Routers {

// Registers the not-found page, then every route, whose pages are built with `screens`; run once before the first
// frame. `screens` outlives the route table.
void configureRoutes(Router& router, ScreenContext& screens);

} // namespace Routers
