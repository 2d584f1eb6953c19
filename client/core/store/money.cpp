/*
 * Parses decimal text into a whole count of millionths and formats it back rounded to cents.
 * Parsing strips an optional sign, splits at the first point, checks the digit counts, then adds
 * up the digits. For "2.5", the whole part gives 2,000,000 and the fraction digit 5 at scale
 * 100,000 adds 500,000, for 2,500,000. A second point stays in the fraction and fails the digit
 * check.
 */
#include "money.h"

namespace {

constexpr std::int64_t microsPerUnit = 1'000'000;

// Rounds a count of millionths to whole hundredths, halves away from zero.
std::int64_t roundToCents(std::int64_t micros) {
    // microsPerCent is 10,000 and half is 5,000. 9,995,000 plus 5,000 gives 1,000 cents, shown as
    // "10.00". Negatives mirror this, so -5,000 becomes -1 cent, shown as "-0.01".
    constexpr std::int64_t microsPerCent = microsPerUnit / 100;
    const std::int64_t half = microsPerCent / 2;
    return micros >= 0 ? (micros + half) / microsPerCent : -((-micros + half) / microsPerCent);
}

} // namespace

std::optional<Money> Money::parse(QStringView text) {
    text = text.trimmed();
    bool negative = false;
    if (text.startsWith(u'-') || text.startsWith(u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    const qsizetype point = text.indexOf(u'.');
    const QStringView whole = point < 0 ? text : text.left(point);
    const QStringView fraction = point < 0 ? QStringView() : text.mid(point + 1);
    // Twelve integer digits reach at most about 10^18 millionths, below the int64 limit of about
    // 9.2×10^18. ".5" fails on the empty whole part and "12." on the empty fraction.
    if (whole.isEmpty() || whole.size() > maxIntegerDigits || fraction.size() > maxFractionDigits ||
        (point >= 0 && fraction.isEmpty())) {
        return std::nullopt;
    }
    std::int64_t micros = 0;
    for (QChar digit : whole) {
        if (digit < u'0' || digit > u'9') {
            return std::nullopt;
        }
        micros = micros * 10 + (digit.unicode() - u'0');
    }
    std::int64_t scale = microsPerUnit;
    micros *= scale;
    for (QChar digit : fraction) {
        if (digit < u'0' || digit > u'9') {
            return std::nullopt;
        }
        scale /= 10;
        micros += (digit.unicode() - u'0') * scale;
    }
    return Money(negative ? -micros : micros);
}

QString Money::toFixed2() const {
    const std::int64_t cents = roundToCents(_micros);
    const std::int64_t magnitude = cents < 0 ? -cents : cents;
    const QString sign = cents < 0 ? QStringLiteral("-") : QString();
    // The remainder is padded to two digits, so 5 cents shows as "05".
    return sign + QString::number(magnitude / 100) + u'.' +
           QStringLiteral("%1").arg(magnitude % 100, 2, 10, QChar(u'0'));
}

Money Money::dividedBy(std::int64_t count) const {
    // Cut toward zero: the half-cent boundaries are whole millionths, so the later rounding to cents still sees
    // which side of them the exact quotient lies.
    return Money(_micros / count);
}
