// An amount of money read from the decimal text the service sends ("12.00", "2.5"), kept as an exact count of
// millionths so that sums and differences never show binary floating-point errors, and shown with two decimals.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include <QString>
#include <QStringView>

class Money {
public:
    // Enough for any price while keeping sums far from overflow.
    static constexpr int maxIntegerDigits = 12;
    static constexpr int maxFractionDigits = 6;

    Money() = default;

    // "12", "12.5", "-0.25", " 9.99 "; none for anything else (empty, "1e3", "12.", more digits than kept).
    static std::optional<Money> parse(QStringView text);

    // Exactly two decimals, halves rounded away from zero: 9.995 -> "10.00", -0.005 -> "-0.01".
    QString toFixed2() const;

    Money operator-(Money other) const { return Money(_micros - other._micros); }
    // Divided by a positive whole count, cut to millionths.
    Money dividedBy(std::int64_t count) const;
    Money atLeastZero() const { return Money(_micros < 0 ? 0 : _micros); }
    bool isPositive() const { return _micros > 0; }

    auto operator<=>(const Money&) const = default;

private:
    explicit Money(std::int64_t micros) : _micros(micros) {}

    std::int64_t _micros = 0;
};
