#include "core/naturalorder.h"

namespace
{
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// A run of digits as a number: its digits without leading zeros, compared by length first.
int compareNumbers(QStringView a, QStringView b)
{
    auto significant = [](QStringView s) {
        qsizetype i = 0;
        while (i + 1 < s.size() && s[i] == QLatin1Char('0'))
            ++i;
        return s.mid(i);
    };
    const QStringView x = significant(a), y = significant(b);
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

// Names' runs of digits and of other characters compared in turn; 0 when all are alike.
int compareRuns(QStringView a, QStringView b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            if (const int n = compareNumbers(a.mid(i, ei - i), b.mid(j, ej - j)); n != 0)
                return n;
            i = ei;
            j = ej;
            continue;
        }
        qsizetype ei = i, ej = j;
        while (ei < a.size() && !isDigit(a[ei]))
            ++ei;
        while (ej < b.size() && !isDigit(b[ej]))
            ++ej;
        if (const int n = a.mid(i, ei - i).compare(b.mid(j, ej - j), Qt::CaseInsensitive); n != 0)
            return n < 0 ? -1 : 1;
        i = ei;
        j = ej;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return 0;
}

// Where a file's type begins (its last dot, not a leading one); the name's end if it has none.
qsizetype typeAt(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? dot : name.size();
}
} // namespace

int NaturalCompare(const QString &a, const QString &b)
{
    // The names first, then their types, as file managers order them: "w.avif" before
    // "w16.tif", "IMG_2.jpg" before "IMG_2-edit.jpg".
    const qsizetype ta = typeAt(a), tb = typeAt(b);
    if (const int n = compareRuns(QStringView(a).left(ta), QStringView(b).left(tb)); n != 0)
        return n;
    if (const int n = compareRuns(QStringView(a).mid(ta), QStringView(b).mid(tb)); n != 0)
        return n;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}
