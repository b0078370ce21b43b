/*
 * Lists a folder through the system's own directory calls, giving each entry a kind, and tells
 * whether a path names a folder. Names pass through EncodePath and DecodePath, so that a listed
 * name leads back to the same bytes on disk.
 */
#include "plateforme/io/Folder.h"

#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace plateforme {

namespace {

struct CloseFolder {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

} // namespace

std::vector<FolderEntry> ListFolder(const QString& folder) {
    const std::unique_ptr<DIR, CloseFolder> dir(::opendir(EncodePath(folder).constData()));
    if (!dir)
        throw Exception(QStringLiteral("Impossible de lire le dossier %1").arg(folder));
    // Belongs to the stream, which closes it: never close it here. The lookups below are relative
    // to it.
    const int fd = ::dirfd(dir.get());
    std::vector<FolderEntry> entries;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        FolderEntry e;
        e.name = DecodePath(name);
        struct stat info {};
        // Its own kind first: a link to a folder is not walked into.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            // Kept now, as the next call overwrites `info` with the target's mode, where a linked
            // folder looks like a real one.
            const bool link = S_ISLNK(info.st_mode);
            // A dangling link fails here; mode 0 passes neither test below, so it is still listed,
            // as Other.
            if (link && ::fstatat(fd, entry->d_name, &info, 0) != 0)
                info.st_mode = 0;
            if (S_ISREG(info.st_mode))
                e.kind = FolderEntry::Kind::File;
            else if (S_ISDIR(info.st_mode) && !link)
                e.kind = FolderEntry::Kind::Folder;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

bool IsFolder(const QString& path) {
    struct stat info {};
    // A path that cannot be reached, a dangling link included, gives false rather than an
    // exception.
    return ::stat(EncodePath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace plateforme
