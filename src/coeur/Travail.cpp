#include "coeur/Travail.h"

#include "plateforme/BmpReader.h"
#include "plateforme/Errors.h"
#include "plateforme/FileStream.h"
#include "plateforme/Graphics.h"
#include "plateforme/JPEGImage.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

using plateforme::TJPEGImage;

namespace travail {

QString Extension(const QString& path) {
    const qsizetype separator =
        std::max({path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'), path.lastIndexOf(u':')});
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot <= separator)
        return QString();
    QString extension = path.mid(dot);
    for (QChar& c : extension)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return extension;
}

bool EstBitmap(const QString& path) {
    return Extension(path) == u".bmp";
}

std::optional<QImage> LireImage(const QString& path) {
    TJPEGImage j;
    try {
        if (EstBitmap(path))
            j.Assign(plateforme::LoadBitmapFile(path));
        else
            j.LoadFromFile(path);
    } catch (const plateforme::EInvalidGraphic&) {
        return std::nullopt;
    }
    // Decoding errors here are not swallowed: the user is told.
    return j.Bitmap();
}

namespace {

// The encoder takes 24-bit colour.
QImage EnCouleurs(QImage picture) {
    if (picture.format() != QImage::Format_RGB888)
        picture = picture.convertToFormat(QImage::Format_RGB888);
    return picture;
}

} // namespace

int LargeurCible(int largeurImage, int largeurSortie) {
    return largeurImage > kLargeurMinimale ? largeurSortie : largeurImage;
}

std::unique_ptr<TJPEGImage> ImageVersJpeg(const QImage& picture) {
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->Assign(picture);
    return jpeg;
}

QSize TailleReduite(QSize source, int target) {
    const double ratio = double(source.height()) / double(source.width());
    // Rounded in extended precision, halves to even: 1000 × 5 at 500 gives 3, where plain
    // double arithmetic would give 2.
    int largeur = target;
    if (ratio > 1.0)
        largeur = int(std::nearbyint(static_cast<long double>(target) / ratio));
    // A side rounded to 0 would make an empty file; one pixel is the least picture there is. A
    // width below one pixel means a height past the target: the target bounds it.
    if (largeur < 1)
        return QSize(1, target);
    const int hauteur = std::max(int(std::nearbyint(static_cast<long double>(largeur) * ratio)), 1);
    return QSize(largeur, hauteur);
}

void Redimensionne(TJPEGImage& source, TJPEGImage& destination, int target) {
    if (source.Empty() || target < 1)
        return;
    const QSize size = TailleReduite(QSize(source.Width(), source.Height()), target);
    plateforme::CheckJpegSize(size);
    destination.Assign(
        EnCouleurs(plateforme::StretchNearest(source.Bitmap(), size.width(), size.height())));
}

QByteArray JpegReduit(const QImage& picture, int largeurSortie) {
    const auto j1 = ImageVersJpeg(picture);
    TJPEGImage j2;
    Redimensionne(*j1, j2, LargeurCible(j1->Width(), largeurSortie));
    j2.SetCompressionQuality(kQualiteSauvegarde);
    return j2.Encode();
}

std::optional<QByteArray> JpegReduitFichier(const QString& path, int largeurSortie, QSize* taille,
                                            const std::function<void(qint64)>& reserver) {
    if (EstBitmap(path)) {
        // The file, and a picture about its size (more for run-length coded files, which the
        // reader bounds by itself).
        if (reserver)
            reserver(2 * QFileInfo(path).size());
        QImage picture;
        try {
            picture = plateforme::LoadBitmapFile(path);
        } catch (const plateforme::EInvalidGraphic&) {
            return std::nullopt;
        }
        *taille = picture.size();
        // An empty file gives no picture: there is nothing to reduce.
        if (picture.isNull())
            return std::nullopt;
        return JpegReduit(picture, largeurSortie);
    }
    // The header first, from the start of the file: a file that is no picture is not read whole.
    const plateforme::FileReader file(path);
    qint64 decodingBytes = 0;
    try {
        if (file.Size() == 0) {
            *taille = QSize(0, 0);
        } else {
            const plateforme::JpegHeader header =
                plateforme::ReadJpegFileHeader(file, TJPEGImage::DisplayDepth(), false);
            *taille = header.size;
            decodingBytes = header.decodingBytes;
        }
    } catch (const plateforme::EInvalidGraphic&) {
        return std::nullopt;
    }
    plateforme::CheckPictureSize(taille->width(), taille->height());
    // What decoding the file row by row holds: a window of the file, libjpeg's rows, and the
    // coefficients of the whole picture for a multi-scan file.
    if (reserver)
        reserver(plateforme::kFileWindowBytes + decodingBytes);
    // Only what the reduction samples is kept of the decoded rows.
    const QImage reduced =
        plateforme::DecodeJpegReduced(file, TJPEGImage::DisplayDepth(), [&](QSize full) {
            return TailleReduite(full, LargeurCible(full.width(), largeurSortie));
        });
    return plateforme::EncodeJpeg(EnCouleurs(reduced), kQualiteSauvegarde);
}

bool EcrireImage(const QImage& picture, const QString& path, int largeurSortie) {
    const QByteArray bytes = JpegReduit(picture, largeurSortie);
    const QFileInfo file(path);
    QDir::setCurrent(file.absolutePath());
    // An exact look-up (no wildcards), then an exclusive creation: nothing is ever overwritten.
    if (file.exists() || file.isSymLink())
        return false;
    return plateforme::WriteNewFile(file.absoluteFilePath(), bytes);
}

} // namespace travail
