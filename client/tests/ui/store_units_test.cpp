// The store's pieces that need no service: money from decimal text, the per-day line of a plan card, and where a
// payment page may be opened (through the stand-in of the system browser).
#include "core/api/app_urls.h"
#include "core/store/money.h"
#include "support/browser_catcher.h"
#include "support/test_main.h"
#include "ui/kit/app_tool.h"
#include "ui/kit/toast.h"
#include "ui/store/pay_address.h"
#include "ui/store/sliding_cards.h"

#include <QWidget>

// Each slot ending in _data fills a table, and QTest then runs the slot of the same name once per
// row with the row's values fetched by column name.
class StoreUnitsTest : public QObject {
    Q_OBJECT

private slots:
    // An empty expected text means the parse must be refused. Halves round away from zero (9.995
    // gives 10.00 and -0.005 gives -0.01), and surrounding spaces are trimmed. Six decimals parse
    // (0.004999 gives 0.00) but seven are refused. A point needs digits on both sides. Exponents
    // and commas are refused, and so is a thirteen-digit whole number.
    void moneyParsesDecimalText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("two decimals") << QStringLiteral("12.00") << QStringLiteral("12.00");
        QTest::newRow("one decimal") << QStringLiteral("2.5") << QStringLiteral("2.50");
        QTest::newRow("whole") << QStringLiteral("30") << QStringLiteral("30.00");
        QTest::newRow("spaces") << QStringLiteral(" 9.99 ") << QStringLiteral("9.99");
        QTest::newRow("half rounds up") << QStringLiteral("9.995") << QStringLiteral("10.00");
        QTest::newRow("below half") << QStringLiteral("0.004999") << QStringLiteral("0.00");
        QTest::newRow("negative") << QStringLiteral("-0.005") << QStringLiteral("-0.01");
        // A null QString is used here, so the empty input and the refusal marker are the same
        // value.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("point only") << QStringLiteral(".") << QString();
        QTest::newRow("trailing point") << QStringLiteral("12.") << QString();
        QTest::newRow("no whole part") << QStringLiteral(".5") << QString();
        QTest::newRow("exponent") << QStringLiteral("1e3") << QString();
        QTest::newRow("comma") << QStringLiteral("1,5") << QString();
        QTest::newRow("too many decimals") << QStringLiteral("0.1234567") << QString();
        QTest::newRow("too large") << QStringLiteral("1234567890123") << QString();
    }

    void moneyParsesDecimalText() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        const std::optional<Money> money = Money::parse(text);
        // The presence check runs first, so a wrong refusal or a wrong acceptance fails here
        // before any text is compared.
        QCOMPARE(money.has_value(), !shown.isEmpty());
        if (money) {
            QCOMPARE(money->toFixed2(), shown);
        }
    }

    // Each row subtracts a parsed discount from a parsed price and gives the exact two-decimal
    // result. For example, 0.3 less 0.1 must show 0.20, where binary doubles would carry an error
    // in the last places.
    void differencesAreExact_data() {
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("discount");
        QTest::addColumn<QString>("left");
        QTest::newRow("the sale price less a coupon")
            << QStringLiteral("12.00") << QStringLiteral("2.5") << QStringLiteral("9.50");
        QTest::newRow("tenths that binary floats miss")
            << QStringLiteral("0.3") << QStringLiteral("0.1") << QStringLiteral("0.20");
        QTest::newRow("many small steps") << QStringLiteral("1.10") << QStringLiteral("0.2") << QStringLiteral("0.90");
        // Subtraction keeps a negative result: 1.00 less 2.5 gives -1.50. Only atLeastZero removes
        // the sign.
        QTest::newRow("more than the price")
            << QStringLiteral("1.00") << QStringLiteral("2.5") << QStringLiteral("-1.50");
    }

    void differencesAreExact() {
        QFETCH(QString, price);
        QFETCH(QString, discount);
        QFETCH(QString, left);
        QCOMPARE((*Money::parse(price) - *Money::parse(discount)).toFixed2(), left);
        // Only the sign is checked after clamping, so for the -1.50 row the clamped value must
        // print without a leading minus.
        QVERIFY(!(*Money::parse(price) - *Money::parse(discount)).atLeastZero().toFixed2().startsWith(u'-'));
    }

    // The expected figures fit a monthly amount divided by 30: 9.99/30 = 0.333 gives 0.33, 30/30
    // gives 1.00, and 7.50/30 gives 0.25. A figure with or without a trailing unit gives a line,
    // and so does either currency sign. A missing sign, a sign with no digits, non-digits, empty
    // text and an absent field all give an empty line.
    void perDayLine_data() {
        // A null text stands for an absent field.
        QTest::addColumn<QString>("monAvgPrice");
        QTest::addColumn<QString>("line");
        QTest::newRow("monthly average") << QStringLiteral("$9.99/月") << QStringLiteral("每天仅需0.33美元");
        QTest::newRow("whole figure") << QStringLiteral("¥30/月") << QStringLiteral("每天仅需1.00美元");
        QTest::newRow("no unit") << QStringLiteral("$7.50") << QStringLiteral("每天仅需0.25美元");
        QTest::newRow("absent") << QString() << QString();
        QTest::newRow("empty") << QStringLiteral("") << QString();
        QTest::newRow("not a number") << QStringLiteral("$abc/月") << QString();
        QTest::newRow("symbol only") << QStringLiteral("$/月") << QString();
        QTest::newRow("no symbol") << QStringLiteral("9.99/月") << QString();
    }

    void perDayLine() {
        QFETCH(QString, monAvgPrice);
        QFETCH(QString, line);
        const std::optional<std::string> field =
            monAvgPrice.isNull() ? std::nullopt : std::optional<std::string>(monAvgPrice.toStdString());
        QCOMPARE(SlidingCardsViewState::perDayText(field), line);
    }

    // Absolute http and https addresses are opened unchanged. A path starting with one slash is
    // appended to the base. Everything else is refused with the invalid-address error toast, and
    // an empty address gets its own toast. Several refused rows contain the letters http somewhere
    // else, so finding that word anywhere in the text must not be enough to accept an address.
    void paymentAddresses_data() {
        QTest::addColumn<QString>("payUrl");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("toast");
        const QString invalid = QStringLiteral("支付地址无效，请联系客服");
        QTest::newRow("absolute https") << QStringLiteral("https://pay.example/checkout?id=7")
                                        << QStringLiteral("https://pay.example/checkout?id=7") << QString();
        QTest::newRow("absolute http") << QStringLiteral("http://pay.example/c")
                                       << QStringLiteral("http://pay.example/c") << QString();
        QTest::newRow("path on the service")
            << QStringLiteral("/pay/1") << QStringLiteral("https://api.quorine.test:8443/pay/1") << QString();
        QTest::newRow("path whose query names http")
            << QStringLiteral("/pay?r=http://x") << QStringLiteral("https://api.quorine.test:8443/pay?r=http://x")
            << QString();
        QTest::newRow("relative without slash") << QStringLiteral("pay/1") << QString() << invalid;
        // Each of these, put after the base, could name a different host under URL rules: text
        // before an @ becomes user info, two slashes start an authority, and a backslash counts as
        // a slash for http(s).
        QTest::newRow("changed host") << QStringLiteral("@evil.example/p") << QString() << invalid;
        QTest::newRow("another host by two slashes") << QStringLiteral("//evil.example/p") << QString() << invalid;
        QTest::newRow("another host by a backslash") << QStringLiteral("/\\evil.example/p") << QString() << invalid;
        QTest::newRow("script naming http") << QStringLiteral("javascript:alert('http')") << QString() << invalid;
        QTest::newRow("local file naming http") << QStringLiteral("file:///x/http.exe") << QString() << invalid;
        QTest::newRow("UNC path") << QStringLiteral("\\\\server\\share\\http.exe") << QString() << invalid;
        QTest::newRow("empty") << QString() << QString() << QStringLiteral("该订单没有支付地址，请联系客服");
    }

    void paymentAddresses() {
        QFETCH(QString, payUrl);
        QFETCH(QString, opened);
        QFETCH(QString, toast);
        // The base carries a port, and the expected addresses keep it along with the path and the
        // query exactly as given.
        const QString base = QStringLiteral("https://api.quorine.test:8443");
        // The window is the parent that the toasts are shown over; AppTool::toastsOver reads them
        // back from it.
        QWidget window;
        window.resize(420, 700);
        BrowserCatcher browser;
        // open returns true only for the rows where an address is expected in the browser's list.
        QCOMPARE(PayAddress::open(&window, payUrl, base), !opened.isEmpty());
        // An accepted row must record exactly one address. A refused row must record none.
        QCOMPARE(browser.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
        QStringList toasts;
        for (Toast* shown : AppTool::toastsOver(&window)) {
            // Every toast raised by open must be an error toast. The comparison below also
            // requires at most the one expected message.
            QVERIFY(shown->isError());
            toasts << shown->message();
        }
        QCOMPARE(toasts, toast.isEmpty() ? QStringList() : QStringList{toast});
    }
};

QUORINE_TEST_MAIN(StoreUnitsTest)
#include "store_units_test.moc"
