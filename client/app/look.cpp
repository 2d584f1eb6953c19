#include "look.h"

#include <cmath>

#include <QApplication>
#include <QFont>

namespace Look {

namespace {
constexpr double canvasWidth = 1500.0;
constexpr double canvasHeight = 3248.0;
constexpr double windowWidth = 420.0;
constexpr double windowHeight = 700.0;

QStringList families() {
    return {QStringLiteral("Microsoft YaHei"), QStringLiteral("微软雅黑"), QStringLiteral("Noto Sans CJK SC")};
}
} // namespace

int w(double designUnits) {
    return int(std::lround(designUnits * windowWidth / canvasWidth));
}

int h(double designUnits) {
    return int(std::lround(designUnits * windowHeight / canvasHeight));
}

QFont font(double designUnits, bool bold) {
    QFont result;
    result.setFamilies(families());
    result.setPixelSize(std::max(1, w(designUnits)));
    result.setBold(bold);
    return result;
}

void applyTo(QApplication& app) {
    QFont font = app.font();
    font.setFamilies(families());
    app.setFont(font);
}

QString picturePath(const QString& assetName) {
    return u":/" + assetName;
}

QPixmap picture(const QString& assetName) {
    return QPixmap(picturePath(assetName));
}

} // namespace Look
