/*
 * Times the first paint of the home screen that shows data. An application-wide event filter
 * watches Paint events on HomePage widgets. Once a painted page's state shows data, the filter
 * removes itself, prints a steady-clock stamp on the next event-loop turn and deletes itself.
 * Until then it asks for a repaint when the data appears.
 */
#include "home_paint_report.h"

#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include "ui/home/home_page.h"

namespace {

class HomePaintReporter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Every other event, and paints of other widgets, pass straight through.
        auto* home = event->type() == QEvent::Paint ? qobject_cast<HomePage*>(watched) : nullptr;
        if (home == nullptr) {
            return false;
        }
        if (home->state()->showsData()) {
            qApp->removeEventFilter(this);
            // After this paint has reached the window.
            QTimer::singleShot(0, this, [this] {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                std::printf("home-painted %lld\n",
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
                std::fflush(stdout);
                deleteLater();
            });
        } else if (!_waiting) {
            // The data may arrive without a repaint of the whole screen: ask for one.
            _waiting = true;
            // Connected once, guarded by _waiting, so paints before the data arrives do not stack
            // duplicate update connections.
            connect(home->state(), &HomePageState::dataShown, home, qOverload<>(&QWidget::update));
        }
        return false;
    }

private:
    bool _waiting = false;
};

} // namespace

namespace HomePaintReport {

void installIfAsked() {
    if (qEnvironmentVariableIsSet("QUORINE_REPORT_HOME_PAINT")) {
        qApp->installEventFilter(new HomePaintReporter(qApp));
    }
}

} // namespace HomePaintReport
