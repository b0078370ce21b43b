#include "coeur/Raccourcis.h"
#include "commande/Commande.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

namespace {

// A key file (desktop entries, Nemo's and Caja's actions): its groups and their keys.
using Groupes = std::map<QString, std::map<QString, QString>>;

Groupes LireGroupes(const QString& chemin) {
    QFile fichier(chemin);
    if (!fichier.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(chemin));
    Groupes groupes;
    QString groupe;
    for (const QString& ligne : QString::fromUtf8(fichier.readAll()).split(u'\n')) {
        if (ligne.isEmpty() || ligne.startsWith(u'#'))
            continue;
        if (ligne.startsWith(u'[') && ligne.endsWith(u']')) {
            groupe = ligne.mid(1, ligne.size() - 2);
            if (groupes.count(groupe))
                qFatal("%s: group %s twice", qPrintable(chemin), qPrintable(groupe));
            groupes[groupe];
            continue;
        }
        const qsizetype egal = ligne.indexOf(u'=');
        if (groupe.isEmpty() || egal <= 0)
            qFatal("%s: not a key file line: %s", qPrintable(chemin), qPrintable(ligne));
        groupes[groupe][ligne.left(egal)] = ligne.mid(egal + 1);
    }
    return groupes;
}

QString Commande(const lot::Raccourci& raccourci) {
    return (QStringList{"kelmo_resizer"} + raccourci.options).join(u' ') + " %F";
}

QString Types() {
    return lot::TypesDesEntrees().join(u';') + u';';
}

} // namespace

// Every entry of the file managers' menus and of the launcher is made from the one list of
// presets, and each preset asks the program for something it does.
class TestEntrees : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString Entree(const QString& chemin) { return QDir(dir.path()).filePath(chemin); }

private slots:
    void initTestCase() {
        QProcess outil;
        outil.start(KELMO_ENTREES,
                    {KELMO_SOURCE "/packaging/org.kelmo_resizer.KelmoResizer.desktop",
                     KELMO_SOURCE "/packaging/entrees/kelmo_resizer.py.in", dir.path()});
        QVERIFY(outil.waitForFinished());
        QCOMPARE(outil.exitCode(), 0);
    }

    // Each preset is a batch the command line takes, opening the batch window: a menu entry the
    // program would refuse would greet the user with an error box.
    void everyPresetIsACommandTheProgramTakes() {
        QVERIFY(!lot::Raccourcis().empty());
        const QString photo = Entree("photo.jpg");
        for (const lot::Raccourci& raccourci : lot::Raccourcis()) {
            const commande::Arguments a =
                commande::Analyser(raccourci.options + QStringList{photo});
            QVERIFY2(a.erreur.isEmpty(), qPrintable(raccourci.cle + ": " + a.erreur));
            QCOMPARE(a.mode, commande::Arguments::Mode::FenetreLot);
            QCOMPARE(a.fichiers, QStringList{photo});
            QVERIFY(!commande::SansFenetre(raccourci.options + QStringList{photo}));
        }
    }

    // Thunar keeps its custom actions per user: the README gives each preset's name and command
    // line to add, in the list's words.
    void theReadmeTellsThunarsActions() {
        QFile readme(KELMO_SOURCE "/README.md");
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString texte = QString::fromUtf8(readme.readAll());
        for (const lot::Raccourci& raccourci : lot::Raccourcis())
            QVERIFY2(texte.contains("| " + raccourci.nom + " | `" + Commande(raccourci) + "` |"),
                     qPrintable(raccourci.cle));
    }

    // The launcher and Dolphin's service menu: a desktop action a preset, in its words.
    void desktopActionsFollowTheList_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("entry");
        QTest::newRow("launcher") << "applications/org.kelmo_resizer.KelmoResizer.desktop"
                                  << "Desktop Entry";
        QTest::newRow("Dolphin") << "kio/servicemenus/org.kelmo_resizer.KelmoResizer.desktop"
                                 << "Desktop Entry";
    }
    void desktopActionsFollowTheList() {
        QFETCH(QString, file);
        QFETCH(QString, entry);
        const Groupes groupes = LireGroupes(Entree(file));
        QStringList cles;
        for (const lot::Raccourci& raccourci : lot::Raccourcis()) {
            cles << raccourci.cle;
            const auto action = groupes.find("Desktop Action " + raccourci.cle);
            QVERIFY2(action != groupes.end(), qPrintable(raccourci.cle));
            QCOMPARE(action->second.at("Name"), raccourci.nom);
            QCOMPARE(action->second.at("Exec"), Commande(raccourci));
        }
        QCOMPARE(groupes.at(entry).at("Actions"), cles.join(u';') + u';');
        QCOMPARE(groupes.size(), lot::Raccourcis().size() + 1);
        if (file.startsWith("kio/")) {
            // KDE runs only service menus that are executable, for pictures and folders.
            QVERIFY(QFileInfo(Entree(file)).isExecutable());
            QCOMPARE(groupes.at(entry).at("MimeType"), Types());
            QCOMPARE(groupes.at(entry).at("Type"), QString("Service"));
        }
    }

    // Nemo and Caja: a file a preset.
    void fileManagerActionsFollowTheList_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("typesKey");
        QTest::newRow("Nemo") << "nemo/actions"
                              << ".nemo_action"
                              << "Nemo Action"
                              << "Nemo Action"
                              << "Mimetypes";
        QTest::newRow("Caja") << "file-manager/actions"
                              << ".desktop"
                              << "Desktop Entry"
                              << "X-Action-Profile fichiers"
                              << "MimeTypes";
    }
    void fileManagerActionsFollowTheList() {
        QFETCH(QString, folder);
        QFETCH(QString, extension);
        QFETCH(QString, group);
        QFETCH(QString, profile);
        QFETCH(QString, typesKey);
        QStringList attendus;
        for (const lot::Raccourci& raccourci : lot::Raccourcis()) {
            // Numbered, so that the menus keep the list's order.
            const QString nom = QString("kelmo-resizer-%1-%2%3")
                                    .arg(attendus.size() + 1)
                                    .arg(raccourci.cle, extension);
            attendus << nom;
            const Groupes groupes = LireGroupes(Entree(folder + u'/' + nom));
            QCOMPARE(groupes.at(group).at("Name"), raccourci.nom);
            QCOMPARE(groupes.at(profile).at("Exec"), Commande(raccourci));
            QCOMPARE(groupes.at(profile).at(typesKey), Types());
        }
        QCOMPARE(QDir(Entree(folder)).entryList(QDir::Files, QDir::Name), attendus);
    }
};

QTEST_GUILESS_MAIN(TestEntrees)
#include "tst_entrees.moc"
