// The base of every screen's state object: what a screen needs beside its widgets. It holds its page in a
// QPointer (a screen may close while a request runs), finds the shared models and listens to them, runs each
// service call with the loading overlay paired and the failure reported, and shows toasts only while the page
// exists. The page owns the state; the state talks to the page through the page's own methods. UI thread only.
#pragma once

#include <exception>
#include <optional>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include "core/base_model.h"
#include "ui/kit/loading_view.h"
#include "core/model_registry.h"

class ScreenState : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // Whether to cover the window with the loading overlay while a call runs.
    enum class Loading { shown, none };

    // The state lives as long as `page`; didChangeDependencies runs when the page is first shown.
    explicit ScreenState(QWidget& page);

    QWidget* context() const { return _context; }
    // The page still exists.
    bool alive() const { return !_context.isNull(); }

    // Error (or success) toast over the page's window; nothing once the page is gone.
    void toast(const QString& message, bool isError = true) const;

    // Whether an answer's "success" is true; throws DecodeError when it is missing or not a boolean, so that
    // a malformed answer counts as a failed call.
    static bool accepted(const Json& body);
    // The answer's "msg" text, empty when it has none.
    static QString messageOf(const Json& body);
    // A text field of an answer's object; absent, null or not text reads as empty.
    static QString textOf(const Json& object, const char* key);

protected:
    // At the page's first show and whenever a model looked up with model<M>() notifies.
    virtual void didChangeDependencies() {}

    // The shared registry of the running program; null while the page is outside it (before the start page).
    ModelRegistry* registry() const;

    // A shared model; the first lookup connects its change to didChangeDependencies. Null without a registry.
    template <typename M> M* model() {
        ModelRegistry* models = registry();
        if (models == nullptr) {
            return nullptr;
        }
        M* found = &models->get<M>();
        if (!_listening.contains(found)) {
            _listening.insert(found);
            connect(found, &BaseModel::changed, this, &ScreenState::_onModelChanged);
        }
        return found;
    }

    // Runs a service call: the loading overlay while it runs (unless `overlay` is none), and on failure the log
    // line and the toast "[网络错误]" + `failure`. Gives the call's value, or none when it failed or when the
    // page closed meanwhile (nothing is shown then).
    template <typename T>
    QCoro::Task<std::optional<T>> run(QCoro::Task<T> call, QString failure, Loading overlay = Loading::shown) {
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
            _reportFailure(error, failure);
            co_return std::nullopt;
        }
        co_return value;
    }

    // The same for a call without a value; true when it succeeded and the page is still there.
    QCoro::Task<bool> run(QCoro::Task<> call, QString failure, Loading overlay = Loading::shown);

private:
    void _onModelChanged();
    void _reportFailure(std::exception_ptr error, const QString& failure) const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> _context;
    QSet<QObject*> _listening;
    bool _shown = false;
};
