/*
 * Registers the home page at "/" and, for every other path, a centred title label named
 * NotFindPage.
 */
#include "routers.h"

#include "app/router.h"
#include "home/home_page.h"

#include <QLabel>

namespace Routers {

void configureRoutes(Router& router) {
    // Both handlers ignore the query.
    router.setNotFoundHandler([](const QUrlQuery&) -> QWidget* {
        auto* page = new QLabel(QStringLiteral("Quorine"));
        page->setObjectName(QStringLiteral("NotFindPage"));
        page->setAlignment(Qt::AlignCenter);
        return page;
    });
    router.define(QStringLiteral("/"), [](const QUrlQuery&) -> QWidget* { return new HomePage; });
}

} // namespace Routers
