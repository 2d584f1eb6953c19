// The application's route table.
#pragma once

class Router;

namespace Routers {

// Registers the not-found page, then every route; run once before the first frame.
void configureRoutes(Router& router);

} // namespace Routers
