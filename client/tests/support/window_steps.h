// What the tests that drive the program's real window share: a click as the user's, whether a widget shows a text,
// the open sheet or dialog of a kind, the start-up dialogs clicked away, a wait for a signal and a screenshot.
#pragma once

#include <algorithm>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include "ui/kit/overlay.h"

namespace screentest {

// A left click in the middle of `widget`, which must be showing.
inline void click(QWidget* widget) {
    QVERIFY(widget != nullptr);
    QVERIFY2(widget->isVisible(), qPrintable(widget->objectName()));
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Whether `widget` or one of its children shows `text` (labels, elided labels, buttons).
inline bool shows(const QWidget* widget, const QString& text) {
    const auto labels = widget->findChildren<QLabel*>();
    const auto buttons = widget->findChildren<QAbstractButton*>();
    return std::any_of(labels.begin(), labels.end(), [&](const QLabel* l) { return l->text().contains(text); }) ||
           std::any_of(buttons.begin(), buttons.end(),
                       [&](const QAbstractButton* b) { return b->text().contains(text); });
}

// The open overlay over `window` whose content is a `Content`, or null.
template <typename Content> Content* overlayWith(QWidget* window) {
    for (Overlay* overlay : Overlay::openOver(window)) {
        if (auto* content = qobject_cast<Content*>(overlay->content())) {
            return content;
        }
    }
    return nullptr;
}

// Clicks the buttons of the start-up dialogs over `window` away (notice, coupons), as a user would.
inline void closeStartUpDialogs(QWidget* window) {
    for (int round = 0; round < 10 && !Overlay::openOver(window).isEmpty(); ++round) {
        for (Overlay* overlay : Overlay::openOver(window)) {
            const auto buttons = overlay->content()->findChildren<QPushButton*>();
            QVERIFY2(!buttons.isEmpty(), "a start-up dialog without a button");
            click(buttons.first());
        }
        QTest::qWait(300);
    }
    QVERIFY(Overlay::openOver(window).isEmpty());
}

// Waits for a signal that may already have fired (count > 0) or comes within the time limit.
inline bool settled(QSignalSpy& spy, int count = 1, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (spy.count() < count && timer.elapsed() < timeoutMs) {
        spy.wait(std::max<qint64>(1, timeoutMs - timer.elapsed()));
    }
    return spy.count() >= count;
}

// Saves `window` as the display shows it, as "<name>.png" in `folder`, once transitions have settled; fails on a
// blank picture. For the window tests that keep screenshots.
inline void shootWindow(QWidget& window, const QDir& folder, const QString& name) {
    QTest::qWait(400);
    const QPixmap picture = window.screen()->grabWindow(window.winId());
    QVERIFY(!picture.isNull());
    const QImage image = picture.toImage();
    QCOMPARE(image.size(), QSize(420, 700) * window.devicePixelRatio());
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            colours.insert(image.pixel(x, y));
        }
    }
    QVERIFY2(colours.size() > 8, "the picture is blank");
    QVERIFY(picture.save(folder.filePath(name + QStringLiteral(".png"))));
}

} // namespace screentest
