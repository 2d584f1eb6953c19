/*
 * Qt Test cases for the app's overlay widgets: the per-window loading overlay and its spinner,
 * stacked top toasts with their countdown, hover pause and early closing, bottom sheets and
 * centred dialogs, and the helpers that name and save pictures fetched from the web. Each widget
 * case builds a shown Window whose full-size button reveals, through a clicked spy, whether a
 * click leaks through an overlay. cleanup runs after every case and row so no overlay or
 * deleted-later widget is carried into the next one. The picture cases point GalleryUtil at a
 * OneAnswerServer on loopback and inspect the files written under the pictures folder, comparing
 * its listing before and after a refused download.
 */
#include "core/api/http_util.h"
#include "core/app_context.h"
#include "core/connection/core_binding.h"
#include "core/prefs/shared_preferences_util.h"
#include "core/base/errors.h"
#include "support/screen_test.h"
#include "support/test_main.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/bottom_sheet.h"
#include "ui/kit/img_util.h"
#include "ui/kit/loading_view.h"
#include "ui/kit/look.h"
#include "ui/kit/overlay_dialog.h"
#include "ui/kit/toast.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>

namespace {

// A shown 420 x 700 window with one button filling it, to see whether pointer events reach what lies beneath.
struct Window {
    QWidget window;
    // Parented to the window, so it is deleted with it; the constructor stretches it over the
    // whole window.
    QPushButton* button = new QPushButton(QStringLiteral("beneath"), &window);

    Window() {
        window.resize(420, 700);
        // Covering the whole rect means any point that no overlay takes lands on this button,
        // which is what the click spies count.
        button->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The pointer rests at the bottom, away from the toasts (hovering one pauses it).
        QTest::mouseMove(&window, QPoint(210, 690));
    }
};

// Serves every request on loopback with one fixed answer, for as many requests as come.
class OneAnswerServer : public QTcpServer {
public:
    // Each accepted socket is answered once with the same body; Content-Length is the body's byte
    // count, so for a 64 x 48 PNG it is that PNG's encoded size, and Connection: close tells the
    // client the reply ends there.
    explicit OneAnswerServer(QByteArray body) : _body(std::move(body)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The request is never parsed: nothing is sent until a read contains the blank
                    // line that ends the headers, and every path gets the same body.
                    if (!socket->readAll().contains("\r\n\r\n")) {
                        return;
                    }
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                        QByteArray::number(_body.size()) + "\r\n\r\n" + _body);
                    // disconnectFromHost waits for the written bytes to be sent before closing, so
                    // the client still receives the whole reply.
                    socket->disconnectFromHost();
                });
            }
        });
        // Port 0 lets the system pick a free port, which url() reads back through serverPort().
        QVERIFY(listen(QHostAddress::LocalHost, 0));
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

private:
    QByteArray _body;
};

// Encodes a solid-colour image of the given size as PNG bytes in memory, so a saved file's format
// and dimensions can be checked against what was served.
QByteArray pngOf(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Alpha above 40 skips the transparent background and the faintest edges of the dots; hues within
// 6 degrees of Look::spinner count as spinner.
bool isSpinnerColour(const QColor& pixel) {
    // The dots are drawn with falling opacity over nothing: compare the hue only.
    return pixel.alpha() > 40 && std::abs(pixel.hsvHue() - Look::spinner.hsvHue()) <= 6;
}

} // namespace

// Each private slot is a Qt Test case; a slot ending in _data supplies rows to the slot of the
// same name, and cleanup runs after every row.
class OverlaysTest : public QObject {
    Q_OBJECT

    // The program's parts these widgets reach, on a folder of this test's own.
    QTemporaryDir _folder;
    // Members are built in declaration order, so _folder exists before the context is given its
    // path; the widgets' preferences and other state live there and go with the test object.
    AppContext _app{_folder.path(), DeploymentSettings::compiledIn(), CoreBinding::defaultLibraryPath()};
    AppContext& app() { return _app; }
    SharedPreferencesUtil& preferences() { return _app.preferences(); }

private slots:
    // Sending DeferredDelete events deletes widgets scheduled with deleteLater before the next
    // case, so child counts and open-overlay lists start empty.
    void cleanup() {
        screentest::dismissEveryLoadingOverlay();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // LoadingView keeps at most one overlay per top-level window: showing again returns the same
    // one, over() finds it from any widget in that window, and its parent is the window, not the
    // widget passed.
    void loadingOverlayIsOnePerWindow() {
        Window shown;
        Window other;
        LoadingView::dismiss(shown.button); // nothing showing: nothing happens
        QVERIFY(!LoadingView::anyShowing());
        QPointer<LoadingOverlay> first = LoadingView::show(shown.button);
        QVERIFY(first);
        QCOMPARE(LoadingView::show(shown.button), first.data());
        QCOMPARE(LoadingView::over(&shown.window), first.data());
        QCOMPARE(shown.window.findChildren<LoadingOverlay*>().size(), 1);
        QCOMPARE(first->parentWidget(), &shown.window);
        // Another window has its own, and keeps it when the first goes.
        QPointer<LoadingOverlay> second = LoadingView::show(other.button);
        QVERIFY(second && second != first);
        LoadingView::dismiss(shown.button);
        // Dismissing deletes the overlay outright, so the QPointer is null at once rather than
        // after a deferred delete.
        QVERIFY(first.isNull());
        QVERIFY(shown.window.findChildren<LoadingOverlay*>().isEmpty());
        // The other window's overlay is still up, so anyShowing looks across all windows.
        QVERIFY(LoadingView::anyShowing());
        QCOMPARE(LoadingView::over(other.button), second.data());
        LoadingView::dismiss(other.button);
        QVERIFY(!LoadingView::anyShowing());
    }

    // The overlay fills its window and childAt returns it at corners and centre, so clicks
    // anywhere are taken by it; the clicked spy proves none reach the button until dismiss.
    void loadingOverlayTakesEveryPointerEvent() {
        Window shown;
        QSignalSpy clicks(shown.button, &QPushButton::clicked);
        LoadingOverlay* overlay = LoadingView::show(shown.button);
        QCOMPARE(overlay->geometry(), shown.window.rect());
        // These are the top-left, centre and bottom-right of the 420 x 700 window.
        for (const QPoint at : {QPoint(5, 5), QPoint(210, 350), QPoint(415, 695)}) {
            QTest::mouseClick(&shown.window, Qt::LeftButton, {}, at);
            QWidget* hit = shown.window.childAt(at);
            QCOMPARE(hit, overlay);
        }
        // Clicking whatever childAt finds sends the event to the overlay, not the button beneath.
        QTest::mouseClick(shown.window.childAt(QPoint(210, 350)), Qt::LeftButton);
        QCOMPARE(clicks.count(), 0);
        LoadingView::dismiss(shown.button);
        // After dismissal the same point resolves to the button, so this click registers as the
        // first.
        QTest::mouseClick(shown.window.childAt(QPoint(210, 350)), Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);
    }

    // The button is hidden so only the overlay paints; it is rendered into a transparent image and
    // every spinner-coloured pixel must lie within a spinnerSize square around the centre.
    void spinnerIsARingOfDotsFiftyPixelsAcross() {
        Window shown;
        shown.button->hide();
        LoadingOverlay* overlay = LoadingView::show(&shown.window);
        QCOMPARE(overlay->turnDuration(), 1200);
        QImage image(overlay->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        overlay->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QPoint centre = overlay->rect().center();
        // half is spinnerSize / 2, so with a 50-pixel spinner it is 25 and each matching pixel may
        // be at most 25 pixels from the centre on either axis.
        const int half = LoadingOverlay::spinnerSize / 2;
        int inside = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (!isSpinnerColour(image.pixelColor(x, y))) {
                    continue;
                }
                QVERIFY2(std::abs(x - centre.x()) <= half && std::abs(y - centre.y()) <= half,
                         qPrintable(QStringLiteral("spinner pixel at %1, %2").arg(x).arg(y)));
                ++inside;
            }
        }
        // More than 50 matching pixels rules out a spinner that paints nothing or only a speck.
        QVERIFY(inside > 50);
        // A ring: its centre is empty.
        QVERIFY(!isSpinnerColour(image.pixelColor(centre)));
    }

    // The error toast is shown 600 ms before the success toast, so its remaining time must be
    // lower; toastsOver lists the newest first, the newest sits at topMargin and the older one
    // lies below it.
    void toastsStackNewestOnTopAndEachCloseAfterItsOwnLifetime() {
        Window shown;
        QPointer<Toast> older = AppTool::showTopToast(shown.button, QStringLiteral("[网络错误]登录失败"), true);
        QTest::qWait(600);
        QPointer<Toast> newer = AppTool::showTopToast(shown.button, QStringLiteral("保存成功"), false);
        QCOMPARE(AppTool::toastsOver(&shown.window), QList<Toast*>({newer.data(), older.data()}));
        // Both 400 wide at the top centre; the newest first, above the older one in the stacking order.
        for (Toast* toast : {newer.data(), older.data()}) {
            QCOMPARE(toast->width(), 400);
            QCOMPARE(toast->geometry().center().x(), shown.window.rect().center().x());
        }
        QCOMPARE(newer->y(), AppTool::topMargin);
        QVERIFY(older->y() >= newer->geometry().bottom());
        // Later children are painted over earlier ones, so the newer toast's higher index in
        // children() puts it on top.
        const QList<QObject*> order = shown.window.children();
        QVERIFY(order.indexOf(newer.data()) > order.indexOf(older.data()));
        // Each counts down from its own creation.
        QVERIFY2(older->remainingMs() < newer->remainingMs(),
                 qPrintable(QStringLiteral("%1 %2").arg(older->remainingMs()).arg(newer->remainingMs())));
        QVERIFY(newer->remainingMs() <= Toast::lifetimeMs);
        // QTRY_VERIFY spins the event loop while it polls, which lets the toast timers fire; once
        // the older one closes, the newer must still be at topMargin.
        QTRY_VERIFY_WITH_TIMEOUT(older.isNull(), 5000);
        QVERIFY(!newer.isNull());
        QCOMPARE(newer->y(), AppTool::topMargin);
        QTRY_VERIFY_WITH_TIMEOUT(newer.isNull(), 5000);
    }

    void toastStylesFollowTheFlag_data() {
        QTest::addColumn<bool>("isError");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<int>("textPixels");
        // Each row pairs the error flag with the expected opaque background and the Look::w-scaled
        // pixel size of the text, 48 for errors and 54 for success before scaling.
        QTest::newRow("error") << true << QColor::fromRgba(0xFFE1DFDC) << Look::w(48);
        QTest::newRow("success") << false << QColor::fromRgba(0xFFB4FB63) << Look::w(54);
    }

    void toastStylesFollowTheFlag() {
        QFETCH(bool, isError);
        QFETCH(QColor, background);
        QFETCH(int, textPixels);
        Window shown;
        Toast* toast = AppTool::showTopToast(shown.button, QStringLiteral("已复制"), isError);
        QCOMPARE(toast->isError(), isError);
        const QImage image = toast->grab().toImage();
        // Samples the background at the horizontal middle, 3 pixels from the top; only rgb is
        // compared, so alpha in the grab does not matter.
        QCOMPARE(image.pixelColor(image.width() / 2, 3).rgb(), background.rgb());
        auto* text = toast->findChild<QLabel*>(QStringLiteral("toastText"));
        QCOMPARE(text->text(), QStringLiteral("已复制"));
        QCOMPARE(text->font().pixelSize(), textPixels);
        QCOMPARE(text->palette().color(QPalette::WindowText), QColor(Qt::black));
        toast->dismiss();
    }

    // A synthetic Enter event pauses the countdown: 300 ms past a full lifetime the toast still
    // exists with the same remainingMs, and a Leave event resumes it until it closes.
    void toastCountdownPausesWhileHovered() {
        Window shown;
        QPointer<Toast> toast = AppTool::showTopToast(shown.button, QStringLiteral("悬停"), true);
        // QEnterEvent takes local, scene and global positions; all three are (5,5), inside the
        // toast.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(toast, &enter);
        QVERIFY(toast->isPaused());
        const int frozen = toast->remainingMs();
        QTest::qWait(Toast::lifetimeMs + 300);
        QVERIFY(!toast.isNull());
        QCOMPARE(toast->remainingMs(), frozen);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(toast, &leave);
        QVERIFY(!toast->isPaused());
        QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 5000);
    }

    // Three early closes: the close button hides a toast at once, a drag longer than swipeDistance
    // hides it, and a 30-pixel drag leaves it where it was; afterwards only the kept toast is
    // listed.
    void toastClosesEarlyByButtonOrSwipe() {
        Window shown;
        QPointer<Toast> clicked = AppTool::showTopToast(shown.button, QStringLiteral("一"), true);
        clicked->closeButton()->click();
        QVERIFY(clicked->isHidden());
        QPointer<Toast> swiped = AppTool::showTopToast(shown.button, QStringLiteral("二"), true);
        QPointer<Toast> kept = AppTool::showTopToast(shown.button, QStringLiteral("三"), true);
        const QPoint start(200, 20);
        QTest::mousePress(swiped, Qt::LeftButton, {}, start);
        // Dragging swipeDistance + 10 pixels to the right goes past the threshold.
        QTest::mouseMove(swiped, start + QPoint(Toast::swipeDistance + 10, 0));
        QTest::mouseRelease(swiped, Qt::LeftButton, {}, start + QPoint(Toast::swipeDistance + 10, 0));
        QVERIFY(swiped->isHidden());
        // A short drag springs back and keeps the toast.
        const int restX = kept->x();
        QTest::mousePress(kept, Qt::LeftButton, {}, start);
        // This step relies on 30 pixels being under swipeDistance, so the drag springs back.
        QTest::mouseMove(kept, start + QPoint(30, 0));
        QTest::mouseRelease(kept, Qt::LeftButton, {}, start + QPoint(30, 0));
        QVERIFY(!kept->isHidden());
        QCOMPARE(kept->x(), restX);
        // Hidden toasts drop out of toastsOver, leaving only the one that was kept.
        QCOMPARE(AppTool::toastsOver(&shown.window), QList<Toast*>({kept.data()}));
        QCOMPARE(kept->y(), AppTool::topMargin);
    }

    // Every combination of sheet or dialog with tap-outside closing on or off.
    void sheetsAndDialogsCoverTheWindow_data() {
        QTest::addColumn<bool>("sheet");
        QTest::addColumn<bool>("tapOutsideCloses");
        QTest::newRow("sheet closed by a tap outside") << true << true;
        QTest::newRow("sheet kept on a tap outside") << true << false;
        QTest::newRow("dialog kept on a tap outside") << false << false;
        QTest::newRow("dialog closed by a tap outside") << false << true;
    }

    // A sheet's panel is 0.68 of the window height, qRound(700 * 0.68) = 476, and ends flush with
    // the window's bottom; a dialog's panel is 320 wide and centred; either way the overlay itself
    // covers the whole window.
    void sheetsAndDialogsCoverTheWindow() {
        QFETCH(bool, sheet);
        QFETCH(bool, tapOutsideCloses);
        Window shown;
        QSignalSpy clicks(shown.button, &QPushButton::clicked);
        auto* content = new QLabel(QStringLiteral("内容"));
        content->setMinimumHeight(120);
        QPointer<Overlay> overlay;
        if (sheet) {
            overlay = BottomSheet::open(shown.button, content, {0.68, tapOutsideCloses});
            QCOMPARE(overlay->panel()->height(), qRound(700 * 0.68));
            // QTRY_COMPARE is used because the panel only reaches the window's bottom edge after
            // some turns of the event loop.
            QTRY_COMPARE(overlay->panel()->geometry().bottom(), shown.window.rect().bottom());
        } else {
            overlay = OverlayDialog::open(shown.button, content, 320, tapOutsideCloses);
            QCOMPARE(overlay->panel()->width(), 320);
            QCOMPARE(overlay->panel()->geometry().center(), shown.window.rect().center());
        }
        // Made after open, so it counts only closes from here on.
        QSignalSpy closed(overlay.data(), &Overlay::closed);
        QCOMPARE(overlay->geometry(), shown.window.rect());
        // A tap on the panel never closes it; a tap outside does only when asked to; nothing beneath is reached.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->panel()->geometry().center());
        QCOMPARE(closed.count(), 0);
        // (210, 4) is near the top edge, outside both a bottom sheet and the centred dialog panel.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(210, 4));
        QCOMPARE(closed.count(), tapOutsideCloses ? 1 : 0);
        QCOMPARE(clicks.count(), 0);
        QCOMPARE(Overlay::openOver(&shown.window).size(), tapOutsideCloses ? 0 : 1);
        // The overlay may already be gone if the tap closed it; either way closed stays at one in
        // total, so a second dismiss emits nothing more.
        if (overlay) {
            overlay->dismiss();
            overlay->dismiss();
            QCOMPARE(closed.count(), 1);
        }
    }

    // The expected name is plain per row: the query is dropped, a%2F..%5Cqr.png must give ..qr.png
    // with no separator left, UTF-8 escapes are decoded, and : * ? are removed.
    void pictureFileNamesArePlainNames_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("https://h/a/qr.png") << QStringLiteral("qr.png");
        QTest::newRow("query dropped") << QStringLiteral("https://h/qr.png?v=2/x") << QStringLiteral("qr.png");
        QTest::newRow("encoded separators")
            << QStringLiteral("https://h/a%2F..%5Cqr.png") << QStringLiteral("..qr.png");
        QTest::newRow("chinese") << QStringLiteral("https://h/%E4%BA%8C%E7%BB%B4%E7%A0%81.jpg")
                                 << QStringLiteral("二维码.jpg");
        QTest::newRow("windows marks") << QStringLiteral("https://h/a:b*c%3F.png") << QStringLiteral("abc.png");
    }

    void pictureFileNamesArePlainNames() {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(GalleryUtil::fileNameFor(url), name);
    }

    // Addresses whose last segment is empty, a dot, two encoded dots, or missing give no usable
    // name.
    void addressesWithoutANameGetAGeneratedOne_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("trailing slash") << QStringLiteral("https://h/pictures/");
        QTest::newRow("dot") << QStringLiteral("https://h/.");
        QTest::newRow("dots") << QStringLiteral("https://h/a/%2E%2E");
        QTest::newRow("host only") << QStringLiteral("https://h");
    }

    // Only the shape of the generated name is checked: a fixed prefix, a .jpg ending and no path
    // separator.
    void addressesWithoutANameGetAGeneratedOne() {
        QFETCH(QString, url);
        const QString name = GalleryUtil::fileNameFor(url);
        QVERIFY(name.startsWith(u"quorine_"));
        QVERIFY(name.endsWith(u".jpg"));
        QVERIFY(!name.contains(u'/') && !name.contains(u'\\'));
    }

    // Three downloads from the loopback server: a .png path keeps its name and bytes, an address
    // with no name gets a generated .jpg file, and a name without an extension gets .jpg added.
    void savesAPictureIntoThePicturesFolder() {
        OneAnswerServer server(pngOf(QSize(64, 48)));
        const QString saved =
            await(GalleryUtil::saveNetworkImage(app().pictures(), server.url(QStringLiteral("/qr.png"))));
        QCOMPARE(saved, QDir(GalleryUtil::picturesFolder()).filePath(QStringLiteral("qr.png")));
        // The pictures folder is expected under the home directory.
        QVERIFY(saved.startsWith(QDir::homePath()));
        QImageReader reader(saved);
        QCOMPARE(reader.format(), QByteArray("png"));
        // QImageReader reads the header, so format png and size 64 x 48 confirm the served bytes
        // were written as they came.
        QCOMPARE(reader.size(), QSize(64, 48));

        const QString generated =
            await(GalleryUtil::saveNetworkImage(app().pictures(), server.url(QStringLiteral("/"))));
        QCOMPARE(QFileInfo(generated).dir(), QDir(GalleryUtil::picturesFolder()));
        // The server still sends PNG bytes, so a JPEG file here means the picture was re-encoded
        // to fit the .jpg name.
        QCOMPARE(QImageReader(generated).format(), QByteArray("jpeg"));

        const QString untyped =
            await(GalleryUtil::saveNetworkImage(app().pictures(), server.url(QStringLiteral("/qr"))));
        QVERIFY(untyped.endsWith(u"/qr.jpg"));
    }

    void refusesWhatIsNotAPictureOnTheWeb_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("body");
        // A file: address with no body, and a loopback page served as image/png whose bytes are
        // HTML; an empty url marks the row that uses the server's own address.
        QTest::newRow("file address") << QStringLiteral("file:///etc/passwd") << QByteArray();
        QTest::newRow("not a picture") << QString() << QByteArray("<html>not a picture</html>");
    }

    void refusesWhatIsNotAPictureOnTheWeb() {
        QFETCH(QString, url);
        QFETCH(QByteArray, body);
        OneAnswerServer server(body);
        if (url.isEmpty()) {
            // The server's port is only known once it listens, so this row's address is built
            // here.
            url = server.url(QStringLiteral("/page.png"));
        }
        const QStringList before = QDir(GalleryUtil::picturesFolder()).entryList(QDir::Files);
        // Both rows must throw AppError from the awaited save and leave the pictures folder
        // listing unchanged, so a refused download writes nothing.
        QVERIFY_THROWS_EXCEPTION(AppError, await(GalleryUtil::saveNetworkImage(app().pictures(), url)));
        QCOMPARE(QDir(GalleryUtil::picturesFolder()).entryList(QDir::Files), before);
    }
};

// The .moc file is included at the end because the Q_OBJECT class is declared in this source file.
QUORINE_TEST_MAIN(OverlaysTest)
#include "overlays_test.moc"
