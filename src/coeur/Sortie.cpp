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

bool LisseParDefaut(int largeur) {
    return RegleLargeur(largeur) != Regle::Fenetre;
}

Sortie SortiePour(int largeur, bool lisse, int qualite, int poidsKo) {
    return {RegleLargeur(largeur),   largeur, lisse, qualite, poidsKo, FormatSortie::Jpeg,
            MetadonneesPour(largeur)};
}

Metadonnees MetadonneesPour(int largeur) {
    return RegleLargeur(largeur) == Regle::Fenetre ? Metadonnees::Aucune
                                                   : Metadonnees::Essentielles;
}

bool MemeLecture(const Sortie& a, const Sortie& b) {
    return a.regle == b.regle && a.largeur == b.largeur && a.lisse == b.lisse &&
           GardeTransparence(a) == GardeTransparence(b);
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

QSize TailleSauvee(QSize taille, const Sortie& sortie) {
    switch (sortie.regle) {
    case Regle::Fenetre:
        return TailleReduite(taille, LargeurCible(taille.width(), sortie.largeur));
    case Regle::PlusGrandCote:
        // A bound: a picture already within it is sent as it is.
        if (std::max(taille.width(), taille.height()) <= sortie.largeur)
            return taille;
        return TailleCote(taille, sortie.largeur);
    }
    return taille;
}

} // namespace travail
