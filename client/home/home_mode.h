// The mode row of the power panel: the routing mode stored in the preferences ("智能模式" or "全局模式").
// UI thread only.
#pragma once

#include "home/row_button.h"

class HomeMode : public RowButton {
    Q_OBJECT
public:
    explicit HomeMode(QWidget* parent = nullptr);

    static QString modeName(qint64 globalMode);

    // Reads the stored mode and shows it.
    void reload();

protected:
    void showEvent(QShowEvent* event) override;
};
