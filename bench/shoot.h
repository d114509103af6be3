#pragma once
// A whole shoot: making a 24 MP JPEG smaller against ImageMagick, and many photos exported
// from the window against lutlook-batch. Each prints its figures.

#include <QString>

void resizeVsImageMagick(const QString &jpeg, const QString &work);
void exportWindowVsBatch(const QString &jpeg, const QString &work);
