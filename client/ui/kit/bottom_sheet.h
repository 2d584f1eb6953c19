// A modal sheet that rises from the bottom of the window: a given fraction of the window's height, rounded top
// corners, never dragged down; a tap outside closes it when asked to. UI thread only.
#pragma once

#include "ui/kit/overlay.h"

class BottomSheet : public Overlay {
    Q_OBJECT
public:
    struct Options {
        double heightFraction = 0.5;
        bool tapOutsideCloses = true;
    };

    static constexpr int riseMs = 220;
    static constexpr int cornerRadius = 16;

    // Opens `content` in a sheet over the window of `context`; the sheet owns the content.
    static BottomSheet* open(QWidget* context, QWidget* content, Options options);

    double heightFraction() const { return _heightFraction; }

protected:
    void placePanel() override;

private:
    BottomSheet(QWidget* context, QWidget* content, Options options);

    double _heightFraction;
};
