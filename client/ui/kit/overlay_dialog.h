// A modal dialog centred in the window over a scrim, with rounded corners; a tap outside closes it only when
// asked to. UI thread only.
#pragma once

#include "ui/kit/overlay.h"

class OverlayDialog : public Overlay {
    Q_OBJECT
public:
    static constexpr int cornerRadius = 14;

    // Opens `content` centred over the window of `context`, `width` pixels wide; the dialog owns the content.
    static OverlayDialog* open(QWidget* context, QWidget* content, int width, bool tapOutsideCloses = false);

protected:
    void placePanel() override;

private:
    OverlayDialog(QWidget* context, QWidget* content, int width, bool tapOutsideCloses);

    int _width;
};
