/*
 * Builds the standard page: a white title bar stacked above a body that takes all spare height,
 * over a background painted from the page's palette. The back signal pops this page through the
 * navigation.
 */
#include "plain_page.h"

#include <QVBoxLayout>

#include "ui/kit/look.h"
#include "ui/kit/navigation.h"
#include "ui/kit/title_bar.h"

PlainPage::PlainPage(const QString& title, TitleBar::Back back, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PlainPage"));
    // Without auto-fill the palette's Window colour is not painted; the body has no background of
    // its own and shows this colour.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Look::pageGrey);
    setPalette(palette);
    _titleBar = new TitleBar(title, back);
    _titleBar->setAutoFillBackground(true);
    QPalette barPalette = _titleBar->palette();
    barPalette.setColor(QPalette::Window, Qt::white);
    _titleBar->setPalette(barPalette);
    // The lambda is tied to this page, so it stops with it.
    connect(_titleBar, &TitleBar::backClicked, this, [this] { Navigation::pop(this); });
    _body = new QWidget;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_titleBar);
    layout->addWidget(_body, 1);
}

// Changes the page's own Window colour, which shows through the body; the title bar keeps the
// white set on its own palette.
void PlainPage::setBodyColour(const QColor& colour) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
}
