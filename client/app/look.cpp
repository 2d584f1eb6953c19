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
} // namespace

int w(double designUnits) { return int(std::lround(designUnits * windowWidth / canvasWidth)); }

int h(double designUnits) { return int(std::lround(designUnits * windowHeight / canvasHeight)); }

void applyTo(QApplication& app) {
    QFont font = app.font();
    font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("微软雅黑"),
                      QStringLiteral("Noto Sans CJK SC")});
    app.setFont(font);
}

} // namespace Look
