#pragma once
// Names in the order people expect them, the same on every machine: numbers compare as
// numbers ("look 8" before "look 16" before "look 100"), letters without regard to case. It
// does not depend on the locale (a collator's numeric mode is missing under C/POSIX).

#include <QString>

// Negative, zero or positive as `a` comes before, with or after `b`. Names that differ only in
// case or in leading zeros compare by their exact text last, so the order is total.
int NaturalCompare(const QString &a, const QString &b);

inline bool NaturalLess(const QString &a, const QString &b)
{
    return NaturalCompare(a, b) < 0;
}
