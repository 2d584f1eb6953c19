// The mode row of the power panel and its sheet: "智能模式" (stored 0) or "全局模式" (stored 1). The controller
// reads the stored mode at each connect, so a change made while connected reconnects at once. HomeMode draws,
// ModeSheet offers the two choices, HomeModeState reads, stores and reconnects. UI thread only.
#pragma once

#include <QPointer>

#include "ui/home/row_button.h"
#include "ui/kit/screen_state.h"

class AppModel;
class BottomSheet;
class HomeModeState;
class QAbstractButton;

class HomeMode : public RowButton {
    Q_OBJECT
public:
    explicit HomeMode(ScreenContext& screens, QWidget* parent = nullptr);

    HomeModeState* state() const { return _state; }
    void showMode(const QString& modeName);

private:
    HomeModeState* _state = nullptr;
};

// The sheet's content: title bar and the two choices, the current one marked.
class ModeSheet : public QWidget {
    Q_OBJECT
public:
    explicit ModeSheet(bool global, QWidget* parent = nullptr);

    QAbstractButton* smartChoice() const { return _smart; }
    QAbstractButton* globalChoice() const { return _global; }

signals:
    void chosen(bool global);
    void closeRequested();

private:
    QAbstractButton* _smart = nullptr;
    QAbstractButton* _global = nullptr;
};

class HomeModeState : public ScreenState {
    Q_OBJECT
public:
    static constexpr double sheetHeight = 0.30;

    explicit HomeModeState(HomeMode& row, ScreenContext& screens);

    static QString modeName(bool global);

    bool global() const { return _global; }
    ModeSheet* sheet() const { return _sheetContent; }

    // Opens the mode sheet.
    void openSheet();
    // Stores the mode and, when connected, reconnects with it.
    QCoro::Task<> setGlobalModeBool(bool global);

signals:
    // The stored mode has been read at creation.
    void modeRead();
    // A mode change has run its course (stored; reconnected with its toast when it was connected).
    void changeSettled();

protected:
    void didChangeDependencies() override;

private:
    void _readMode();
    void _show(bool global);

    HomeMode& _row;
    QPointer<AppModel> _appModel;
    bool _global = true;
    bool _read = false;
    QPointer<BottomSheet> _sheet;
    QPointer<ModeSheet> _sheetContent;
};
