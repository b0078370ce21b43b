/*
 * Composes the French sentences that errors carry and turns a caught exception back into text. The
 * constructors fill numbered markers with codes, paths and sizes and hand the finished sentence to
 * a base class, down to Exception, which stores it. OpenFailure puts an errno value into words and
 * Megabytes rounds byte counts for the memory errors. MessageOf takes an exception pointer to its
 * text, and ErrorBoxText then settles the final full stop.
 */
#include "plateforme/io/Errors.h"

#include <new>
#include <utility>

namespace plateforme {

// utf8_ is built from message_, not from the parameter, which has been moved from by then; this
// relies on message_ being declared before utf8_. The pointer what() returns lives as long as the
// exception does.
Exception::Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

EJPEG::EJPEG(int code, bool truncated)
    : EInvalidGraphic(QStringLiteral("Erreur JPEG #%1").arg(code), truncated), code_(code) {}

// cutShort picks the sentence and is also passed on as the truncated flag, so the words and
// Truncated() agree.
ENoPixels::ENoPixels(const QString& format, bool cutShort)
    : EInvalidGraphic(
          (cutShort ? QStringLiteral("Image %1 incomplète : le fichier s'arrête avant ses premiers "
                                     "pixels")
                    : QStringLiteral("Image %1 incorrecte : aucun de ses pixels n'a pu être lu"))
              .arg(format),
          cutShort) {}

EReadError::EReadError() : EStreamError(QStringLiteral("Erreur de lecture du flux")) {}

EWriteError::EWriteError(const QString& path)
    : EStreamError(QStringLiteral("Erreur d'écriture dans le fichier %1").arg(path)) {}

namespace {

// The C library's words for the reasons a file cannot be opened, as its French translation says
// them: the program does not depend on a French locale being installed.
QString OpenFailure(int error) {
    // No errno value is negative, so -1 is free to mean a file that is not a regular one. ENOENT
    // has no entry because EFOpenError handles it before asking for a reason.
    static const std::pair<int, const char*> kReasons[] = {
        {-1, "ce n'est pas un fichier ordinaire"},
        {EACCES, "permission non accordée"},
        {EPERM, "opération non permise"},
        {EISDIR, "est un dossier"},
        {ENOTDIR, "un élément du chemin n'est pas un dossier"},
        {ELOOP, "trop de niveaux de liens symboliques"},
        {ENAMETOOLONG, "nom de fichier trop long"},
        {EMFILE, "trop de fichiers ouverts"},
        {ENFILE, "trop de fichiers ouverts"},
        {EIO, "erreur d'entrée/sortie"},
        {ENXIO, "aucun périphérique ni adresse"},
        {ENODEV, "aucun périphérique ni adresse"},
        {ENOMEM, "mémoire insuffisante"},
        {EOVERFLOW, "fichier trop grand"},
    };
    for (const auto& [code, reason] : kReasons)
        if (code == error)
            return QString::fromUtf8(reason);
    // A code without an entry is still told, by its number.
    return QStringLiteral("erreur du système n° %1").arg(error);
}

} // namespace

// Both texts go in through one arg call, which replaces the markers in a single pass: with two
// chained calls, a path containing "%2" would receive the reason in its middle.
EFOpenError::EFOpenError(const QString& path, int error)
    : EStreamError(error == ENOENT ? QStringLiteral("Impossible d'ouvrir le fichier %1").arg(path)
                                   : QStringLiteral("Impossible d'ouvrir le fichier %1 : %2")
                                         .arg(path, OpenFailure(error))) {}

EFCreateError::EFCreateError(const QString& path)
    : EStreamError(QStringLiteral("Impossible de créer le fichier %1").arg(path)) {}

// The limit is divided as an integer, so a part of a million is dropped: 2,500,000 is told as 2.
EPictureTooLarge::EPictureTooLarge(qint64 width, qint64 height, qint64 limit)
    : Exception(QStringLiteral("Image trop grande : %1 × %2 pixels (au plus %3 millions de pixels)")
                    .arg(width)
                    .arg(height)
                    .arg(limit / 1000000)) {}

namespace {

QString Megabytes(qint64 bytes) {
    // Rounds up to whole units of 1,048,576 bytes, so that a small amount is not told as 0: 1 byte
    // gives 1, 1,048,576 give 1, 1,048,577 give 2. Only 0 gives 0.
    return QString::number((bytes + (1 << 20) - 1) >> 20);
}

} // namespace

// %4 stands for a whole clause, not a number: with no picture open (held is 0) it becomes empty
// and the sentence closes up around it.
EOverMemoryBudget::EOverMemoryBudget(qint64 width, qint64 height, qint64 bytes, qint64 held,
                                     qint64 budget)
    : EPictureTooLarge(
          QStringLiteral("Image trop grande : %1 × %2 pixels demandent %3 Mo de mémoire%4 (au plus "
                         "%5 Mo en tout)")
              .arg(width)
              .arg(height)
              .arg(Megabytes(bytes),
                   held > 0 ? QStringLiteral(", en plus des %1 Mo des images ouvertes")
                                  .arg(Megabytes(held))
                            : QString(),
                   Megabytes(budget))) {}

EPictureTooWide::EPictureTooWide(qint64 width, qint64 height, qint64 limit)
    : EPictureTooLarge(
          QStringLiteral("Image trop grande : %1 × %2 pixels (au plus %3 pixels de large)")
              .arg(width)
              .arg(height)
              .arg(limit)) {}

EFileTooLarge::EFileTooLarge(qint64 bytes, qint64 limit)
    : EPictureTooLarge(
          QStringLiteral("Fichier trop grand : sa lecture garderait %1 Mo de ses données en "
                         "mémoire (au plus %2 Mo)")
              .arg(Megabytes(bytes), Megabytes(limit))) {}

EPieceTooLarge::EPieceTooLarge(qint64 width, qint64 height, qint64 piece, qint64 limit)
    : EPictureTooLarge(QStringLiteral("Image trop grande : %1 × %2 pixels en morceaux de %3 Mo "
                                      "(au plus %4 Mo d'un seul morceau)")
                           .arg(width)
                           .arg(height)
                           .arg(Megabytes(piece), Megabytes(limit))) {}

ETagsTooLarge::ETagsTooLarge(qint64 bytes, qint64 limit)
    : EPictureTooLarge(QStringLiteral("Fichier trop lourd : ses étiquettes, hors pixels, "
                                      "tiendraient %1 Mo en mémoire (au plus %2 Mo en tout)")
                           .arg(Megabytes(bytes), Megabytes(limit))) {}

ESideTooLong::ESideTooLong(qint64 width, qint64 height, qint64 limit, const QString& format)
    : Exception(QStringLiteral("Image impossible à enregistrer en %1 : %2 × %3 pixels (au plus "
                               "%4 pixels de côté)")
                    .arg(format)
                    .arg(width)
                    .arg(height)
                    .arg(limit)) {}

EEncodeError::EEncodeError(const QString& format)
    : Exception(QStringLiteral("L'enregistrement en %1 a échoué").arg(format)) {}

EAbandoned::EAbandoned() : Exception(QStringLiteral("Lecture abandonnée")) {}

EOutOfMemory::EOutOfMemory() : Exception(QStringLiteral("Mémoire insuffisante")) {}

// Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be null,
// which std::rethrow_exception does not allow.
QString MessageOf(std::exception_ptr error) {
    try {
        // The handlers below go from the particular to the general: Exception and std::bad_alloc
        // both derive from std::exception, and would be caught as such if that handler came first.
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::bad_alloc&) {
        return EOutOfMemory().Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Erreur inconnue");
    }
}

QString ErrorBoxText(const QString& message) {
    // Letters, digits and "?" come after "." and get one: "Erreur JPEG #53" becomes "Erreur JPEG
    // #53.". A final ".", "!" or ")" is not after it, so the text stays as it is. An empty message
    // stays empty, and back() is not called on it.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

} // namespace plateforme
