#include "screen_state.h"

#include <QEvent>

#include "core/errors.h"
#include "ui/kit/app_tool.h"

ScreenState::ScreenState(QWidget& page, ScreenContext& screens) : QObject(&page), _context(&page), _screens(screens) {
    page.installEventFilter(this);
}

bool ScreenState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _context && event->type() == QEvent::Show && !_shown) {
        _shown = true;
        didChangeDependencies();
    }
    return QObject::eventFilter(watched, event);
}

void ScreenState::_onModelChanged() {
    if (alive()) {
        didChangeDependencies();
    }
}

void ScreenState::toast(const QString& message, bool isError) const {
    AppTool::showTopToast(_context, message, isError);
}

QCoro::Task<bool> ScreenState::run(QCoro::Task<> call, QString failure, Loading overlay) {
    auto asValue = [](QCoro::Task<> task) -> QCoro::Task<bool> {
        co_await std::move(task);
        co_return true;
    };
    co_return (co_await run(asValue(std::move(call)), std::move(failure), overlay)).has_value();
}

void ScreenState::_reportFailure(std::exception_ptr error, const QString& failure) const {
    try {
        std::rethrow_exception(error);
    } catch (const ServiceRefusal& refusal) {
        // The service's own words, or the screen's when it gave none; not a network failure.
        const QString message = QString::fromStdString(refusal.what());
        qInfo("%s: refused: %s", qUtf8Printable(failure), qUtf8Printable(message));
        toast(message.isEmpty() ? failure : message);
        return;
    } catch (const std::exception& caught) {
        qWarning("%s: %s", qUtf8Printable(failure), caught.what());
    } catch (...) {
        qWarning("%s: unknown failure", qUtf8Printable(failure));
    }
    toast(u"[网络错误]" + failure);
}
