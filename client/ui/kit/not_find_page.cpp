/*
 * Shows a grey page with a title bar, whose back arrow closes the page through Navigation::pop,
 * above a centred 404 picture recoloured in the not-found tint.
 */
#include "not_find_page.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/look.h"
#include "ui/kit/navigation.h"
#include "ui/kit/title_bar.h"

NotFindPage::NotFindPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("NotFindPage"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Look::pageGrey);
    setPalette(palette);

    auto* bar = new TitleBar(QStringLiteral("Quorine"), TitleBar::Back::arrow);
    connect(bar, &TitleBar::backClicked, this, [this] { Navigation::pop(this); });
    auto* picture = new QLabel;
    picture->setObjectName(QStringLiteral("notFoundPicture"));
    picture->setPixmap(tintedPicture());
    picture->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar);
    layout->addWidget(picture, 1);
}

QPixmap NotFindPage::tintedPicture() {
    QPixmap picture = Look::picture(QStringLiteral("assets/images/404.png"));
    QPainter painter(&picture);
    // SourceIn keeps the picture's alpha and replaces its colour with the tint, so only the shape
    // survives, in one flat colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(picture.rect(), Look::notFoundTint);
    painter.end();
    // A ratio of 2 makes the label show it at half its pixel size, for example 400 pixels wide as
    // 200 logical pixels.
    picture.setDevicePixelRatio(2);
    return picture;
}
