/*
 * Reads, stores and filters a photo's rating and label. The sidecar is their normal home; when
 * writing it throws, Keep leaves a JSON copy in the recipe store's folder, and Of looks at that
 * copy first, so a verdict that missed the sidecar still counts. Keep deletes the copy once a
 * later sidecar write succeeds, since a stale one would go on hiding the sidecar.
 */
#include "develop/culling.h"

#include "core/filewriter.h"
#include "core/sidecar.h"
#include "develop/recipestore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace Culling
{
namespace
{
// The data folder's copy of a verdict whose sidecar could not be written, by the photo's file.
QString keptFile(const QString &photoFile)
{
    // Without an identity there is no copy: Of and Keep then work with the sidecar alone.
    const QString identity = RecipeStore::Identity(photoFile);
    return identity.isEmpty()
               ? QString()
               : QDir(RecipeStore::Folder()).filePath(identity + QStringLiteral(".verdict.json"));
}
} // namespace

const QStringList &Labels()
{
    return Sidecar::ColourLabels();
}

TVerdict Of(const QString &photoFile)
{
    TVerdict verdict;
    if (const QString kept = keptFile(photoFile); !kept.isEmpty()) {
        QFile file(kept);
        // A file of 4096 bytes or more is not taken for a verdict; the sidecar is read instead.
        if (file.open(QIODevice::ReadOnly) && file.size() < 4096) {
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            // Holds the number in range: 9 becomes 5, and a missing one reads as 0.
            verdict.Rating = std::clamp(object.value(QStringLiteral("rating")).toInt(), -1, 5);
            verdict.Label = object.value(QStringLiteral("label")).toString();
            return verdict;
        }
    }
    const Sidecar::TProperties found = Sidecar::Read(photoFile);
    verdict.Rating = found.Rating.value_or(0);
    verdict.Label = found.Label.value_or(QString());
    return verdict;
}

bool Keep(const QString &photoFile, const TVerdict &verdict, QString *why)
{
    const QString kept = keptFile(photoFile);
    try {
        Sidecar::Write(photoFile, {verdict.Rating, verdict.Label, std::nullopt});
        if (!kept.isEmpty())
            QFile::remove(kept);
        return true;
    } catch (const std::exception &e) {
        if (why)
            *why = ExceptionMessage(e);
    }
    if (!kept.isEmpty()) {
        QDir().mkpath(RecipeStore::Folder());
        const QJsonObject object{{QStringLiteral("rating"), verdict.Rating},
                                 {QStringLiteral("label"), verdict.Label}};
        try {
            FileWriter::WriteAtomically(kept, QJsonDocument(object).toJson(),
                                        FileWriter::Existing::Replace);
        } catch (const std::exception &) {
            // Nowhere to keep it: the verdict lasts as long as the window shows it.
        }
    }
    // False even when the copy was written: it tells the caller that the sidecar was not.
    return false;
}

bool TSelection::Selects(const TVerdict &verdict) const
{
    if ((NotRejected || MinRating > 0) && verdict.Rejected())
        return false;
    if (MinRating > 0 && verdict.Rating < MinRating)
        return false;
    return Label.isEmpty() || verdict.Label.compare(Label, Qt::CaseInsensitive) == 0;
}

TSelection Picks()
{
    TSelection picks;
    picks.MinRating = 1;
    picks.NotRejected = true;
    return picks;
}
} // namespace Culling
