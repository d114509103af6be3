#pragma once
// Recipes printed as their JSON when a comparison fails.

#include "develop/recipe.h"

#include <QtTest>

inline char *toString(const TRecipe &recipe)
{
    return QTest::toString(QString::fromUtf8(Recipes::ToJson(recipe)).simplified());
}
