// An on/off switch: a rounded track, accent blue when on, with a white knob. Checkable; a click flips it and emits
// toggled. UI thread only.
#pragma once

#include <QAbstractButton>

class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
