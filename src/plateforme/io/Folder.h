#pragma once

#include <QString>

#include <vector>

// Folders as the file system holds them: their entries by the names' own bytes (DecodePath),
// which Qt's listing would turn into other names where they are not UTF-8.
namespace plateforme {

struct FolderEntry {
    enum class Kind { File, Folder, Other };
    QString name;
    // A link counts as the file it names; a link to a folder is Other, so that a walk down the
    // folders never loops.
    Kind kind = Kind::Other;
};

// The entries of `folder` but "." and "..", in no order; EFOpenError when it cannot be read.
std::vector<FolderEntry> ListFolder(const QString& folder);

// Whether `path` names a folder (links followed).
bool IsFolder(const QString& path);

} // namespace plateforme
