#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// The batch's presets, offered from the file manager's menu and the launcher: one list, from which
// every entry file is made (kelmo_entrees), so that no menu says one thing and runs another.
namespace lot {

struct Raccourci {
    // A name for the entry's files and keys: lower-case ASCII letters.
    QString cle;
    // As the menu shows it.
    QString nom;
    // What it passes to the program before the files: the batch window's choices, started at
    // once (--fenetre), or the window alone (--lot).
    QStringList options;
};

const std::vector<Raccourci>& Raccourcis();

// The MIME types the entries are offered for: every picture type the program reads (the table of
// formats'), and folders.
QStringList TypesDesEntrees();

} // namespace lot
