#include "coeur/Sortie.h"

#include "coeur/Ecriture.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace travail {

int IndexLargeur(int largeur) {
    for (size_t i = 0; i < kOptionsLargeur.size(); ++i)
        if (kOptionsLargeur[i].largeur == largeur)
            return int(i);
    return -1;
}

QString TexteLargeurs() {
    QStringList largeurs;
    for (const OptionLargeur& option : kOptionsLargeur)
        largeurs << QString::number(option.largeur);
    const QString derniere = largeurs.takeLast();
    return largeurs.join(QStringLiteral(", ")) + QStringLiteral(" ou ") + derniere;
}

Regle RegleLargeur(int largeur) {
    return IndexLargeur(largeur) >= 0 ? Regle::Fenetre : Regle::PlusGrandCote;
}

bool LisseParDefaut(Regle regle) {
    return regle != Regle::Fenetre;
}

Sortie SortiePour(int largeur, bool lisse, int qualite, int poidsKo) {
    return {RegleLargeur(largeur),
            largeur,
            lisse,
            qualite,
            poidsKo,
            FormatSortie::Jpeg,
            MetadonneesPour(RegleLargeur(largeur))};
}

Metadonnees MetadonneesPour(Regle regle) {
    return regle == Regle::Fenetre ? Metadonnees::Aucune : Metadonnees::Essentielles;
}

bool MemeLecture(const Sortie& a, const Sortie& b) {
    return a.regle == b.regle && a.largeur == b.largeur && a.hauteur == b.hauteur &&
           a.lisse == b.lisse && GardeTransparence(a) == GardeTransparence(b);
}

bool TailleValide(int largeur) {
    return largeur >= kTailleMinimale && largeur <= kTailleMaximale;
}

int LargeurCible(int largeurImage, int largeurSortie) {
    return largeurImage > kLargeurMinimale ? largeurSortie : largeurImage;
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

QSize TailleCote(QSize source, int cote) {
    const bool paysage = source.width() >= source.height();
    const long double grand = paysage ? source.width() : source.height();
    const long double petit = paysage ? source.height() : source.width();
    // The other side from the larger one, halves to even as TailleReduite rounds; never less
    // than one pixel.
    const int autre = std::max(int(std::nearbyint(cote * petit / grand)), 1);
    return paysage ? QSize(cote, autre) : QSize(autre, cote);
}

namespace {

// `longueur` × `fois` / `sur`, halves to even as the other rules round, at least 1.
int Proportion(qint64 longueur, qint64 fois, qint64 sur) {
    return std::max(int(std::nearbyint(static_cast<long double>(longueur) * fois / sur)), 1);
}

} // namespace

QSize TailleSauvee(QSize taille, const Sortie& sortie) {
    const qint64 l = taille.width();
    const qint64 h = taille.height();
    switch (sortie.regle) {
    case Regle::Fenetre:
        return TailleReduite(taille, LargeurCible(taille.width(), sortie.largeur));
    case Regle::PlusGrandCote:
        // A bound: a picture already within it is sent as it is.
        if (std::max(taille.width(), taille.height()) <= sortie.largeur)
            return taille;
        return TailleCote(taille, sortie.largeur);
    case Regle::Boite:
        if (l <= sortie.largeur && h <= sortie.hauteur)
            return taille;
        // The side the box holds tighter is at its bound exactly, the other rounded from it.
        if (l * sortie.hauteur >= h * sortie.largeur)
            return QSize(sortie.largeur, Proportion(h, sortie.largeur, l));
        return QSize(Proportion(l, sortie.hauteur, h), sortie.hauteur);
    case Regle::Pourcent:
        return QSize(Proportion(l, sortie.largeur, 100), Proportion(h, sortie.largeur, 100));
    case Regle::Remplir: {
        const QSize part = Recadrage(taille, sortie).size();
        // Never enlarged: a part smaller than the box is saved as it is.
        if (part.width() < sortie.largeur || part.height() < sortie.hauteur)
            return part;
        return QSize(sortie.largeur, sortie.hauteur);
    }
    }
    return taille;
}

QRect Recadrage(QSize taille, const Sortie& sortie) {
    if (sortie.regle != Regle::Remplir || taille.isEmpty() || sortie.hauteur <= 0)
        return QRect(QPoint(0, 0), taille);
    const qint64 l = taille.width();
    const qint64 h = taille.height();
    // Wider than the box: the whole height, the width cut; else the whole width.
    QSize part =
        l * sortie.hauteur > h * sortie.largeur
            ? QSize(std::min(Proportion(h, sortie.largeur, sortie.hauteur), int(l)), int(h))
            : QSize(int(l), std::min(Proportion(l, sortie.hauteur, sortie.largeur), int(h)));
    // Centred; an odd pixel left over goes to the right and the bottom.
    return QRect(QPoint(int((l - part.width()) / 2), int((h - part.height()) / 2)), part);
}

QSize TailleEntiere(QSize taille, const Sortie& sortie) {
    const QSize sauvee = TailleSauvee(taille, sortie);
    if (sortie.regle != Regle::Remplir || taille.isEmpty())
        return sauvee;
    const QSize part = Recadrage(taille, sortie).size();
    // Rounded up: the decoding keeps at least what the part needs.
    const auto entier = [](qint64 cote, qint64 fois, qint64 sur) {
        return int((cote * fois + sur - 1) / sur);
    };
    return QSize(entier(taille.width(), sauvee.width(), part.width()),
                 entier(taille.height(), sauvee.height(), part.height()));
}

} // namespace travail
