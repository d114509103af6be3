#pragma once
// The last edit of each photo, so that a photo opened again comes back as it was left: kept
// in the photo's XMP sidecar (Sidecar, beside the photo: it goes where the photo goes), or
// where its folder cannot be written, in the user's data folder, known there by the photo's
// path, size and time of change (a file changed since is not given its old edit). The sidecar's
// recipe wins over the data folder's. The whole recipe is kept, its look and strength
// included; a look held in memory only comes back for the rest of the session (after it, the
// photo has no look).

#include "develop/recipe.h"

#include <QString>

#include <optional>

namespace RecipeStore
{
// The folder the edits are kept in.
QString Folder();
// What the photo's file is now, as its edit is known by (its path, size and time of change);
// empty when it is not a file.
QString Identity(const QString &photoFile);
// The photo's last edit, if it has one (and its file is unchanged since).
std::optional<TRecipe> Recall(const QString &photoFile);
// Keeps the edit for the photo; an edit of nothing (as shot, with no look of its own)
// forgets it. False when it could not go beside the photo (*why says why) and the data folder
// keeps it instead; a failure there is silent. The photo itself is never touched.
bool Remember(const QString &photoFile, const TRecipe &edit, QString *why = nullptr);
// The same for the file as it was when Identity was taken (the photo as opened): an edit made
// while another program changed the file is not given to the new content (nor to its sidecar).
bool RememberFor(const QString &identity, const QString &photoFile, const TRecipe &edit,
                 QString *why = nullptr);
} // namespace RecipeStore
