/*
 * Implements the screen state's page hooks and failure reporting. An event filter on the page runs
 * didChangeDependencies on the first Show, and model changes rerun it while the page lives. The
 * valueless run() overloads wrap the call in a task yielding true and reuse the templated run().
 * failureOf sorts an exception into a service refusal or a plain error, and reportAs, reportOr and
 * logOnly turn that into log lines and toasts.
 */
#include "screen_state.h"

#include <QEvent>

#include "core/base/errors.h"
#include "ui/kit/app_tool.h"

ScreenState::ScreenState(QWidget& page, ScreenContext& screens) : QObject(&page), _context(&page), _screens(screens) {
    page.installEventFilter(this);
}

bool ScreenState::eventFilter(QObject* watched, QEvent* event) {
    // _shown makes this fire once, though a page hidden and shown again sends Show each time.
    if (watched == _context && event->type() == QEvent::Show && !_shown) {
        _shown = true;
        didChangeDependencies();
    }
    return QObject::eventFilter(watched, event);
}

void ScreenState::_onModelChanged() {
    // Skips the rebuild once the page pointer has cleared.
    if (alive()) {
        didChangeDependencies();
    }
}

void ScreenState::toast(const QString& message, bool isError) const {
    AppTool::showTopToast(_context, message, isError);
}

QCoro::Task<bool> ScreenState::run(QCoro::Task<> call, QString failure, Loading overlay) {
    return run(std::move(call), reportAs(std::move(failure)), overlay);
}

QCoro::Task<bool> ScreenState::run(QCoro::Task<> call, FailureHandler onFailure, Loading overlay) {
    // Gives the valueless call a value so the template's optional tells success; an exception from
    // the call still leaves through co_await and is caught by the template.
    auto asValue = [](QCoro::Task<> task) -> QCoro::Task<bool> {
        co_await std::move(task);
        co_return true;
    };
    // has_value is false when the call failed or the page closed meanwhile.
    co_return (co_await run(asValue(std::move(call)), std::move(onFailure), overlay)).has_value();
}

ScreenState::CallFailure ScreenState::failureOf(std::exception_ptr error) {
    try {
        // Rethrowing is how the stored exception's type is tested; the ServiceRefusal handler
        // comes first, so a refusal is never taken as a plain error even if it derives from
        // std::exception.
        std::rethrow_exception(error);
    } catch (const ServiceRefusal& refusal) {
        const QString message = QString::fromStdString(refusal.what());
        // A refusal carries its text both as the refusal and as the description.
        return CallFailure{message, message};
    } catch (const std::exception& caught) {
        return CallFailure{std::nullopt, QString::fromUtf8(caught.what())};
    } catch (...) {
        // A thrown value that is no exception still gets a description for the log.
        return CallFailure{std::nullopt, QStringLiteral("unknown failure")};
    }
}

ScreenState::FailureHandler ScreenState::logOnly(QString what) {
    return [what](const CallFailure& failure) {
        if (failure.refusal) {
            qInfo("%s: refused: %s", qUtf8Printable(what), qUtf8Printable(*failure.refusal));
        } else {
            qWarning("%s: %s", qUtf8Printable(what), qUtf8Printable(failure.error));
        }
    };
}

ScreenState::FailureHandler ScreenState::reportOr(QString failure,
                                                  std::function<void(const QString& refusal)> onRefusal) const {
    // The reporter is built once here and captured by value, together with the refusal callback.
    return [report = reportAs(std::move(failure)), onRefusal](const CallFailure& failed) {
        if (failed.refusal) {
            onRefusal(*failed.refusal);
        } else {
            report(failed);
        }
    };
}

ScreenState::FailureHandler ScreenState::reportAs(QString failure) const {
    // Captures this, so the handler must not outlive the state; run() calls it only after checking
    // that the state and page still exist.
    return [this, failure](const CallFailure& failed) {
        if (failed.refusal) {
            // The service's own words, or the screen's when it gave none; not a network failure.
            qInfo("%s: refused: %s", qUtf8Printable(failure), qUtf8Printable(*failed.refusal));
            // An empty refusal falls back to the screen's own failure text.
            toast(failed.refusal->isEmpty() ? failure : *failed.refusal);
            return;
        }
        qWarning("%s: %s", qUtf8Printable(failure), qUtf8Printable(failed.error));
        // Any other failure shows the screen's text after the network-error mark, as an error
        // toast.
        toast(u"[网络错误]" + failure);
    };
}
