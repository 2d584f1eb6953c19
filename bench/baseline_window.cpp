// The smallest Qt Widgets program of the client's shape: a 420 x 700 window with two labels of Chinese text, one
// regular and one bold, in the client's font (as every screen of the client draws; a Latin label would leave the CJK
// font out of the baseline). bench/client_budgets starts it as the baseline of start-up time and memory; it prints
// "painted <steady clock in ns>" once, after its first paint has reached the window, then idles until it is ended.
#include <chrono>
#include <cstdio>

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

class FirstPaintReporter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [] {
                const auto now = std::chrono::steady_clock::now().time_since_epoch();
                std::printf("painted %lld\n",
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
                std::fflush(stdout);
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(420, 700);
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(20);
    auto* layout = new QVBoxLayout(&window);
    auto* title = new QLabel(QStringLiteral("你好，世界"));
    title->setFont(font);
    font.setBold(true);
    auto* status = new QLabel(QStringLiteral("已连接"));
    status->setFont(font);
    layout->addWidget(title, 0, Qt::AlignCenter);
    layout->addWidget(status, 0, Qt::AlignCenter);
    FirstPaintReporter reporter;
    window.installEventFilter(&reporter);
    window.show();
    return QApplication::exec();
}
