// kelmo_entrees LAUNCHER NAUTILUS OUT: writes every file-manager entry of the program into OUT,
// made from the one list of presets (lot::Raccourcis) and the table of formats' MIME types: the
// launcher (LAUNCHER, with its desktop actions added), Dolphin's service menu, Nemo's actions,
// Caja's FileManager-Actions and the Nautilus extension (NAUTILUS, with the presets filled in).

#include "coeur/Raccourcis.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

// Bare name, with no path: it opens each Exec line and also fills the Nautilus template.
const QString kProgramme = QStringLiteral("kelmo_resizer");
// Serves both as the icon name and as the file name of the launcher and of Dolphin's menu.
const QString kIcone = QStringLiteral("org.kelmo_resizer.KelmoResizer");

// Options are joined by plain spaces with no quoting, so none may hold a space: options a and b
// give "kelmo_resizer a b %F". The %F stands for the whole selection, passed to one run.
QString Commande(const lot::Raccourci& raccourci) {
    return (QStringList{kProgramme} + raccourci.options).join(u' ') + QStringLiteral(" %F");
}

// Desktop-file lists end each value with a semicolon, the last included: a and b give "a;b;".
QString Liste(const QStringList& valeurs) {
    return valeurs.join(u';') + u';';
}

// Makes the missing folders first and replaces a file already there. A folder that can't be made
// shows up as the failed open.
bool Ecrire(const QString& chemin, const QString& texte, bool executable = false) {
    QDir().mkpath(QFileInfo(chemin).path());
    QFile fichier(chemin);
    if (!fichier.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        fichier.write(texte.toUtf8()) < 0)
        return false;
    // KDE runs only the service menus its user could run.
    return !executable || fichier.setPermissions(fichier.permissions() | QFile::ExeOwner |
                                                 QFile::ExeGroup | QFile::ExeOther);
}

// An unreadable file and an empty one both give an empty string; main refuses either.
QString Lire(const QString& chemin) {
    QFile fichier(chemin);
    return fichier.open(QIODevice::ReadOnly) ? QString::fromUtf8(fichier.readAll()) : QString();
}

// Rank from 1, got from the element's address: the third preset is 2 places past the start, so 3.
// The reference must be to the list's own element; a copy would give a meaningless number.
int NumeroDe(const lot::Raccourci& raccourci) {
    return int(&raccourci - lot::Raccourcis().data()) + 1;
}

// These keys must match the names of the "Desktop Action" groups that Actions() writes, which come
// from the same field.
QStringList Cles() {
    QStringList cles;
    for (const lot::Raccourci& raccourci : lot::Raccourcis())
        cles << raccourci.cle;
    return cles;
}

// The desktop actions of the launcher and of Dolphin's menu, in the same words.
QString Actions() {
    QString texte;
    for (const lot::Raccourci& raccourci : lot::Raccourcis())
        texte += QStringLiteral("\n[Desktop Action %1]\nName=%2\nIcon=%3\nExec=%4\n")
                     .arg(raccourci.cle, raccourci.nom, kIcone, Commande(raccourci));
    return texte;
}

// The Actions key joins whichever group ends the template, so [Desktop Entry] must be its last
// one.
QString Lanceur(const QString& modele) {
    QString texte = modele;
    // Without this line break, the key would be glued to the template's last line.
    if (!texte.endsWith(u'\n'))
        texte += u'\n';
    return texte + QStringLiteral("Actions=%1\n").arg(Liste(Cles())) + Actions();
}

QString MenuDolphin() {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Service\n"
                          "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                          "MimeType=%1\n"
                          "X-KDE-Submenu=Kelmo Resizer\n"
                          "Icon=%2\n"
                          "Actions=%3\n")
               .arg(Liste(lot::TypesDesEntrees()), kIcone, Liste(Cles())) +
           Actions();
}

QString ActionNemo(const lot::Raccourci& raccourci) {
    return QStringLiteral("[Nemo Action]\n"
                          "Name=%1\n"
                          "Comment=Kelmo Resizer\n"
                          "Exec=%2\n"
                          "Icon-Name=%3\n"
                          "Selection=notnone\n"
                          "Mimetypes=%4\n"
                          "Quote=double\n")
        .arg(raccourci.nom, Commande(raccourci), kIcone, Liste(lot::TypesDesEntrees()));
}

// The value of Profiles names the X-Action-Profile group below; the two must change together.
QString ActionCaja(const lot::Raccourci& raccourci) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Action\n"
                          "Name=%1\n"
                          "Tooltip=Kelmo Resizer\n"
                          "Icon=%2\n"
                          "Profiles=fichiers;\n"
                          "\n"
                          "[X-Action-Profile fichiers]\n"
                          "Name=Kelmo Resizer\n"
                          "Exec=%3\n"
                          "MimeTypes=%4\n")
        .arg(raccourci.nom, kIcone, Commande(raccourci), Liste(lot::TypesDesEntrees()));
}

// A Python string literal: the presets' texts hold accents and no quote of their own, but are
// escaped all the same.
QString Python(const QString& texte) {
    QString echappe = texte;
    // Backslashes go first: a"b becomes a\"b. In the other order, the backslash added before the
    // quote would itself be doubled, and the quote would end the literal.
    echappe.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + echappe + u'"';
}

QString ExtensionNautilus(const QString& modele) {
    QString raccourcis;
    for (const lot::Raccourci& raccourci : lot::Raccourcis()) {
        QStringList options;
        for (const QString& option : raccourci.options)
            options << Python(option);
        // One indented tuple per preset, for a Python list; a preset with no options gives [].
        raccourcis += QStringLiteral("    (%1, %2, [%3]),\n")
                          .arg(Python(raccourci.cle), Python(raccourci.nom), options.join(", "));
    }
    QStringList types;
    for (const QString& type : lot::TypesDesEntrees())
        types << Python(type);
    // Works on a copy, as replace changes its string in place. The markers are filled in turn, so
    // inserted text is searched for the later ones.
    return QString(modele)
        .replace(QStringLiteral("@PROGRAMME@"), Python(kProgramme))
        .replace(QStringLiteral("@RACCOURCIS@"), raccourcis)
        .replace(QStringLiteral("@TYPES@"), types.join(", "));
}

} // namespace

int main(int argc, char** argv) {
    // QCoreApplication::arguments() needs a live application object.
    const QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fputs("usage : kelmo_entrees LANCEUR MODELE_NAUTILUS DOSSIER\n", stderr);
        return 2;
    }
    const QString lanceur = Lire(args[1]);
    const QString nautilus = Lire(args[2]);
    const QDir dans(args[3]);
    // Nothing is written unless both templates have content. After that, the first failure stops
    // the later writes, but files already written stay.
    bool ok = !lanceur.isEmpty() && !nautilus.isEmpty();
    ok = ok && Ecrire(dans.filePath("applications/" + kIcone + ".desktop"), Lanceur(lanceur));
    ok =
        ok && Ecrire(dans.filePath("kio/servicemenus/" + kIcone + ".desktop"), MenuDolphin(), true);
    // Iterates by reference, as NumeroDe relies on the element's address.
    for (const lot::Raccourci& raccourci : lot::Raccourcis()) {
        // Nemo and Caja list actions by their files' names: the list's order is in them.
        const QString nom =
            QStringLiteral("kelmo-resizer-%1-%2").arg(NumeroDe(raccourci)).arg(raccourci.cle);
        ok = ok &&
             Ecrire(dans.filePath("nemo/actions/" + nom + ".nemo_action"), ActionNemo(raccourci));
        ok = ok && Ecrire(dans.filePath("file-manager/actions/" + nom + ".desktop"),
                          ActionCaja(raccourci));
    }
    ok = ok && Ecrire(dans.filePath("nautilus-python/extensions/kelmo_resizer.py"),
                      ExtensionNautilus(nautilus));
    // Exit status 1 means a failed read or write, 2 a wrong argument count.
    if (!ok) {
        std::fputs("kelmo_entrees : impossible d'écrire les entrées\n", stderr);
        return 1;
    }
    return 0;
}
