/*
 * Builds the free-use screen: a web panel on the given address, with a title-bar button to enter
 * an invitation code. FreeUsePage draws the page and emits inviteCodePressed. The FreeUsePageState
 * it creates opens a single InviteCodeDialog in an overlay and keeps the typed code across
 * openings. On a bind press it sends the code to the plan service, shows the outcome and emits
 * bindSettled.
 */
#include "freeuse_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/api/plan_service.h"
#include "core/app_context.h"
#include "core/base/detach.h"
#include "ui/kit/look.h"
#include "ui/kit/overlay_dialog.h"
#include "ui/kit/web_panel.h"

FreeUsePage::FreeUsePage(ScreenContext& screens, const QString& url, QWidget* parent)
    : PlainPage(QStringLiteral("免费使用"), TitleBar::Back::arrow, parent), _url(url) {
    setObjectName(QStringLiteral("FreeUsePage"));
    setProperty("url", url);
    _invite = Look::textButton(QStringLiteral("填写邀请码"), Look::accent, QStringLiteral("inviteButton"));
    connect(_invite, &QPushButton::clicked, this, &FreeUsePage::inviteCodePressed);
    titleBar()->setAction(_invite);
    _web = new WebPanel(screens.app.networks());
    _web->setObjectName(QStringLiteral("webPanel"));
    _web->open(url, noPageText);
    auto* layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_web);
    _state = new FreeUsePageState(*this, screens);
}

namespace {

// The close picture is drawn white for dark backgrounds; on the white dialog it is drawn grey.
QPixmap closeIcon() {
    QPixmap icon = Look::picture(QStringLiteral("assets/round_close.png"));
    QPainter painter(&icon);
    // SourceIn keeps the picture's alpha and replaces every opaque pixel with the muted text
    // colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(icon.rect(), Look::textMuted);
    return icon;
}

} // namespace

InviteCodeDialog::InviteCodeDialog(const QString& code) {
    setObjectName(QStringLiteral("InviteCodeDialog"));
    QLabel* title = Look::centredLabel(QStringLiteral("填写邀请码"), Look::font(60, true), Look::text);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _close = new QToolButton;
    _close->setObjectName(QStringLiteral("closeButton"));
    _close->setCursor(Qt::PointingHandCursor);
    _close->setIcon(QIcon(closeIcon()));
    _close->setIconSize(QSize(22, 22));
    _close->setAutoRaise(true);
    _close->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(title, 1);
    titleRow->addWidget(_close);

    _code = Look::lineInput(QStringLiteral("请输入"), QStringLiteral("codeInput"));
    _code->setText(code);
    _code->setMaxLength(64);
    // Connected after setText, so the prefilled code does not emit codeEdited. Input is capped at
    // 64 characters.
    connect(_code, &QLineEdit::textChanged, this, &InviteCodeDialog::codeEdited);
    _bind = Look::accentButton(QStringLiteral("绑定邀请码"), QStringLiteral("bindButton"));
    // bindPressed carries the field's current text. A press and Enter in the field send the same
    // value.
    connect(_bind, &QPushButton::clicked, this, [this] { emit bindPressed(_code->text()); });
    connect(_code, &QLineEdit::returnPressed, _bind, &QPushButton::click);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(16);
    layout->addLayout(titleRow);
    layout->addWidget(_code);
    layout->addWidget(_bind);
}

FreeUsePageState::FreeUsePageState(FreeUsePage& page, ScreenContext& screens) : ScreenState(page, screens) {
    connect(&page, &FreeUsePage::inviteCodePressed, this, &FreeUsePageState::showInputDialog);
}

InviteCodeDialog* FreeUsePageState::dialog() const {
    // Null while no dialog is held. qobject_cast also yields null when the overlay holds content
    // of another type.
    return _dialog ? qobject_cast<InviteCodeDialog*>(_dialog->content()) : nullptr;
}

void FreeUsePageState::showInputDialog() {
    // Only one dialog at a time: while _dialog is non-null, a further press does nothing.
    if (_dialog) {
        return;
    }
    auto* content = new InviteCodeDialog(_inviteCode);
    connect(content, &InviteCodeDialog::codeEdited, this, [this](const QString& code) { _inviteCode = code; });
    connect(content, &InviteCodeDialog::bindPressed, this,
            [this](const QString& code) { detach(bind(code), "invitation code"); });
    _dialog = OverlayDialog::open(context(), content, InviteCodeDialog::dialogWidth, true);
    _dialog->setCancelWithEscape(true);
    // The close icon dismisses the overlay; Escape does the same through setCancelWithEscape.
    connect(content->closeButton(), &QToolButton::clicked, _dialog.data(), &OverlayDialog::dismiss);
    content->codeInput()->setFocus();
}

QCoro::Task<> FreeUsePageState::bind(QString code) {
    QPointer<FreeUsePageState> self(this);
    // An empty code is sent too: the service says what it makes of it. A refusal shows its words (run() does).
    const bool bound = co_await run(app().planService().setInviter(code), QStringLiteral("绑定失败"));
    // When the state was destroyed during the call, nothing more is shown and bindSettled is not
    // emitted.
    if (!self) {
        co_return;
    }
    if (bound) {
        toast(QStringLiteral("绑定成功"), false);
    }
    // Emitted after both a success and a refusal, and the dialog is left open either way.
    emit bindSettled();
}
