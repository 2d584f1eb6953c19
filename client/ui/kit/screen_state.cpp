#include "screen_state.h"

#include <QEvent>

#include "core/api/envelope.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/start_page.h"

ScreenState::ScreenState(QWidget& page) : QObject(&page), _context(&page) {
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

ModelRegistry* ScreenState::registry() const {
    return StartPage::registryOf(_context);
}

void ScreenState::toast(const QString& message, bool isError) const {
    AppTool::showTopToast(_context, message, isError);
}

bool ScreenState::accepted(const Json& body) {
    return Envelope::read(body, "answer").success;
}

QString ScreenState::messageOf(const Json& body) {
    if (!body.is_object()) {
        return {};
    }
    return QString::fromStdString(Envelope::read(body, "answer", Envelope::Success::ignored).msg.value_or(""));
}

QString ScreenState::textOf(const Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    const auto field = object.find(key);
    return field != object.end() && field->is_string() ? QString::fromStdString(field->get<std::string>()) : QString();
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
    } catch (const std::exception& caught) {
        qWarning("%s: %s", qUtf8Printable(failure), caught.what());
    } catch (...) {
        qWarning("%s: unknown failure", qUtf8Printable(failure));
    }
    toast(u"[网络错误]" + failure);
}
