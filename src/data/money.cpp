/*
 * Rounds amounts to whole cents, converts them to integer cents and formats them with two
 * decimals.
 */
#include "data/money.h"

#include <cmath>

double roundToCents(double amount)
{
    const double rounded = std::round(amount * 100.0) / 100.0;
    return rounded == 0.0 ? 0.0 : rounded; // no negative zero
}

qint64 toCents(double amount)
{
    return std::llround(amount * 100.0);
}

QString formatMoney(double amount)
{
    return QString::number(roundToCents(amount), 'f', 2);
}
