// The base of every screen's state object: what a screen needs beside its widgets. It holds its page in a
// QPointer (a screen may close while a request runs), finds the shared models and listens to them, runs each
// service call with the loading overlay paired and the failure reported, and shows toasts only while the page
// exists. The page owns the state; the state talks to the page through the page's own methods. The screen context
// the page was built with outlives both. UI thread only.
#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include "core/app_context.h"
#include "core/base/base_model.h"
#include "core/model_registry.h"
#include "ui/kit/loading_view.h"
#include "ui/kit/screen_context.h"

class ScreenState : public QObject {
    Q_OBJECT
public:
    // Whether to cover the window with the loading overlay while a call runs.
    enum class Loading { shown, none };

    // The state lives as long as `page`; didChangeDependencies runs when the page is first shown.
    ScreenState(QWidget& page, ScreenContext& screens);

    QWidget* context() const { return _context; }
    // The page still exists.
    bool alive() const { return !_context.isNull(); }

    // Error (or success) toast over the page's window; nothing once the page is gone.
    void toast(const QString& message, bool isError = true) const;

protected:
    // At the page's first show and whenever a model looked up with model<M>() notifies.
    virtual void didChangeDependencies() {}

    ScreenContext& screens() const { return _screens; }
    AppContext& app() const { return _screens.app; }
    Navigation& navigation() const { return _screens.navigation; }
    // The shared models of the running program.
    ModelRegistry& registry() const { return _screens.app.models(); }

    // A shared model; the first lookup connects its change to didChangeDependencies.
    template <typename M> M* model() {
        M* found = &registry().get<M>();
        if (!_listening.contains(found)) {
            _listening.insert(found);
            connect(found, &BaseModel::changed, this, &ScreenState::_onModelChanged);
        }
        return found;
    }

    // How a call failed: the service's own words when it refused (ServiceRefusal), and the failure's description.
    struct CallFailure {
        std::optional<QString> refusal;
        QString error;
    };
    // What a screen does with a failed call; run() calls it only while the page exists.
    using FailureHandler = std::function<void(const CallFailure&)>;

    // Runs a service call: the loading overlay while it runs (unless `overlay` is none), and on failure the log
    // line and the toast "[网络错误]" + `failure`; when the service refused (ServiceRefusal), its message, or
    // `failure` when it gave none. Gives the call's value, or none when it failed or when the
    // page closed meanwhile (nothing is shown then).
    template <typename T>
    QCoro::Task<std::optional<T>> run(QCoro::Task<T> call, QString failure, Loading overlay = Loading::shown) {
        return run(std::move(call), reportAs(std::move(failure)), overlay);
    }

    // The same, with the screen's own handling of a failure instead of the toast.
    template <typename T>
    QCoro::Task<std::optional<T>> run(QCoro::Task<T> call, FailureHandler onFailure, Loading overlay = Loading::shown) {
        QPointer<ScreenState> self(this);
        std::optional<LoadingView::Guard> loading;
        if (overlay == Loading::shown) {
            loading.emplace(_context);
        }
        std::exception_ptr error;
        std::optional<T> value;
        try {
            value = co_await std::move(call);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self || !self->alive()) {
            co_return std::nullopt;
        }
        if (error) {
            onFailure(failureOf(error));
            co_return std::nullopt;
        }
        co_return value;
    }

    // The same for a call without a value; true when it succeeded and the page is still there.
    QCoro::Task<bool> run(QCoro::Task<> call, QString failure, Loading overlay = Loading::shown);
    QCoro::Task<bool> run(QCoro::Task<> call, FailureHandler onFailure, Loading overlay = Loading::shown);

    // A failure the user is not told about: only the log line "`what`: …".
    static FailureHandler logOnly(QString what);
    // The report of run(call, failure) as a handler.
    FailureHandler reportAs(QString failure) const;
    // The report of run(call, failure), but a refusal goes to `onRefusal` with the service's words instead.
    FailureHandler reportOr(QString failure, std::function<void(const QString& refusal)> onRefusal) const;
    static CallFailure failureOf(std::exception_ptr error);

private:
    void _onModelChanged();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> _context;
    ScreenContext& _screens;
    QSet<QObject*> _listening;
    bool _shown = false;
};
