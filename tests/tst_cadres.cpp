#include "coeur/Lecture.h"
#include "coeur/Lot.h"
#include "coeur/Noms.h"
#include "coeur/Sortie.h"
#include "coeur/Travail.h"
#include "commande/Commande.h"
#include "fixtures.h"
#include "formatwriters.h"
#include "plateforme/io/Memory.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using travail::Regle;

Q_DECLARE_METATYPE(travail::Regle)

namespace {

travail::Sortie Cadre(Regle regle, int largeur, int hauteur = 0, bool lisse = true) {
    travail::Sortie sortie = travail::SortiePour(1600, lisse);
    sortie.regle = regle;
    sortie.largeur = largeur;
    sortie.hauteur = hauteur;
    return sortie;
}

// Three bands side by side, red, green and blue, each `bande` wide: a cut off its centre by a
// pixel shows another colour.
QImage Bandes(int bande, int hauteur) {
    QImage image(3 * bande, hauteur, QImage::Format_RGB888);
    QPainter peintre(&image);
    peintre.fillRect(0, 0, bande, hauteur, Qt::red);
    peintre.fillRect(bande, 0, bande, hauteur, Qt::green);
    peintre.fillRect(2 * bande, 0, bande, hauteur, Qt::blue);
    return image;
}

// The headless batch's exit code, its report left aside.
int SansFenetre(const commande::Arguments& arguments) {
    std::FILE* sortie = std::tmpfile();
    std::FILE* erreurs = std::tmpfile();
    const std::atomic<bool> jamais{false};
    const int code = commande::ExecuterSansFenetre(arguments, sortie, erreurs, jamais);
    std::fclose(sortie);
    std::fclose(erreurs);
    return code;
}

} // namespace

// The frames of the batch (a box, a percentage, a fill) and the names it gives their outputs.
class TestCadres : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString Write(const QString& name, const QByteArray& bytes) {
        return fixtures::WriteIn(dir.path(), name, bytes);
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // Each rule's saved size at the edges: wide, tall, exact, a pixel over, a line of pixels,
    // and a picture smaller than the frame, which is never enlarged.
    void framesAtTheEdges_data() {
        QTest::addColumn<Regle>("regle");
        QTest::addColumn<int>("largeur");
        QTest::addColumn<int>("hauteur");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("saved");
        const struct {
            const char* nom;
            Regle regle;
            int largeur, hauteur;
            QSize source, saved;
        } cases[] = {
            {"side wide", Regle::PlusGrandCote, 1600, 0, {4000, 3000}, {1600, 1200}},
            {"side tall", Regle::PlusGrandCote, 1600, 0, {3000, 4000}, {1200, 1600}},
            {"side one over", Regle::PlusGrandCote, 1600, 0, {1601, 1200}, {1600, 1199}},
            {"side smaller", Regle::PlusGrandCote, 1600, 0, {800, 600}, {800, 600}},
            {"box wide", Regle::Boite, 1600, 1200, {4000, 2000}, {1600, 800}},
            {"box tall", Regle::Boite, 1600, 1200, {3000, 4000}, {900, 1200}},
            {"box exact", Regle::Boite, 1600, 1200, {1600, 1200}, {1600, 1200}},
            {"box one over in width", Regle::Boite, 1600, 1200, {1601, 1200}, {1600, 1199}},
            {"box one over in height", Regle::Boite, 1600, 1200, {1600, 1201}, {1599, 1200}},
            {"box larger than the picture", Regle::Boite, 1600, 1200, {800, 1100}, {800, 1100}},
            {"box, a column", Regle::Boite, 1600, 1200, {1, 5000}, {1, 1200}},
            {"box, a row", Regle::Boite, 1600, 1200, {5000, 1}, {1600, 1}},
            {"box, the other side within", Regle::Boite, 1600, 1200, {2000, 1000}, {1600, 800}},
            {"percent 1", Regle::Pourcent, 1, 0, {4000, 3000}, {40, 30}},
            {"percent 100", Regle::Pourcent, 100, 0, {4031, 3023}, {4031, 3023}},
            {"percent, halves to even", Regle::Pourcent, 50, 0, {3, 5}, {2, 2}},
            {"percent 1 of a column", Regle::Pourcent, 1, 0, {1, 5000}, {1, 50}},
            {"fill wide", Regle::Remplir, 1080, 1350, {4000, 3000}, {1080, 1350}},
            {"fill tall", Regle::Remplir, 1080, 1350, {3000, 6000}, {1080, 1350}},
            {"fill exact", Regle::Remplir, 1080, 1350, {1080, 1350}, {1080, 1350}},
            {"fill one over", Regle::Remplir, 1080, 1350, {1081, 1350}, {1080, 1350}},
            {"fill, too small: cut alone", Regle::Remplir, 1080, 1350, {800, 600}, {480, 600}},
            {"fill, a column", Regle::Remplir, 1080, 1350, {1, 5000}, {1, 1}},
            {"fill a square", Regle::Remplir, 500, 500, {4000, 3000}, {500, 500}},
        };
        for (const auto& c : cases)
            QTest::newRow(c.nom) << c.regle << c.largeur << c.hauteur << c.source << c.saved;
    }
    void framesAtTheEdges() {
        QFETCH(Regle, regle);
        QFETCH(int, largeur);
        QFETCH(int, hauteur);
        QFETCH(QSize, source);
        QFETCH(QSize, saved);
        const travail::Sortie sortie = Cadre(regle, largeur, hauteur);
        QCOMPARE(travail::TailleSauvee(source, sortie), saved);
        // The part cut keeps the frame's shape and lies within the picture.
        const QRect part = travail::Recadrage(source, sortie);
        QVERIFY(QRect(QPoint(0, 0), source).contains(part));
        if (regle != Regle::Remplir)
            QCOMPARE(part.size(), source);
    }

    // The fill cuts the centre, on every route: the file read for a reduction (sampled, or
    // decoded and filtered) and the whole picture reduced give the same bytes, turned as the
    // file says.
    void fillCutsTheCentre_data() {
        QTest::addColumn<bool>("lisse");
        QTest::addColumn<int>("orientation");
        for (const bool lisse : {false, true})
            for (const int orientation : {1, 6, 3})
                QTest::addRow("%s, orientation %d", lisse ? "smooth" : "nearest", orientation)
                    << lisse << orientation;
    }
    void fillCutsTheCentre() {
        QFETCH(bool, lisse);
        QFETCH(int, orientation);
        // Shown as 480 × 160 bands whatever the turn: the stored picture is turned back. The
        // bands' edges fall between a JPEG file's blocks, so that no colour bleeds across.
        QTransform retour;
        retour.rotate(orientation == 6 ? -90 : orientation == 3 ? 180 : 0);
        const QImage stockee = Bandes(160, 160).transformed(retour);
        // A JPEG turned by its EXIF tag; PNG has no tag but is read whole, as the window reads it.
        const QString nom = QString("bandes-%1-%2").arg(lisse).arg(orientation);
        const QString chemin =
            orientation == 1
                ? Write(nom + ".png", formats::WriteRgbPng(stockee))
                : Write(nom + ".jpg", fixtures::WithExifOrientation(
                                          fixtures::MakeJpegOf(stockee, 3, false), orientation));
        travail::Sortie sortie = Cadre(Regle::Remplir, 40, 50, lisse);
        sortie.format = travail::FormatSortie::Png;
        QSize taille;
        const std::optional<travail::Sauvegarde> fichier =
            travail::SauvegardeDuFichier(chemin, sortie, &taille);
        QVERIFY(fichier);
        QCOMPARE(taille, QSize(480, 160));
        QCOMPARE(fichier->taille, QSize(40, 50));
        const QImage sauvee = fixtures::ReadPicture("sauvee.png", fichier->octets);
        QCOMPARE(sauvee.size(), QSize(40, 50));
        // The part is 128 × 160 in the green band's middle: no red nor blue reaches it (a
        // JPEG's green is a little off pure).
        for (int y = 0; y < sauvee.height(); ++y)
            for (int x = 0; x < sauvee.width(); ++x) {
                const QColor c = sauvee.pixelColor(x, y);
                QVERIFY2(c.green() > 200 && c.red() < 40 && c.blue() < 40,
                         qPrintable(QString("(%1, %2) is %3").arg(x).arg(y).arg(c.name())));
            }
        // The whole picture as the window reads it, through the one save.
        const std::optional<travail::ImageLue> entiere = fixtures::Read(chemin);
        QVERIFY(entiere);
        if (!lisse || orientation == 1)
            QCOMPARE(travail::SauvegardeDe(entiere->image, sortie).octets, fichier->octets);
    }

    // A fill cuts the part before it is reduced, at the smallest decoding that keeps the part
    // twice its saved size, and the reading says what it will hold for that part.
    void fillIsReadForItsPart() {
        const QString chemin =
            Write("large.jpg", fixtures::MakeJpegOf(fixtures::Noise(4000, 1000), 3, false));
        travail::Lecture lecture;
        lecture.but = travail::But::Reduction;
        lecture.sortie = Cadre(Regle::Remplir, 400, 400);
        qint64 reserve = 0;
        lecture.reserver = [&](qint64 octets) { reserve = octets; };
        const travail::ImageLue lue = travail::LireImage(chemin, lecture);
        // The part is 1000 × 1000, 500 × 500 decoded at 1/2, which still holds its 400 × 400.
        QCOMPARE(lue.image.size(), QSize(2000, 500));
        QCOMPARE_GE(reserve, plateforme::PictureBytes(500, 500, 24));
        const travail::Sauvegarde fichier = travail::Encode(
            travail::ReduitA(lue.image, travail::TailleSauvee(lue.taille, lecture.sortie),
                             lecture.sortie),
            lecture.sortie);
        QCOMPARE(fichier.taille, QSize(400, 400));
    }

    // A frame that gives a side past the format's longest is refused with the reason, before
    // the picture is decoded; the same picture in a format that holds it is saved.
    void framePastTheFormatsSide() {
        const QString chemin = Write("bande.png", formats::WriteRgbPng(Bandes(5700, 16)));
        travail::Sortie sortie = Cadre(Regle::Pourcent, 100, 0, false);
        sortie.format = travail::FormatSortie::Webp;
        const lot::Resultat refus = lot::ReduireFichier(chemin, sortie, dir.filePath("cote"));
        QVERIFY(!refus.reussi);
        QVERIFY2(refus.raison.contains("en WebP : 17100 × 16 pixels (au plus 16383"),
                 qPrintable(refus.raison));
        QCOMPARE(refus.taille, QSize(17100, 16));
        sortie.format = travail::FormatSortie::Png;
        const lot::Resultat fait = lot::ReduireFichier(chemin, sortie, dir.filePath("cote"));
        QVERIFY2(fait.reussi, qPrintable(fait.raison));
        QCOMPARE(fait.tailleSortie, QSize(17100, 16));
    }

    // What an output's name says for each frame and template, "-2" on the second try.
    void namesOfTemplates_data() {
        QTest::addColumn<travail::Sortie>("sortie");
        QTest::addColumn<int>("rang");
        QTest::addColumn<QString>("name");
        travail::Sortie webp = travail::SortiePour(1600);
        webp.format = travail::FormatSortie::Webp;
        QTest::newRow("default") << travail::SortiePour(1600) << 1 << "IMG_2041_1600.jpg";
        QTest::newRow("default, second") << travail::SortiePour(500) << 2 << "IMG_2041_500-2.jpg";
        QTest::newRow("webp") << webp << 1 << "IMG_2041_1600.webp";
        QTest::newRow("box") << Cadre(Regle::Boite, 1600, 1200) << 1 << "IMG_2041_1600x1200.jpg";
        QTest::newRow("percent") << Cadre(Regle::Pourcent, 50) << 1 << "IMG_2041_50pc.jpg";
        QTest::newRow("fill") << Cadre(Regle::Remplir, 1080, 1350) << 3
                              << "IMG_2041_1080x1350-3.jpg";
        travail::Sortie taille = Cadre(Regle::Boite, 1600, 1600);
        taille.modele = "{largeur}x{hauteur} {nom}";
        QTest::newRow("saved size") << taille << 1 << "1200x1600 IMG_2041.jpg";
        travail::Sortie fixe = travail::SortiePour(1600);
        fixe.modele = "couverture";
        QTest::newRow("no word") << fixe << 2 << "couverture-2.jpg";
        travail::Sortie deux = travail::SortiePour(1600);
        deux.modele = "{nom}-{nom}";
        QTest::newRow("twice") << deux << 1 << "IMG_2041-IMG_2041.jpg";
    }
    void namesOfTemplates() {
        QFETCH(travail::Sortie, sortie);
        QFETCH(int, rang);
        QFETCH(QString, name);
        QCOMPARE(QFileInfo(lot::NomSortie("/photos/IMG_2041.heic", sortie, QString(), rang,
                                          QSize(1200, 1600)))
                     .fileName(),
                 name);
        QCOMPARE(QFileInfo(lot::NomSortie("/photos/IMG_2041.heic", sortie, QString(), rang,
                                          QSize(1200, 1600)))
                     .path(),
                 "/photos");
        // Names of the default template are known again by name too.
        if (sortie.modele == QStringView(travail::kModeleParDefaut))
            QVERIFY(lot::Lire(name));
    }

    // A long original's name is shortened in every place the template puts it, so that the
    // name still fits.
    void longNamesInTemplates() {
        travail::Sortie sortie = travail::SortiePour(1600);
        sortie.modele = "{nom} et {nom}";
        const QString nom = lot::Ecrire(lot::NomDe(QString(300, u'é') + ".jpg", sortie, 12));
        QCOMPARE_LE(QFile::encodeName(nom).size(), lot::kNomMaximal);
        QVERIFY(nom.endsWith("-12.jpg"));
        QVERIFY(nom.contains(" et é"));
    }

    // A template is refused with its reason: outside the folder, hidden, an unknown word, a
    // brace alone, a line's end (which would break the record), nothing, too long.
    void templatesRefused_data() {
        QTest::addColumn<QString>("modele");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << ""
                               << "vide";
        QTest::newRow("folder") << "web/{nom}"
                                << "hors du dossier";
        QTest::newRow("parent") << "../{nom}"
                                << "hors du dossier";
        QTest::newRow("hidden") << ".{nom}"
                                << "caché";
        QTest::newRow("unknown word") << "{nom}_{tail}"
                                      << "{tail} est inconnu";
        QTest::newRow("case") << "{Nom}"
                              << "{Nom} est inconnu";
        QTest::newRow("open brace") << "{nom"
                                    << "accolade";
        QTest::newRow("closing brace") << "nom}"
                                       << "accolade";
        QTest::newRow("line end") << "{nom}\n"
                                  << "contrôle";
        QTest::newRow("too long") << QString(121, u'a') + "{nom}"
                                  << "trop long";
    }
    void templatesRefused() {
        QFETCH(QString, modele);
        QFETCH(QString, reason);
        const QString refus = lot::RefusModele(modele);
        QVERIFY2(refus.contains(reason), qPrintable(refus));
        // The command line says the same.
        const commande::Arguments a =
            commande::Analyser({"--largeur", "1600", "--nom", modele, "photo.jpg"});
        QCOMPARE(a.mode, commande::Arguments::Mode::Erreur);
        QCOMPARE(a.erreur, refus);
        // And the batch itself, asked directly, writes nothing.
        QDir().mkpath(dir.filePath("refus"));
        travail::Sortie sortie = travail::SortiePour(1600);
        sortie.modele = modele;
        const lot::Resultat r = lot::ReduireFichier(
            Write("refus/a.jpg", fixtures::MakeJpeg(64, 48, 3)), sortie, QString());
        QCOMPARE(r.raison, refus);
        QCOMPARE(QDir(dir.filePath("refus"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"a.jpg"});
    }
    void templatesTaken_data() {
        QTest::addColumn<QString>("modele");
        for (const char* modele : {"{nom}_{taille}", "{nom}", "{taille}-{nom}", "a..{nom}",
                                   "{largeur}x{hauteur}_{nom}", "été {nom}", "x"})
            QTest::newRow(modele) << QString::fromUtf8(modele);
    }
    void templatesTaken() {
        QFETCH(QString, modele);
        QCOMPARE(lot::RefusModele(modele), QString());
    }

    // Without {nom}, a run that would give two originals one name is refused whole, nothing
    // written; one original, or two into other folders, go.
    void oneNameForTwoOriginals() {
        QDir().mkpath(dir.filePath("deux/a"));
        QDir().mkpath(dir.filePath("deux/b"));
        const QByteArray photo = fixtures::MakeJpeg(64, 48, 3);
        const QString a = Write("deux/a/p1.jpg", photo);
        const QString b = Write("deux/a/p2.jpg", photo);
        const QString c = Write("deux/b/p3.jpg", photo);
        lot::Demande demande;
        demande.sortie = travail::SortiePour(1600);
        demande.sortie.modele = "couverture_{taille}";
        demande.fichiers = {a, b};
        QVERIFY(lot::RefusDesNoms(demande).contains("p1.jpg et p2.jpg"));
        demande.fichiers = {a, c};
        QCOMPARE(lot::RefusDesNoms(demande), QString());
        demande.dossier = dir.filePath("deux/sortie");
        QVERIFY(!lot::RefusDesNoms(demande).isEmpty());
        demande.sortie.modele = "{nom}";
        QCOMPARE(lot::RefusDesNoms(demande), QString());

        // The command line refuses it as a mistake of its own, before writing anything.
        const commande::Arguments arguments = commande::Analyser(
            {"--largeur", "1600", "--nom", "couverture", dir.filePath("deux/a")});
        QCOMPARE(arguments.erreur, QString());
        QCOMPARE(SansFenetre(arguments), 2);
        QCOMPARE(QDir(dir.filePath("deux/a")).entryList(QDir::Files),
                 QStringList({"p1.jpg", "p2.jpg"}));
    }

    // The record an output keeps says its frame and its template: an earlier output of another
    // frame or template under the same name is "réglages changés", never "déjà réduite". The
    // record of the earlier rules keeps its text.
    void recordSaysFrameAndTemplate() {
        QCOMPARE(lot::TexteChoix(travail::SortiePour(1600)),
                 QByteArray("regle=1 taille=1600 lisse=0 qualite=50 poids=0 format=jpg "
                            "metadonnees=1"));
        travail::Sortie modele = travail::SortiePour(1600);
        modele.modele = "{nom}_{largeur}";
        const QList<travail::Sortie> differentes{travail::SortiePour(1600),
                                                 Cadre(Regle::Boite, 1600, 1200, false),
                                                 Cadre(Regle::Boite, 1600, 1600, false),
                                                 Cadre(Regle::Remplir, 1600, 1200, false),
                                                 Cadre(Regle::Pourcent, 16, 0, false),
                                                 modele};
        for (qsizetype i = 0; i < differentes.size(); ++i)
            for (qsizetype j = i + 1; j < differentes.size(); ++j)
                QVERIFY2(lot::TexteChoix(differentes[i]) != lot::TexteChoix(differentes[j]),
                         qPrintable(QString("%1 and %2").arg(i).arg(j)));

        // "{nom}_{largeur}" names a wide picture as "{nom}_{taille}" does at its larger side.
        QDir().mkpath(dir.filePath("fiche"));
        const QString photo = Write("fiche/photo.jpg", fixtures::MakeJpeg(3200, 2400, 3));
        travail::Sortie defaut = travail::SortiePour(1600);
        const lot::Resultat premier = lot::ReduireFichier(photo, defaut, QString(), 24, false);
        QVERIFY2(premier.reussi, qPrintable(premier.raison));
        QCOMPARE(QFileInfo(premier.sortie).fileName(), "photo_1600.jpg");
        const lot::Resultat meme = lot::ReduireFichier(photo, defaut, QString(), 24, false);
        QVERIFY(meme.dejaReduite);
        const lot::Resultat autre = lot::ReduireFichier(photo, modele, QString(), 24, false);
        QVERIFY2(autre.reussi, qPrintable(autre.raison));
        QCOMPARE(QFileInfo(autre.sortie).fileName(), "photo_1600-2.jpg");
        QCOMPARE(autre.motif, QStringLiteral("réglages changés"));
        // And known again under its own template by its record.
        const lot::Resultat encore = lot::ReduireFichier(photo, modele, QString(), 24, false);
        QVERIFY(encore.dejaReduite);
        QCOMPARE(encore.sortie, autre.sortie);
    }

    // Names of the default template for the new frames are known again by name (where the file
    // system keeps no records); sizes no frame gives are not.
    void frameSizesInNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("known");
        QTest::newRow("box") << "photo_1600x1200.jpg" << true;
        QTest::newRow("percent") << "photo_50pc-2.webp" << true;
        QTest::newRow("percent 100") << "photo_100pc.png" << true;
        QTest::newRow("percent 0") << "photo_0pc.jpg" << false;
        QTest::newRow("percent 101") << "photo_101pc.jpg" << false;
        QTest::newRow("half a box") << "photo_1600x.jpg" << false;
        QTest::newRow("other half") << "photo_x1200.jpg" << false;
        QTest::newRow("box too small") << "photo_1600x15.jpg" << false;
        QTest::newRow("capital X") << "photo_1600X1200.jpg" << false;
    }
    void frameSizesInNames() {
        QFETCH(QString, name);
        QFETCH(bool, known);
        const std::optional<lot::Nom> lu = lot::Lire(name);
        QCOMPARE(bool(lu), known);
        if (lu)
            QCOMPARE(lot::Ecrire(*lu), name);
    }

    // The frame options: one frame at a time, each side within the bounds, the percentage from
    // 1 to 100; all but the main window's widths smooth by default.
    void frameOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("two frames") << QStringList{"--largeur", "1600", "--boite", "800x600"}
                                    << "--largeur et --boite ne vont pas ensemble : un seul cadre";
        QTest::newRow("box side too small")
            << QStringList{"--boite", "15x600"}
            << "--boite 15x600 : donner LxH, chaque côté de 16 à 8192 pixels (1080x1350)";
        QTest::newRow("box side too large")
            << QStringList{"--remplir", "1080x8193"}
            << "--remplir 1080x8193 : donner LxH, chaque côté de 16 à 8192 pixels (1080x1350)";
        QTest::newRow("box of one side")
            << QStringList{"--boite", "1600"}
            << "--boite 1600 : donner LxH, chaque côté de 16 à 8192 pixels (1080x1350)";
        QTest::newRow("percent 0")
            << QStringList{"--pourcent", "0"} << "pourcentage 0 : choisir de 1 à 100";
        QTest::newRow("percent 101")
            << QStringList{"--pourcent", "101"} << "pourcentage 101 : choisir de 1 à 100";
        QTest::newRow("box at a window width") << QStringList{"--boite", "300x400"} << "";
    }
    void frameOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const commande::Arguments a = commande::Analyser(arguments << "photo.jpg");
        QCOMPARE(a.erreur, error);
        if (error.isEmpty()) {
            QCOMPARE(a.mode, commande::Arguments::Mode::SansFenetre);
            QVERIFY(a.sortie.lisse);
            QCOMPARE(a.sortie.metadonnees, travail::Metadonnees::Essentielles);
        }
    }

    // A custom template from the command line, end to end: the names say the saved size read
    // from each header, and a second run leaves the files as they are.
    void templateThroughTheBatch() {
        QDir().mkpath(dir.filePath("lot"));
        const QString large = Write("lot/large.jpg", fixtures::MakeJpeg(2000, 1000, 3));
        const QString haute = Write("lot/haute.jpg", fixtures::MakeJpeg(600, 1200, 3));
        const commande::Arguments arguments =
            commande::Analyser({"--boite", "800x800", "--nom", "{nom}-{largeur}x{hauteur}", "-f",
                                "webp", dir.filePath("lot")});
        QCOMPARE(arguments.erreur, QString());
        for (int passe = 0; passe < 2; ++passe) {
            QCOMPARE(SansFenetre(arguments), 0);
            QCOMPARE(QDir(dir.filePath("lot")).entryList(QDir::Files),
                     QStringList(
                         {"haute-400x800.webp", "haute.jpg", "large-800x400.webp", "large.jpg"}));
        }
        QCOMPARE(fixtures::ReadPicture("x.webp",
                                       fixtures::ReadFile(dir.filePath("lot/large-800x400.webp")))
                     .size(),
                 QSize(800, 400));
    }
};

QTEST_GUILESS_MAIN(TestCadres)
#include "tst_cadres.moc"
