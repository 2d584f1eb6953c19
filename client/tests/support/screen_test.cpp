#include "screen_test.h"

#include <QCoreApplication>
#include <QEvent>
#include <QtTest>

#include "core/api/app_urls.h"
#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"
#include "shell/routers.h"
#include "support/await.h"
#include "ui/kit/application.h"
#include "ui/kit/loading_view.h"

namespace screentest {

void ScreenTest::initTestCase() {
    Routers::configureRoutes(_router);
    Application::router = &_router;
}

void ScreenTest::init() {
    SharedPreferencesUtil& preferences = SharedPreferencesUtil::getInstance();
    QVERIFY(await(preferences.clear()));
    QVERIFY(await(preferences.setBool(QString(PrefKeys::privateState), true)));
    AppUrls::setBaseUrl(QStringLiteral("https://127.0.0.1:1"));
}

void ScreenTest::cleanup() {
    LoadingView::getInstance().dismiss();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace screentest
