// Toasts at the top of the main window, and the one way to the system browser. UI thread only.
#pragma once

#include <QList>
#include <QString>

class QWidget;
class Toast;

class AppTool {
public:
    static constexpr int topMargin = 12;
    static constexpr int gap = 8;

    // Shows `message` at the top centre of the window of `context`: the error style when `isError` is true,
    // otherwise the success style. Callers hold their screen in a QPointer and pass null once it is gone:
    // nothing is shown then.
    static Toast* showTopToast(QWidget* context, const QString& message, bool isError);

    // Opens an http or https address in the system browser. Any other address (or one the browser refuses) opens
    // nothing and shows an error toast over `context`. Returns whether the browser was asked.
    static bool openInBrowser(QWidget* context, const QString& url);

    // The toasts open over the window of `context`, newest first (that is, top to bottom).
    static QList<Toast*> toastsOver(const QWidget* context);
};
