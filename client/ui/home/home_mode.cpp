/*
 * Provides the home row that shows the connection mode and the bottom sheet that changes it.
 * HomeMode shows the mode name and, when clicked, asks HomeModeState to open a ModeSheet with the
 * smart and global choices. The state reads the mode once from preferences, where 1 means global,
 * writes a new choice back and, while connected with the row visible, reconnects so the new mode
 * applies, toasting the result.
 */
#include "home_mode.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/connection/app_model.h"
#include "core/base/detach.h"
#include "core/prefs/preferences.h"
#include "ui/home/connection_result.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/look.h"
#include "ui/kit/title_bar.h"

namespace {

// One choice of the sheet: its label on the left, the choice mark on the right.
class ModeChoice : public QAbstractButton {
public:
    ModeChoice(const QString& label, bool marked) {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(50);
        setText(label);
        auto* name = new QLabel(label);
        name->setFont(Look::font(54));
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Only the marked choice shows the check, and the checked state mirrors it.
        auto* mark = new QLabel(marked ? QStringLiteral("✓") : QString());
        mark->setObjectName(QStringLiteral("choiceMark"));
        mark->setFont(Look::font(64, true));
        mark->setStyleSheet(QStringLiteral("color: %1;").arg(Look::accent.name()));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(18, 0, 18, 0);
        layout->addWidget(name, 1);
        layout->addWidget(mark);
        setCheckable(true);
        setChecked(marked);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), isDown() ? Look::rowFill : QColor(Qt::white));
    }
};

} // namespace

HomeMode::HomeMode(ScreenContext& screens, QWidget* parent) : RowButton(false, parent) {
    setObjectName(QStringLiteral("HomeMode"));
    // What the row says until the stored mode has been read.
    showMode(HomeModeState::modeName(true));
    _state = new HomeModeState(*this, screens);
    connect(this, &QAbstractButton::clicked, _state, &HomeModeState::openSheet);
}

void HomeMode::showMode(const QString& modeName) {
    setMainText(modeName, Look::text);
}

ModeSheet::ModeSheet(bool global, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ModeSheet"));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    auto* bar = new TitleBar(QStringLiteral("模式选择"), TitleBar::Back::downArrow);
    connect(bar, &TitleBar::backClicked, this, &ModeSheet::closeRequested);
    // The leading spaces indent the label text.
    _smart = new ModeChoice(QStringLiteral("  智能模式"), !global);
    _smart->setObjectName(QStringLiteral("smartChoice"));
    _global = new ModeChoice(QStringLiteral("  全局模式"), global);
    _global->setObjectName(QStringLiteral("globalChoice"));
    // Smart emits false and global emits true, the same meaning as _global.
    connect(_smart, &QAbstractButton::clicked, this, [this] { emit chosen(false); });
    connect(_global, &QAbstractButton::clicked, this, [this] { emit chosen(true); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(_smart);
    layout->addWidget(_global);
    layout->addStretch(1);
}

HomeModeState::HomeModeState(HomeMode& row, ScreenContext& screens) : ScreenState(row, screens), _row(row) {}

QString HomeModeState::modeName(bool global) {
    return global ? QStringLiteral("全局模式") : QStringLiteral("智能模式");
}

void HomeModeState::didChangeDependencies() {
    _appModel = model<AppModel>();
    // The mode is read only on the first call.
    if (!_read) {
        _read = true;
        _readMode();
    }
}

void HomeModeState::_readMode() {
    const std::optional<qint64> stored = Prefs::globalMode.get(app().preferences());
    // Only a stored 1 means global; an absent or other value shows smart, and when absent 0 is
    // written so later reads find smart.
    _show(stored == 1);
    if (!stored) {
        Prefs::globalMode.set(app().preferences(), 0);
    }
    emit modeRead();
}

void HomeModeState::_show(bool global) {
    _global = global;
    _row.showMode(modeName(global));
}

void HomeModeState::openSheet() {
    // Returns while _sheet is set, so repeated clicks do not stack sheets.
    if (_sheet) {
        return;
    }
    _sheetContent = new ModeSheet(_global);
    _sheet = BottomSheet::open(context(), _sheetContent, {sheetHeight, true});
    connect(_sheetContent, &ModeSheet::closeRequested, _sheet, &Overlay::dismiss);
    connect(_sheetContent, &ModeSheet::chosen, this, [this](bool global) {
        // Choosing the mode already in use does nothing and leaves the sheet open.
        if (global == _global) {
            return;
        }
        if (_sheet) {
            _sheet->dismiss();
        }
        detach(setGlobalModeBool(global), "mode change");
    });
}

QCoro::Task<> HomeModeState::setGlobalModeBool(bool global) {
    QPointer<HomeModeState> self(this);
    // The row and the preference change before any reconnect, so the new mode stays stored even
    // when the reconnect fails.
    _show(global);
    Prefs::globalMode.set(app().preferences(), global ? 1 : 0);
    // With no model, no connection or the row hidden, the mode is only stored for the next
    // connect; changeSettled is emitted on every path that completes.
    if (!_appModel || !_appModel->connected() || !_row.isVisible()) {
        emit changeSettled();
        co_return;
    }
    // Down, a pause, up again with the new mode; a failed disconnect leaves the old mode's connection up.
    const int result = co_await _appModel->reconnect();
    // If the state was destroyed during the reconnect, no toast is shown and no signal is emitted.
    if (!self) {
        co_return;
    }
    const QString message = connectionResultText(result);
    if (!message.isEmpty()) {
        toast(message);
    }
    emit changeSettled();
}
