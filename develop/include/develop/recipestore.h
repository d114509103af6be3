#pragma once
// The last edit of each photo, kept in the user's data folder (never beside the photo), so
// that a photo opened again comes back as it was left. An edit is known by the photo's path,
// size and time of change: a file changed since is not given its old edit. The whole recipe is
// kept, its look and strength included; a look held in memory only comes back for the rest of
// the session (after it, the photo has no look).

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
// forgets it. Failures are silent: the edit is a convenience, the photo itself is never
// touched.
void Remember(const QString &photoFile, const TRecipe &edit);
// The same for the file as it was when Identity was taken (the photo as opened): an edit made
// while another program changed the file is not given to the new content.
void RememberFor(const QString &identity, const TRecipe &edit);
} // namespace RecipeStore
