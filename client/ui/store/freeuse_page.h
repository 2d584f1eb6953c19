// The invitation screen (route "/freeUsePage"): the user's invitation page from the service in an embedded web
// view (links on it open in the system browser; the page stays), and "填写邀请码" to bind the code of the person who
// invited them. UI thread only.
#pragma once

#include <QPointer>

#include "ui/kit/plain_page.h"
#include "ui/kit/screen_state.h"

class FreeUsePageState;
class OverlayDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class WebPanel;

class FreeUsePage : public PlainPage {
    Q_OBJECT
public:
    // Shown instead of a page whose address is empty or not a web address.
    static inline const QString noPageText = QStringLiteral("邀请页面暂时无法打开，请稍后再试");

    explicit FreeUsePage(ScreenContext& screens, const QString& url, QWidget* parent = nullptr);

    FreeUsePageState* state() const { return _state; }
    QString url() const { return _url; }
    QPushButton* inviteButton() const { return _invite; }
    WebPanel* webPanel() const { return _web; }

signals:
    void inviteCodePressed();

private:
    FreeUsePageState* _state = nullptr;
    QString _url;
    QPushButton* _invite = nullptr;
    WebPanel* _web = nullptr;
};

// The invitation-code dialog's content: a title with a close icon, the code field and "绑定邀请码".
class InviteCodeDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int dialogWidth = 320;

    explicit InviteCodeDialog(const QString& code);

    QLineEdit* codeInput() const { return _code; }
    QPushButton* bindButton() const { return _bind; }
    QToolButton* closeButton() const { return _close; }

signals:
    void codeEdited(const QString& code);
    void bindPressed(const QString& code);

private:
    QLineEdit* _code = nullptr;
    QPushButton* _bind = nullptr;
    QToolButton* _close = nullptr;
};

class FreeUsePageState : public ScreenState {
    Q_OBJECT
public:
    explicit FreeUsePageState(FreeUsePage& page, ScreenContext& screens);

    // The field's text, kept while the screen lives.
    QString inviteCode() const { return _inviteCode; }
    InviteCodeDialog* dialog() const;

    void showInputDialog();
    QCoro::Task<> bind(QString code);

signals:
    // A press of "绑定邀请码" has run its course.
    void bindSettled();

private:
    QString _inviteCode;
    QPointer<OverlayDialog> _dialog;
};
