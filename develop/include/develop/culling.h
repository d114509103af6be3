#pragma once
// The verdict on each photo of a shoot: its stars (0 to 5), rejected or not, and a colour
// label. Kept beside the photo in its XMP sidecar, where other programs read it; where the
// photo's folder cannot be written (a card, a read-only share), in the user's data folder.

#include <QString>
#include <QStringList>

namespace Culling
{
struct TVerdict {
    int Rating = 0; // 1 to 5 stars, 0 none, -1 rejected (XMP's own way)
    QString Label;  // a colour's name ("Red"), or empty
    bool Rejected() const { return Rating < 0; }
    bool operator==(const TVerdict &) const = default;
};

// The labels keys 6 to 9 give, and a fifth only a sidecar from elsewhere may hold.
const QStringList &Labels();

// The photo's verdict: from the data folder while its sidecar could not be written, else from
// its sidecar (see Sidecar::Read).
TVerdict Of(const QString &photoFile);
// Keeps the verdict for the photo. False when the sidecar could not be written and the data
// folder keeps it instead (*why then says why).
bool Keep(const QString &photoFile, const TVerdict &verdict, QString *why = nullptr);

// Which photos a cull keeps: all, those not rejected, the picks (a star or more and not
// rejected), those of at least so many stars, of a label.
struct TSelection {
    int MinRating = 0; // 0: any (the rejected too, unless NotRejected)
    bool NotRejected = false;
    QString Label; // empty: any
    bool IsAll() const { return MinRating <= 0 && !NotRejected && Label.isEmpty(); }
    bool Selects(const TVerdict &verdict) const;
};
TSelection Picks();
} // namespace Culling
