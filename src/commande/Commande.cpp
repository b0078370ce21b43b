/*
 * Turns the command line into an Arguments value and, when no window is wanted, carries it out.
 * One table of options feeds the parser, the help and the quick tests on raw arguments, so a row
 * added there reaches them together. Analyser first reads the arguments from left to right, then
 * settles what depends on several options at once: conflicts, defaults that follow the size rule,
 * and the mode. ExecuterSiSansFenetre acts on that mode: it prints help, version or an error, or
 * runs the headless batch under signal handlers, and gives -1 when a window is to open. The batch
 * reports files in the order given while they finish in another, and its exit code tells of
 * refusals, lost report lines or an interruption.
 */
#include "commande/Commande.h"

#include "Produit.h"
#include "coeur/Dossiers.h"
#include "coeur/Ecriture.h"
#include "coeur/Lot.h"
#include "coeur/Noms.h"
#include "coeur/Sortie.h"
#include "plateforme/io/Errors.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Folder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <vector>

namespace commande {

namespace {

// False when the line could not be written whole.
bool Ecrire(std::FILE* vers, const QString& ligne) {
    // File names as the file system holds them, whatever their bytes.
    const bool ecrit = std::fputs(plateforme::EncodePath(ligne).constData(), vers) >= 0;
    const bool fin = std::fputc('\n', vers) != EOF;
    // The flush comes first in the test so that it runs even after a failed write. Without it a
    // full disk or a closed pipe could go unseen here, since fputs may only have filled the
    // buffer.
    return std::fflush(vers) == 0 && ecrit && fin;
}

// Starts from a fresh Arguments, so nothing taken from the options before the fault reaches the
// caller.
Arguments Erreur(const QString& texte) {
    Arguments a;
    a.mode = Arguments::Mode::Erreur;
    a.erreur = texte;
    return a;
}

// The output as the user named the input: beside it, in the same words.
QString Montre(const lot::Resultat& r, const QString& dossier) {
    // In the output folder, under the subfolder the walk kept.
    const QString nom = dossier.isEmpty()
                            ? QFileInfo(r.sortie).fileName()
                            : QDir(plateforme::ResolvedPath(dossier)).relativeFilePath(r.sortie);
    // Without an output folder, the path is the one typed for the source: "photos/a.jpg" written
    // as a_500.jpg shows as "photos/a_500.jpg". QFileInfo gives "." as the path of a bare "a.jpg",
    // and the name then stands alone. A folder "." asked for with --dossier keeps its "./" since
    // the user typed it.
    const QString dans = dossier.isEmpty() ? QFileInfo(r.source).path() : dossier;
    if (dans == u"." && dossier.isEmpty())
        return nom;
    // A folder typed with its slash, "sortie/", and the root "/" must not get a second one.
    return dans.endsWith(u'/') ? dans + nom : dans + u'/' + nom;
}

} // namespace

namespace {

// The words --format takes: "jpeg, png, webp, avif ou origine".
QString MotsDesFormats() {
    QStringList mots;
    for (const travail::Ecrivain& ecrivain : travail::Ecrivains())
        mots << ecrivain.mot;
    // "origine" has no writer of its own, so it is absent from Ecrivains() and is added by hand
    // here, as PrendreFormat tests it by hand.
    return mots.join(QStringLiteral(", ")) + QStringLiteral(" ou origine");
}

// Takes a whole number from `minimum` to `maximum` into `cible`; else the reason, `refus` with
// the value and the bounds in it.
QString Entier(const QString& valeur, int minimum, int maximum, int* cible, const QString& refus) {
    // An empty string means accepted, the convention shared by the prendre functions of the table.
    // Text that is not a number, such as "12a", and a number too large for an int both leave ok
    // false, and get the same refusal as one out of bounds. On refusal `cible` keeps its former
    // value.
    bool ok = false;
    const int nombre = valeur.toInt(&ok);
    if (!ok || nombre < minimum || nombre > maximum)
        return refus.arg(valeur).arg(minimum).arg(maximum);
    *cible = nombre;
    return QString();
}

// The number has to be read before the rule, which is drawn from it: some widths follow the main
// window's rule, the others do not. After a refusal the rule comes from the old width, which is
// harmless because Analyser then gives up this Arguments.
QString PrendreLargeur(Arguments& a, const QString& valeur) {
    const QString refus =
        Entier(valeur, travail::kTailleMinimale, travail::kTailleMaximale, &a.sortie.largeur,
               QStringLiteral("largeur %1 : choisir de %2 à %3 pixels"));
    a.sortie.regle = travail::RegleLargeur(a.sortie.largeur);
    return refus;
}

QString AideLargeur() {
    // The batch sizes are listed without their first entries, as many as the main window has
    // widths, because those are named apart through TexteLargeurs. This counts on kTaillesLot
    // beginning with the main window's widths.
    QStringList tailles;
    for (const int taille : travail::kTaillesLot)
        tailles << QString::number(taille);
    return QStringLiteral("réduit chaque image, sans fenêtre, à N pixels au plus grand\n"
                          "côté, et l'enregistre en JPEG (ou selon --format) sous\n"
                          "NOM_N.jpg à côté de l'original (NOM_N-2.jpg, NOM_N-3.jpg…\n"
                          "si le nom est pris).\n"
                          "N de %1 à %2 ; tailles courantes : %3.\n"
                          "Une image qui tient déjà dans N pixels n'est jamais\n"
                          "agrandie, sauf à %4, la règle de la fenêtre\n"
                          "principale : une image d'au plus %5 pixels de large garde\n"
                          "sa largeur, toute autre est mise à N, même plus petite.")
        .arg(travail::kTailleMinimale)
        .arg(travail::kTailleMaximale)
        .arg(tailles.mid(travail::kOptionsLargeur.size()).join(QStringLiteral(", ")),
             travail::TexteLargeurs())
        .arg(travail::kLargeurMinimale);
}

// Takes "LxH" (or "L×H") into the box of a frame: each side as --largeur takes it.
QString PrendreBoite(Arguments& a, const QString& valeur, travail::Regle regle,
                     const QString& option) {
    // The whole refusal is built once, with the option and both bounds, and serves for a bad shape
    // as well as a bad side. From Entier only the emptiness of the answer is used here.
    const QString refus = QStringLiteral("%1 %2 : donner LxH, chaque côté de %3 à %4 pixels "
                                         "(1080x1350)")
                              .arg(option, valeur)
                              .arg(travail::kTailleMinimale)
                              .arg(travail::kTailleMaximale);
    // "1080x1350" and "1080×1350" both give two parts. "1080" gives one and "10x20x30" three,
    // refused by the count; "1080x" gives an empty second side, which Entier refuses as not a
    // number.
    const QStringList cotes = QString(valeur).replace(u'×', u'x').split(u'x');
    int largeur = 0;
    int hauteur = 0;
    if (cotes.size() != 2 ||
        !Entier(cotes[0], travail::kTailleMinimale, travail::kTailleMaximale, &largeur, refus)
             .isEmpty() ||
        !Entier(cotes[1], travail::kTailleMinimale, travail::kTailleMaximale, &hauteur, refus)
             .isEmpty())
        return refus;
    // Written only once both sides are valid: the locals above keep half a box from reaching the
    // settings.
    a.sortie.regle = regle;
    a.sortie.largeur = largeur;
    a.sortie.hauteur = hauteur;
    return QString();
}

// The word must match a writer's exactly, capitals included: "JPEG" is refused where "jpeg" is
// taken.
QString PrendreFormat(Arguments& a, const QString& valeur) {
    for (const travail::Ecrivain& ecrivain : travail::Ecrivains())
        if (valeur == ecrivain.mot) {
            a.sortie.format = ecrivain.format;
            return QString();
        }
    if (valeur == u"origine") {
        a.sortie.format = travail::FormatSortie::Origine;
        return QString();
    }
    return QStringLiteral("format %1 : choisir %2").arg(valeur, MotsDesFormats());
}

QString AideFormat() {
    // The list of words comes from the writers, but the default is named here by hand as Jpeg: it
    // has to change along with the real default.
    return QStringLiteral("format des images réduites, %1 si aucun n'est donné :\n"
                          "%2.\n"
                          "« origine » garde celui de l'original (JPEG, PNG, WebP,\n"
                          "AVIF), sauf HEIC, HEIF et TIFF, qui donnent du JPEG, et\n"
                          "GIF et BMP, du PNG. PNG est sans perte : ni --qualite\n"
                          "ni --poids ne s'y appliquent")
        .arg(travail::EcrivainDe(travail::FormatSortie::Jpeg).mot, MotsDesFormats());
}

// An empty value, as "--dossier=" gives, has to be refused: elsewhere an empty folder means
// "beside the original", and the images would go there without a word.
QString PrendreDossier(Arguments& a, const QString& valeur) {
    if (valeur.isEmpty())
        return QStringLiteral("il manque la valeur de --dossier");
    // A folder that does not exist yet is made by the run, as mkdir -p makes it.
    const QFileInfo dossier(valeur);
    if (dossier.exists() && !dossier.isDir())
        return QStringLiteral("%1 n'est pas un dossier").arg(valeur);
    // Kept as typed, since the report shows it in the user's own words; Montre resolves it when it
    // needs the real path.
    a.dossier = valeur;
    return QString();
}

// Named once because two places must agree on it: the row of the table, and the test in Analyser
// that leaves the default aside when the option was given.
constexpr char16_t kOptionMetadonnees[] = u"--metadonnees";

// Exact words only, as for the format. The choice made here is kept by Analyser whatever the size
// rule; without the option, the rule decides.
QString PrendreMetadonnees(Arguments& a, const QString& valeur) {
    using travail::Metadonnees;
    static const std::pair<const char16_t*, Metadonnees> kChoix[] = {
        {u"essentielles", Metadonnees::Essentielles},
        {u"toutes", Metadonnees::Toutes},
        {u"aucune", Metadonnees::Aucune},
    };
    for (const auto& [nom, choix] : kChoix)
        if (valeur == QStringView(nom)) {
            a.sortie.metadonnees = choix;
            return QString();
        }
    return QStringLiteral("métadonnées %1 : choisir essentielles, toutes ou aucune").arg(valeur);
}

// One row for each option, in the order of the help. `valeur` is null for a flag that takes none.
// `prendre` stores the value and returns a refusal, or an empty string. `sansFenetre` marks the
// options that set the frame, of which one at most may be given, and which run the batch;
// `fenetreLot` those that open the batch window; `reglage` those reported through reglagesDonnes.
// A row with neither of the first two, such as --recursif, only shapes a batch asked for by
// another option.
constexpr Option kOptions[] = {
    {.nom = u"--largeur",
     .court = u"-l",
     .valeur = u"N",
     .prendre = PrendreLargeur,
     .aide = AideLargeur,
     .sansFenetre = true,
     .reglage = true},
    {.nom = u"--boite",
     .court = nullptr,
     .valeur = u"LxH",
     .prendre =
         [](Arguments& a, const QString& valeur) {
             return PrendreBoite(a, valeur, travail::Regle::Boite, QStringLiteral("--boite"));
         },
     .aide =
         [] {
             return QStringLiteral("réduit chaque image, sans fenêtre, pour qu'elle tienne dans\n"
                                   "L × H pixels, ses proportions gardées (NOM_LxH.jpg) ;\n"
                                   "une image qui y tient déjà n'est pas agrandie");
         },
     .sansFenetre = true,
     .reglage = true},
    {.nom = u"--pourcent",
     .court = nullptr,
     .valeur = u"P",
     .prendre =
         [](Arguments& a, const QString& valeur) {
             // The percentage travels in the `largeur` field: "--pourcent 50" stores 50 there, and
             // only the rule tells that it is not in pixels. Whoever reads `largeur` has to look
             // at `regle` first.
             a.sortie.regle = travail::Regle::Pourcent;
             return Entier(valeur, travail::kPourcentMinimal, travail::kPourcentMaximal,
                           &a.sortie.largeur,
                           QStringLiteral("pourcentage %1 : choisir de %2 à %3"));
         },
     .aide =
         [] {
             return QStringLiteral("réduit chaque image, sans fenêtre, à P % de chaque côté,\n"
                                   "P de %1 à %2 (NOM_Ppc.jpg)")
                 .arg(travail::kPourcentMinimal)
                 .arg(travail::kPourcentMaximal);
         },
     .sansFenetre = true,
     .reglage = true},
    {.nom = u"--remplir",
     .court = nullptr,
     .valeur = u"LxH",
     .prendre =
         [](Arguments& a, const QString& valeur) {
             return PrendreBoite(a, valeur, travail::Regle::Remplir, QStringLiteral("--remplir"));
         },
     .aide =
         [] {
             return QStringLiteral("réduit chaque image, sans fenêtre, à L × H pixels exactement\n"
                                   "(une publication en portrait : 1080x1350) : réduite pour\n"
                                   "couvrir ce cadre, puis coupée au centre ; une image trop\n"
                                   "petite pour le couvrir n'est pas agrandie, seulement coupée\n"
                                   "à ses proportions");
         },
     .sansFenetre = true,
     .reglage = true},
    {.nom = u"--nom",
     .court = nullptr,
     .valeur = u"MODELE",
     .prendre =
         [](Arguments& a, const QString& valeur) {
             // Stored before it is checked; a refused model goes no further, since Analyser then
             // returns an Arguments made anew.
             a.sortie.modele = valeur;
             return lot::RefusModele(valeur);
         },
     .aide =
         [] {
             return QStringLiteral("nom des images réduites, sans l'extension (%1 par\n"
                                   "défaut) : {nom} le nom de l'original sans son extension,\n"
                                   "{taille}"
                                   " ce que dit le cadre (1600, 1600x1200, 50pc), {largeur} et\n"
                                   "{hauteur} la taille de l'image réduite. Sans {nom}, deux\n"
                                   "images d'un même dossier sont refusées ; -2, -3… si le nom\n"
                                   "est pris")
                 .arg(QString::fromUtf16(travail::kModeleParDefaut));
         },
     .reglage = true},
    {.nom = u"--qualite",
     .court = u"-q",
     .valeur = u"Q",
     .prendre =
         [](Arguments& a, const QString& valeur) {
             return Entier(valeur, travail::kQualiteMinimale, travail::kQualiteMaximale,
                           &a.sortie.qualite, QStringLiteral("qualité %1 : choisir de %2 à %3"));
         },
     .aide =
         [] {
             return QStringLiteral("qualité de %1 à %2 (%3 si elle n'est pas donnée), celle\n"
                                   "de la bibliothèque de chaque format : JPEG, WebP, AVIF")
                 .arg(travail::kQualiteMinimale)
                 .arg(travail::kQualiteMaximale)
                 .arg(travail::kQualiteSauvegarde);
         },
     .reglage = true},
    {.nom = u"--poids",
     .court = nullptr,
     .valeur = u"N",
     .prendre =
         [](Arguments& a, const QString& valeur) {
             // The lower bound is 1 because a poidsKo of 0 stands for no bound: Analyser and
             // Rapporter both test for more than 0.
             return Entier(valeur, 1, travail::kPoidsMaximalKo, &a.sortie.poidsKo,
                           QStringLiteral("poids %1 : choisir de %2 à %3 Ko"));
         },
     .aide =
         [] {
             return QStringLiteral("au plus N Ko (de 1000 octets) par image, N de 1 à %1 :\n"
                                   "la plus haute qualité, jusqu'à Q (%2 si elle n'est pas\n"
                                   "donnée), dont le fichier tient dans N Ko ; si même la\n"
                                   "qualité 1 est trop lourde, l'image est enregistrée à la\n"
                                   "qualité 1 et le compte rendu le dit")
                 .arg(travail::kPoidsMaximalKo)
                 .arg(travail::kQualitePlafondPoids);
         },
     .reglage = true},
    {.nom = u"--format",
     .court = u"-f",
     .valeur = u"F",
     .prendre = PrendreFormat,
     .aide = AideFormat,
     .reglage = true},
    {.nom = u"--lisse",
     .court = nullptr,
     .valeur = nullptr,
     .prendre =
         [](Arguments& a, const QString&) {
             // The field alone cannot tell a choice from a default. Analyser looks for this option
             // or its opposite among those given, and computes the default when it finds neither.
             a.sortie.lisse = true;
             return QString();
         },
     .aide =
         [] {
             return QStringLiteral("réduit en lissant l'image (filtre de Lanczos) au lieu d'en\n"
                                   "prendre un pixel sur N : rayures fines, grain et petits\n"
                                   "textes restent nets, sans motifs parasites. C'est le cas\n"
                                   "par défaut à toute taille autre que %1")
                 .arg(travail::TexteLargeurs());
         },
     .reglage = true},
    {.nom = u"--sans-lissage",
     .court = nullptr,
     .valeur = nullptr,
     .prendre =
         [](Arguments& a, const QString&) {
             a.sortie.lisse = false;
             return QString();
         },
     .aide =
         [] {
             return QStringLiteral("prend un pixel de l'original par pixel réduit, sans\n"
                                   "lisser, même au-delà de %1")
                 .arg(travail::TexteLargeurs());
         },
     .reglage = true},
    {.nom = kOptionMetadonnees,
     .court = nullptr,
     .valeur = u"M",
     .prendre = PrendreMetadonnees,
     .aide =
         [] {
             return QStringLiteral("ce que l'image garde des données de la photo (EXIF, XMP) :\n"
                                   "essentielles : dates, appareil, objectif, exposition,\n"
                                   "auteur, droits et description, sans la position GPS ;\n"
                                   "toutes : tout EXIF et XMP, la position comprise, sauf la\n"
                                   "vignette et les notes du fabricant ; aucune : rien.\n"
                                   "Par défaut essentielles, et aucune à %1, où l'image\n"
                                   "est celle de la fenêtre principale")
                 .arg(travail::TexteLargeurs());
         },
     .reglage = true},
    {.nom = u"--date-fichier",
     .court = nullptr,
     .valeur = nullptr,
     .prendre =
         [](Arguments& a, const QString&) {
             a.sortie.dateOriginale = true;
             return QString();
         },
     .aide =
         [] {
             return QStringLiteral("donne à chaque image réduite la date de modification de\n"
                                   "son original, qui la garde à sa place dans une chronologie");
         },
     .reglage = true},
    {.nom = u"--dossier",
     .court = u"-d",
     .valeur = u"D",
     .prendre = PrendreDossier,
     .aide =
         [] {
             return QStringLiteral("enregistre les images réduites dans le dossier D, créé\n"
                                   "s'il n'existe pas ; avec --recursif, les sous-dossiers y\n"
                                   "gardent leur arborescence");
         }},
    {.nom = u"--recursif",
     .court = nullptr,
     .valeur = nullptr,
     .prendre =
         [](Arguments& a, const QString&) {
             a.recursif = true;
             return QString();
         },
     .aide = [] { return QStringLiteral("prend aussi les images des sous-dossiers"); }},
    {.nom = u"--toujours",
     .court = nullptr,
     .valeur = nullptr,
     .prendre =
         [](Arguments& a, const QString&) {
             a.toujours = true;
             return QString();
         },
     .aide =
         [] {
             return QStringLiteral("réduit de nouveau une image déjà réduite : sinon, quand\n"
                                   "son nom de sortie est pris par ce qu'une réduction\n"
                                   "précédente en a fait, elle est laissée (« déjà réduite »)");
         }},
    {.nom = u"--fenetre",
     .court = nullptr,
     .valeur = nullptr,
     .prendre =
         [](Arguments& a, const QString&) {
             // The one difference from --lot, whose `prendre` does nothing: both open the batch
             // window by their `fenetreLot` mark, and this one also asks for the start.
             a.lancer = true;
             return QString();
         },
     .aide =
         [] {
             return QStringLiteral("ouvre la fenêtre « Réduire plusieurs images » avec ces\n"
                                   "choix et ces fichiers, même un seul, et la lance aussitôt :\n"
                                   "chaque fichier, le bilan, puis Ouvrir le dossier et Fermer");
         },
     .fenetreLot = true},
    {.nom = u"--lot",
     .court = nullptr,
     .valeur = nullptr,
     .prendre = [](Arguments&, const QString&) { return QString(); },
     .aide =
         [] {
             return QStringLiteral("ouvre la fenêtre « Réduire plusieurs images » avec ces\n"
                                   "choix et ces fichiers, même un seul, sans la lancer");
         },
     .fenetreLot = true},
    // These two answer at once, whatever follows them.
    {.nom = u"--help",
     .court = u"-h",
     .valeur = nullptr,
     .prendre =
         [](Arguments& a, const QString&) {
             // Setting the mode is what ends the parse. What comes before still counts: "--help
             // --inconnu" shows the help, while "--inconnu --help" is an error.
             a.mode = Arguments::Mode::Aide;
             return QString();
         },
     .aide = [] { return QStringLiteral("affiche cette aide"); }},
    {.nom = u"--version",
     .court = nullptr,
     .valeur = nullptr,
     .prendre =
         [](Arguments& a, const QString&) {
             a.mode = Arguments::Mode::Version;
             return QString();
         },
     .aide = [] { return QStringLiteral("affiche la version"); }},
};

// Gives the row of the table itself, so the long and short names lead to the same pointer. That is
// how Analyser sees "-l 500 --largeur 600" as one option given twice, and why it can compare
// pointers. Null for an unknown name, which callers must test.
const Option* OptionNommee(const QString& nom) {
    for (const Option& option : kOptions)
        if (nom == QStringView(option.nom) || (option.court && nom == QStringView(option.court)))
            return &option;
    return nullptr;
}

// The options that run the batch, by name: "--largeur, --fenetre ou --lot".
QString NomsDuLot() {
    QStringList noms;
    for (const Option& option : kOptions)
        if (option.sansFenetre || option.fenetreLot)
            noms << QString::fromUtf16(option.nom);
    // takeLast needs a list that is not empty: the table must keep at least one row marked
    // `sansFenetre` or `fenetreLot`.
    const QString dernier = noms.takeLast();
    return noms.isEmpty() ? dernier
                          : noms.join(QStringLiteral(", ")) + QStringLiteral(" ou ") + dernier;
}

// The batch window opened from outside without a size: at the main window's width at start, as
// when it opens over it; the other choices as given.
travail::Sortie SortieDeFenetreSeule(travail::Sortie sortie) {
    // Works on a copy, so quality, format and the like pass through unchanged. Smoothing and
    // metadata have defaults drawn from the rule: a caller that wants them to match this one has
    // to compute them afterwards.
    sortie.regle = travail::Regle::Fenetre;
    sortie.largeur = travail::kOptionsLargeur.front().largeur;
    return sortie;
}

// The options before "--", by their names as given.
QStringList OptionsDonnees(const QStringList& arguments) {
    QStringList options;
    for (const QString& argument : arguments) {
        if (argument == u"--")
            break;
        // Without "=", indexOf gives -1 and left(-1) returns the whole string: "-d" stays "-d",
        // while "--largeur=500" becomes "--largeur".
        if (argument.startsWith(u'-'))
            options << argument.left(argument.indexOf(u'='));
    }
    return options;
}

// The help of one entry of the usage: its names, then its text in a column of its own.
QString Aide(const QString& noms, const QString& texte) {
    // The names take the first 19 characters of a line, indent of two and gap of two at least
    // included. "  -l, --largeur N" is 17 long, which leaves exactly the gap; one character more
    // and the text would start on the next line. Later lines of the text get the same margin, so
    // the texts must carry their own line breaks.
    constexpr qsizetype kColonne = 19;
    const QString marge(kColonne, u' ');
    QString lignes = QStringLiteral("  ") + noms;
    // Names too long for the margin put the text on the next line.
    lignes +=
        lignes.size() + 2 <= kColonne ? QString(kColonne - lignes.size(), u' ') : u'\n' + marge;
    lignes += QString(texte).replace(u'\n', u'\n' + marge);
    return lignes + u'\n';
}

} // namespace

// A view on the static table: it stays valid for the whole run, and its order is that of the help.
std::span<const Option> Options() {
    return kOptions;
}

// The loop reads one argument after another and stops at the first fault; the checks that follow
// need the full set of options, so their result does not depend on the order typed. It relies on a
// new Arguments having the mode Fenetre: the loop takes another mode as the sign of an option that
// answers at once.
Arguments Analyser(const QStringList& arguments) {
    Arguments a;
    bool optionsOuvertes = true;
    // An option given twice is refused rather than one of them silently ignored.
    QList<const Option*> vues;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Files and options may be mixed: "a.jpg -l 500 b.jpg" gives two files. A lone "-" is a
        // file name, and so is whatever follows "--", dashes or not.
        if (!optionsOuvertes || !argument.startsWith(u'-') || argument == u"-") {
            a.fichiers << argument;
            continue;
        }
        if (argument == u"--") {
            optionsOuvertes = false;
            continue;
        }
        // "--largeur 500" and "--largeur=500" alike; "-l 500" for short.
        const qsizetype egal =
            argument.startsWith(QStringLiteral("--")) ? argument.indexOf(u'=') : -1;
        // Only long names are cut at "=". "-l=500" is looked up whole, matches no row and is
        // refused as unknown.
        const Option* option = OptionNommee(egal < 0 ? argument : argument.left(egal));
        // A value given to a flag, as in "--lisse=1", is refused too, rather than dropped in
        // silence.
        if (option == nullptr || (egal >= 0 && option->valeur == nullptr))
            return Erreur(QStringLiteral("option inconnue : %1").arg(argument));
        const QString nom = QString::fromUtf16(option->nom);
        if (vues.contains(option))
            return Erreur(QStringLiteral("option donnée deux fois : %1").arg(nom));
        vues << option;
        QString valeur;
        if (egal >= 0) {
            // Cut at the first "=", so a value may hold others: "--nom=a=b" gives "a=b". Nothing
            // after the sign gives an empty value, left to `prendre` to judge.
            valeur = argument.mid(egal + 1);
        } else if (option->valeur != nullptr) {
            if (i + 1 == arguments.size())
                return Erreur(QStringLiteral("il manque la valeur de %1").arg(nom));
            // The next argument is the value whatever it begins with, and moving `i` keeps it from
            // being read again as a file or an option. In "--largeur -- a.jpg" the "--" is
            // therefore a width, which Entier refuses.
            valeur = arguments[++i];
        }
        if (const QString refus = option->prendre(a, valeur); !refus.isEmpty())
            return Erreur(refus);
        // An option that sets the mode (--help, --version) answers at once.
        if (a.mode != Arguments::Mode::Fenetre)
            return a;
    }
    // Asks whether one of the options given has this mark in the table; the mark is passed as a
    // pointer to the field.
    const auto vue = [&](bool Option::*quoi) {
        return std::any_of(vues.begin(), vues.end(), [&](const Option* o) { return o->*quoi; });
    };
    // An option given twice was refused above, so a count over one means that both window options
    // are there.
    const int fenetres =
        int(std::count_if(vues.begin(), vues.end(), [](const Option* o) { return o->fenetreLot; }));
    if (fenetres > 1)
        return Erreur(QStringLiteral("--fenetre et --lot ne vont pas ensemble"));
    // One frame: each of them sets the size rule.
    QStringList cadres;
    // In the order typed, so the refusal names the first two as the user wrote them: "--boite
    // 800x600 --largeur 500" names --boite, then --largeur.
    for (const Option* option : vues)
        if (option->sansFenetre)
            cadres << QString::fromUtf16(option->nom);
    if (cadres.size() > 1)
        return Erreur(QStringLiteral("%1 et %2 ne vont pas ensemble : un seul cadre")
                          .arg(cadres[0], cadres[1]));
    // --dossier, --recursif and --toujours are not marked as settings, so they leave this false
    // when given alone.
    a.reglagesDonnes = vue(&Option::reglage);
    // The batch window without a size opens at the main window's; the defaults follow the size.
    if (fenetres > 0 && !vue(&Option::sansFenetre))
        a.sortie = SortieDeFenetreSeule(a.sortie);
    const Option* lisse = OptionNommee(QStringLiteral("--lisse"));
    const Option* sansLissage = OptionNommee(QStringLiteral("--sans-lissage"));
    if (vues.contains(lisse) && vues.contains(sansLissage))
        return Erreur(QStringLiteral("--lisse ne va pas avec --sans-lissage"));
    // Has to follow the choice of the window's rule above, since the default is drawn from it. The
    // loop could not do this: --largeur may come after the files or after other options.
    if (!vues.contains(lisse) && !vues.contains(sansLissage))
        a.sortie.lisse = travail::LisseParDefaut(a.sortie.regle);
    // A lossless format has no quality to choose, nor to lower under a weight.
    if (a.sortie.format != travail::FormatSortie::Origine &&
        !travail::EcrivainDe(a.sortie.format).avecPerte)
        for (const Option* option : vues)
            if (option == OptionNommee(QStringLiteral("--qualite")) ||
                option == OptionNommee(QStringLiteral("--poids")))
                return Erreur(QStringLiteral("%1 ne va pas avec --format %2 : le %3 est sans "
                                             "perte et n'a pas de qualité, ni à choisir ni à "
                                             "baisser pour tenir un poids")
                                  .arg(QString::fromUtf16(option->nom),
                                       travail::EcrivainDe(a.sortie.format).mot,
                                       travail::EcrivainDe(a.sortie.format).nom));
    // Same reasoning as for smoothing: the rule decides only when the user said nothing, and it
    // must be final by now.
    if (std::none_of(vues.begin(), vues.end(), [](const Option* o) {
            return QStringView(o->nom) == QStringView(kOptionMetadonnees);
        }))
        a.sortie.metadonnees = travail::MetadonneesPour(a.sortie.regle);
    if (vue(&Option::sansFenetre) || fenetres > 0) {
        // Refused only where a batch was asked for. Without options, no file is a plain start of
        // the program.
        if (a.fichiers.isEmpty())
            return Erreur(QStringLiteral("aucun fichier à réduire"));
        // A weight alone asks for the best picture that fits, not for the window's quality.
        if (a.sortie.poidsKo > 0 && !std::any_of(vues.begin(), vues.end(), [](const Option* o) {
                return QStringView(o->nom) == u"--qualite";
            }))
            a.sortie.qualite = travail::kQualitePlafondPoids;
        // A window option wins over the frame: "--largeur 500 a.jpg" runs headless, while
        // "--largeur 500 --fenetre a.jpg" opens the batch window set to 500.
        a.mode = fenetres > 0 ? Arguments::Mode::FenetreLot : Arguments::Mode::SansFenetre;
        return a;
    }
    // Every other option shapes the batch alone.
    if (!vues.isEmpty())
        return Erreur(QStringLiteral("%1 ne va qu'avec %2")
                          .arg(QString::fromUtf16(vues.constFirst()->nom), NomsDuLot()));
    // A folder alone is many pictures.
    if (a.fichiers.size() == 1 && !plateforme::IsFolder(a.fichiers.constFirst())) {
        // One file that is not a folder goes to the main window; one folder, or several files, to
        // the batch window at its own width.
        a.mode = Arguments::Mode::Ouvrir;
    } else if (!a.fichiers.isEmpty()) {
        a.mode = Arguments::Mode::FenetreLot;
        a.sortie = SortieDeFenetreSeule(a.sortie);
    }
    // With neither file nor option, the mode is still the Fenetre it began with.
    return a;
}

// Judges by the names alone, without parsing values. A word in "--" counts even when unknown, so
// "--inconnu" gives true like "--largeur"; a word with one dash counts only if the table has it,
// so "-x" gives false. A request for the batch window is tested first, because it may come with a
// frame: "--largeur 500 --fenetre" gives false.
bool SansFenetre(const QStringList& arguments) {
    if (DemandeFenetre(arguments))
        return false;
    for (const QString& argument : OptionsDonnees(arguments))
        if (argument.startsWith(QStringLiteral("--")) ||
            (OptionNommee(argument) != nullptr && argument.size() == 2))
            return true;
    return false;
}

// Looks only at the names before "--", and does not say whether the line is valid: "--fenetre
// --lot" gives true here, and is refused by Analyser. After "--", a "--fenetre" is a file name and
// does not count.
bool DemandeFenetre(const QStringList& arguments) {
    const QStringList options = OptionsDonnees(arguments);
    return std::any_of(options.begin(), options.end(), [](const QString& nom) {
        const Option* option = OptionNommee(nom);
        return option != nullptr && option->fenetreLot;
    });
}

QString Usage() {
    QString options;
    for (const Option& option : kOptions) {
        // Built as the user types it, short name first: "-l, --largeur N". The text comes from the
        // row's own function, called at each use.
        QString noms = QString::fromUtf16(option.nom);
        if (option.court)
            noms = QString::fromUtf16(option.court) + QStringLiteral(", ") + noms;
        if (option.valeur)
            noms += u' ' + QString::fromUtf16(option.valeur);
        options += Aide(noms, option.aide());
    }
    // Added by hand: the parser handles "--" itself, and the table has no row for it.
    options += Aide(QStringLiteral("--"),
                    QStringLiteral("termine les options : ce qui suit est un nom de fichier,\n"
                                   "même s'il commence par « - »"));
    // The text ends without a line break because Ecrire adds one. The exit codes it lists are
    // those returned by the two functions that run without a window: a change there has to be made
    // here too.
    return QStringLiteral(
               "Usage : kelmo_resizer [FICHIER|DOSSIER…]\n"
               "        kelmo_resizer --largeur N [OPTION…] [--] FICHIER|DOSSIER…\n"
               "        kelmo_resizer --boite LxH|--pourcent P|--remplir LxH [OPTION…] [--] …\n"
               "        kelmo_resizer --fenetre|--lot [OPTION…] [--] FICHIER|DOSSIER…\n"
               "\n"
               "Sans argument, ouvre la fenêtre du programme. Avec une image, l'y ouvre ; avec\n"
               "plusieurs, ou un dossier, ouvre la fenêtre « Réduire plusieurs images ».\n"
               "Un dossier donne les images qu'il contient, par ordre de nom, sans celles\n"
               "qu'une réduction précédente en a faites (reconnues à ce qu'elles\n"
               "gardent de leur original, non à leur nom).\n"
               "\n") +
           options +
           QStringLiteral(
               "\n"
               "Aucun fichier existant n'est jamais remplacé et les originaux ne sont pas "
               "modifiés.\n"
               "Code de sortie : 0 si toutes les images sont réduites, 1 si certaines sont\n"
               "refusées, 2 si la ligne de commande est incorrecte, 3 si le compte rendu n'a\n"
               "pas pu être écrit en entier, 130 ou 143 si la réduction est interrompue\n"
               "(Ctrl+C, SIGTERM).");
}

namespace {

// Tells what became of one file: a line on `sortie` for a file written or left as an earlier run
// made it, one on `erreurs` for each of its remarks (why it was refused, what the user must know
// of a file written). False when a line could not be written whole.
bool Rapporter(const lot::Resultat& fait, const Arguments& arguments, std::FILE* sortie,
               std::FILE* erreurs) {
    bool ecrit = true;
    const auto dire = [&](std::FILE* vers, const QString& ligne) {
        // Ecrire stands first so that a failed line does not keep the next ones from being tried;
        // `ecrit` remembers the failure.
        ecrit = Ecrire(vers, ligne) && ecrit;
    };
    // The first case that holds gives the line. A refused file fits none of them: nothing goes to
    // `sortie`, and its remarks below are what tells of it.
    if (!fait.laissee.isEmpty()) {
        dire(sortie, QStringLiteral("%1 : %2, %3").arg(fait.source, fait.laissee, lot::Etat(fait)));
    } else if (fait.dejaReduite) {
        dire(sortie, QStringLiteral("%1 → %2 (%3)")
                         .arg(fait.source, Montre(fait, arguments.dossier), lot::Etat(fait)));
    } else if (fait.reussi) {
        // Under a weight bound, the quality it chose (a lossless file has none); under a further
        // name, why.
        QString qualite = arguments.sortie.poidsKo > 0 && fait.qualite > 0
                              ? QStringLiteral(", qualité %1").arg(fait.qualite)
                              : QString();
        if (!fait.motif.isEmpty())
            qualite += QStringLiteral(", ") + fait.motif;
        // The quality and the reason bring their own comma, so the brackets close well without
        // them: "a.jpg → a_500.jpg (500 × 333)", or "(500 × 333, qualité 82)" under a weight
        // bound.
        dire(sortie, QStringLiteral("%1 → %2 (%3 × %4%5)")
                         .arg(fait.source, Montre(fait, arguments.dossier))
                         .arg(fait.tailleSortie.width())
                         .arg(fait.tailleSortie.height())
                         .arg(qualite));
    }
    for (const QString& remarque : lot::Remarques(fait, arguments.sortie))
        dire(erreurs,
             QStringLiteral("%1 : %2").arg(fait.source, plateforme::ErrorBoxText(remarque)));
    return ecrit;
}

} // namespace

// Expands the folders, checks the names, makes the output folder, runs the batch and reports as it
// goes. Returns 0, 1 when something was refused or the folder could not be made, 2 for names that
// clash, 3 for an incomplete report. `annuler` may be set from elsewhere during the run: the
// summary is still written.
int ExecuterSansFenetre(const Arguments& arguments, std::FILE* sortie, std::FILE* erreurs,
                        const std::atomic<bool>& annuler) {
    // Sorts the arguments into files to reduce, refusals, and files left aside; the three are
    // reported at different moments below.
    const lot::Contenu contenu = lot::Developper(arguments.fichiers, arguments.recursif);
    QList<lot::Resultat> memes;
    lot::Demande demande{lot::SansDoublons(contenu.fichiers, &memes), arguments.sortie,
                         arguments.dossier};
    // One subfolder for each file, at the same index. It must be filled from the list without
    // duplicates, or the two lists would shift against each other.
    for (const QString& fichier : demande.fichiers)
        demande.sousDossiers << contenu.sousDossiers.value(fichier);
    demande.toujours = arguments.toujours;
    // Before anything is written: a name that would be given twice is a mistake in the command.
    if (const QString refus = lot::RefusDesNoms(demande); !refus.isEmpty()) {
        Ecrire(erreurs, QStringLiteral("kelmo_resizer : %1").arg(plateforme::ErrorBoxText(refus)));
        return 2;
    }
    // A signal ends the process at once, once no file is being written.
    demande.abandonnerLesLectures = true;
    const int nombre = int(demande.fichiers.size());
    // `finis` holds the result of each rank, null while it is not done. `ecrits` is both the
    // number of lines already out and the next rank to report.
    std::vector<const lot::Resultat*> finis(size_t(nombre), nullptr);
    int ecrits = 0;
    lot::Bilan bilan;
    // A report that cannot be written (a closed pipe, a full disk) does not stop the batch; it
    // is told by the exit code once every file is done.
    bool rapportEcrit = true;
    // Made only after the check of the names, so a mistaken command leaves no empty folder behind.
    // A folder already there is not announced.
    if (!arguments.dossier.isEmpty() && !QFileInfo(arguments.dossier).isDir()) {
        if (!QDir().mkpath(arguments.dossier)) {
            Ecrire(erreurs, QStringLiteral("kelmo_resizer : impossible de créer le dossier %1.")
                                .arg(arguments.dossier));
            return 1;
        }
        rapportEcrit = Ecrire(sortie, QStringLiteral("Dossier %1 créé").arg(arguments.dossier));
    }
    // What could not even enter the batch is told before it starts, and counted so that the
    // summary covers it.
    for (const lot::Resultat& refus : contenu.refus) {
        bilan.Compter(refus);
        rapportEcrit = Rapporter(refus, arguments, sortie, erreurs) && rapportEcrit;
    }
    const auto sortir = [&] {
        for (; ecrits < nombre && finis[size_t(ecrits)]; ++ecrits) {
            bilan.Compter(*finis[size_t(ecrits)]);
            rapportEcrit =
                Rapporter(*finis[size_t(ecrits)], arguments, sortie, erreurs) && rapportEcrit;
        }
    };
    // Files end in any order; lines come out in the order the files were given.
    const QList<lot::Resultat> resultats =
        lot::Executer(demande, annuler, [&](int rang, const lot::Resultat& r) {
            // Only the address is kept, and it may be read much later, when an earlier rank ends:
            // the result must stay in place until then. Nothing here locks `finis`, `ecrits` or
            // `bilan`, so these calls have to come one at a time.
            finis[size_t(rang)] = &r;
            sortir();
        });
    // Stopped: the files never started have no line.
    for (int i = 0; i < nombre; ++i)
        finis[size_t(i)] = &resultats[i];
    // The pointers now lead into `resultats`, which must have one entry for each file in the order
    // of the request. No gap is left, so this runs to the end; `ecrits` does not go back, so no
    // line comes out twice.
    sortir();
    // After the files they name.
    for (const lot::Resultat& laissee : contenu.laissees + memes) {
        bilan.Compter(laissee);
        rapportEcrit = Rapporter(laissee, arguments, sortie, erreurs) && rapportEcrit;
    }
    // The summary comes last and is tried even when an earlier line was lost, since Ecrire is
    // evaluated first.
    rapportEcrit = Ecrire(sortie, bilan.Resume()) && rapportEcrit;
    if (!rapportEcrit) {
        // Said where it still can be.
        Ecrire(erreurs, QStringLiteral("kelmo_resizer : le compte rendu n'a pas pu être écrit en "
                                       "entier."));
        // Takes precedence over 1: whoever reads the code then knows that the report itself cannot
        // be relied on, whatever became of the images.
        return 3;
    }
    return bilan.refusees == 0 ? 0 : 1;
}

namespace {

// Set by SIGINT and SIGTERM: the headless batch then starts no more files, and stops waiting for
// those being read.
std::atomic<bool> gArret{false};
// Keeps the number for the exit code; 0 means no signal, as signal numbers start at 1. It is apart
// from gArret because the batch takes an atomic flag, which other threads may read, while this
// type is the one the language lets a handler write.
volatile std::sig_atomic_t gSignal = 0;

// Two stores and nothing more: a handler may interrupt the program anywhere, in the middle of an
// allocation or of a write, so it must not allocate, lock or print. The number is set before the
// flag, so that it is there once the batch sees the stop. A second signal replaces the number of
// the first.
extern "C" void SurSignal(int numero) {
    gSignal = numero;
    gArret = true;
}

// Ctrl+C and SIGTERM stop the batch at once but for the files being written, so that no file is
// left half written (nor its temporary file); a closed pipe fails the writes to it instead of
// killing the batch.
void PreparerSignaux() {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = SurSignal;
    sigemptyset(&action.sa_mask);
    // System calls cut short by the signal start again where they can, instead of failing:
    // otherwise a file being written when Ctrl+C comes could fail for that reason alone.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

// Returns the exit code of the process for the modes that end here, and -1 for those that need a
// window, which the caller then has to open. No code returned here is negative, so the two cannot
// be confused.
int ExecuterSiSansFenetre(const Arguments& arguments) {
    switch (arguments.mode) {
    case Arguments::Mode::Aide:
        Ecrire(stdout, Usage());
        return 0;
    case Arguments::Mode::Version:
        Ecrire(stdout, QStringLiteral("Kelmo Resizer ") + QString::fromUtf8(kelmo::kVersion));
        return 0;
    case Arguments::Mode::Erreur:
        // The fault in one line, and where the help is: the whole usage would bury it.
        Ecrire(stderr, QStringLiteral("kelmo_resizer : %1\nkelmo_resizer --help pour l'aide.")
                           .arg(plateforme::ErrorBoxText(arguments.erreur)));
        return 2;
    case Arguments::Mode::SansFenetre: {
        // Installed before the batch starts, and in this mode alone: the window modes keep the
        // usual effect of these signals.
        PreparerSignaux();
        const int code = ExecuterSansFenetre(arguments, stdout, stderr, gArret);
        // Read after the batch, so a signal that comes once the last file is done still gives the
        // code of an interruption.
        if (gSignal == 0)
            return code;
        // Interrupted: the shell's code for the signal, once the summary is out. Files still
        // being read are left to their threads, inside the readers' libraries: the process
        // ends here, without running the destructors of statics those may be using.
        std::fflush(stdout);
        // Needed because _Exit does not flush the streams.
        std::fflush(stderr);
        // SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143, the two codes announced by the
        // help.
        std::_Exit(128 + int(gSignal));
    }
    default:
        return -1;
    }
}

} // namespace commande
