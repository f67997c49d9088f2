// The session folder: "SessionFolder" in the documents folder, where the
// photos of one working session lie, each beside a companion property list
// (IMG_0007_ab12.jpg and IMG_0007_ab12.plist) that carries the session's
// data. Each operation first lists the folder's whole tree (hidden items and
// sub-folders included), then works through that list; nothing is raised,
// failures are printed and the work goes on.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace vp {

// The session folder, created with its missing parents on first use;
// nothing when it cannot be made.
std::optional<QUrl> getSessionFolderURL();

// Every item of the session folder's tree, sorted by file name (exact text
// order, stable); nothing without the folder.
std::optional<QList<QUrl>> getPhotosItemsInSessionFolder();

// Renames every item so that the last "_"-separated piece of its name is the
// session's identifier ("muid" of the dictionary without "-", else empty),
// then writes the dictionary beside it as "<name>.plist". A name that would
// leave the folder (holding "/", or "." / "..") renames nothing.
void saveForEachPhotoInSessionFolder(const QVariantMap& dictionary);

// Moves every "jpg" photo (any letter case) and then its companion into the
// documents folder, never replacing anything there. Returns the moved photos
// whose companion moved too, sorted by file name.
std::optional<QList<QUrl>> copySessionPhotosBackToUploadFolder();

// Deletes everything in the session folder. True when every deletion tried
// succeeded (an item already gone with its folder counts as deleted).
bool cleanupSessionFolder();
// With an argument (its text is not consulted) only the property lists are
// deleted; without one, everything. Answers as above.
bool cleanupSessionFolder(const std::optional<QString>& forExt);

}  // namespace vp
