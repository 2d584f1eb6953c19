#include "home_page.h"

#include <QLabel>
#include <QVBoxLayout>

HomePage::HomePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("HomePage"));
    setAutoFillBackground(true);
    auto* title = new QLabel(QStringLiteral("Quorine"));
    title->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
}
