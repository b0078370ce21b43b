#include "commande/Commande.h"
#include "gui/FenetreLot.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "gui/Unit3.h"
#include "gui/widgets/Application.h"
#include "gui/widgets/Dialogs.h"
#include "plateforme/io/FileStream.h"
#include "plateforme/io/Threads.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QTranslator>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

QStringList ArgumentsDe(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        // Any name the file system holds, its bytes kept.
        arguments << plateforme::DecodePath(argv[i]);
    return arguments;
}

// Whether Qt can show windows: a display to connect to, or a platform plugin that needs none
// (offscreen, minimal, a frame buffer...). Without one Qt aborts as it starts.
bool EcranDisponible(int argc, char** argv) {
    QByteArray plateformeQt = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0)
            plateformeQt = argv[i + 1];
    const QByteArray nom = plateformeQt.split(':').constFirst();
    const bool demandeEcran = nom.isEmpty() || nom.startsWith("xcb") || nom.startsWith("wayland");
    return !demandeEcran || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The arguments without Qt's own options, as QApplication takes them out of argv: judged before
// any display, the rest of a command line is read as it will be once Qt has started.
QStringList SansOptionsDeQt(const QStringList& arguments) {
    static const QStringList avecValeur{"-platform",
                                        "-platformpluginpath",
                                        "-platformtheme",
                                        "-plugin",
                                        "-qwindowgeometry",
                                        "-qwindowicon",
                                        "-qwindowtitle",
                                        "-display",
                                        "-geometry",
                                        "-style",
                                        "-stylesheet",
                                        "-session",
                                        "-name",
                                        "-title",
                                        "-visual"};
    static const QStringList seules{"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
    QStringList restent;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == u"--") {
            restent += arguments.mid(i);
            break;
        }
        if (avecValeur.contains(argument) && i + 1 < arguments.size())
            ++i;
        else if (!seules.contains(argument))
            restent << argument;
    }
    return restent;
}

constexpr const char* kSansFenetre =
    "Pour réduire des images sans fenêtre : kelmo_resizer --largeur N FICHIER… (voir "
    "kelmo_resizer --help).\n";

QtMessageHandler gAvantEcran = nullptr;

// While Qt connects to the display: a display named but out of reach (gone, or refusing us) is
// a fatal error in Qt, which would abort; it is told in French, and the run ends as without a
// display. Qt's own warnings before it still go out as they would.
void PendantConnexion(QtMsgType type, const QMessageLogContext& contexte, const QString& message) {
    if (type != QtFatalMsg) {
        if (gAvantEcran != nullptr)
            gAvantEcran(type, contexte, message);
        else
            std::fputs(qPrintable(qFormatLogMessage(type, contexte, message) + u'\n'), stderr);
        return;
    }
    const QByteArray ecran = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                 ? "WAYLAND_DISPLAY=" + qgetenv("WAYLAND_DISPLAY")
                                 : "DISPLAY=" + qgetenv("DISPLAY");
    std::fprintf(stderr,
                 "kelmo_resizer : impossible d'ouvrir une fenêtre, l'écran (%s) ne répond pas. %s",
                 ecran.constData(), kSansFenetre);
    std::fflush(stderr);
    std::_Exit(2);
}

} // namespace

int main(int argc, char** argv) {
    // The headless batch needs no display: it never opens one.
    if (commande::SansFenetre(ArgumentsDe(argc, argv))) {
        const QCoreApplication app(argc, argv);
        return commande::ExecuterSiSansFenetre(commande::Analyser(ArgumentsDe(argc, argv)));
    }
    if (!EcranDisponible(argc, argv)) {
        // A mistake in the command line is told first: no display would not mend it.
        const commande::Arguments arguments =
            commande::Analyser(SansOptionsDeQt(ArgumentsDe(argc, argv)));
        if (arguments.mode == commande::Arguments::Mode::Erreur)
            return commande::ExecuterSiSansFenetre(arguments);
        std::fprintf(stderr,
                     "kelmo_resizer : aucun écran pour ouvrir une fenêtre (ni DISPLAY ni "
                     "WAYLAND_DISPLAY n'est défini). %s",
                     kSansFenetre);
        return 2;
    }
    gAvantEcran = qInstallMessageHandler(PendantConnexion);
    QApplication app(argc, argv);
    qInstallMessageHandler(gAvantEcran);
    // Read once Qt has taken its own options ("-platform"…) out of argv.
    const commande::Arguments arguments = commande::Analyser(ArgumentsDe(argc, argv));
    const QString title = QStringLiteral("Kelmo_Resizer");
    QApplication::setApplicationName(title);
    widgets::SetApplicationTitle(title);
    if (arguments.mode == commande::Arguments::Mode::Erreur &&
        commande::DemandeFenetre(ArgumentsDe(argc, argv))) {
        // Said in a box as well, for the file manager's menu that started it shows no terminal.
        commande::ExecuterSiSansFenetre(arguments);
        TfrmLot::RefuserChoix(arguments.erreur);
        return 2;
    }
    if (const int code = commande::ExecuterSiSansFenetre(arguments); code >= 0)
        return code;
    // On an X display of 256 colours or fewer Qt has nothing to paint a window with: said as
    // when there is no display, rather than a crash at the first paint.
    if (const QScreen* screen = QGuiApplication::primaryScreen();
        screen != nullptr && screen->depth() <= 8 &&
        QGuiApplication::platformName() == QStringLiteral("xcb")) {
        std::fprintf(stderr,
                     "kelmo_resizer : impossible d'ouvrir une fenêtre sur cet écran de %d bits par "
                     "pixel (256 couleurs au plus) : Qt n'y sait pas dessiner. %s",
                     screen->depth(), kSansFenetre);
        return 2;
    }
    widgets::KeepNoStateBetweenRuns();
    // Killed politely, the run still removes what it made (the settings folder above).
    widgets::QuitOnTerminationSignals();
    // Qt's own dialogs (file dialogs, message boxes) speak French like the rest of the program.
    QTranslator qtFrancais;
    if (qtFrancais.load(QLocale(QLocale::French), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtFrancais);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/kelmo.png")));
    // The forms name the classic dialog font; use its nearest metric match where it is missing.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        widgets::SetDisplayDepth(screen->depth());

    // Handlers catch their own errors; this is the last line of defence.
    const auto executer = [] {
        try {
            return QApplication::exec();
        } catch (const std::bad_alloc&) {
            widgets::HandleException(std::current_exception());
            return 1;
        }
    };
    int code = 1;
    if (arguments.mode == commande::Arguments::Mode::FenetreLot) {
        // Several files from outside (the file manager, a command line): the batch window alone,
        // and the program ends when it closes.
        const ChoixLot choix{arguments.sortie,   arguments.dossier, arguments.recursif,
                             arguments.toujours, arguments.lancer,  arguments.reglagesDonnes};
        const QPointer<TfrmLot> lot = TfrmLot::Seule(
            arguments.fichiers, choix, widgets::DisplayDepth(), [] { QCoreApplication::exit(0); });
        code = executer();
        // Ended by a signal, the window stops its run as on a close.
        delete lot.data();
    } else {
        // Created first, the main window is the application's. The About window is its child;
        // the wait window is not, so that disabling the main window during a turn leaves it
        // undimmed.
        const auto principal = std::make_unique<Tfrmprincipal>();
        frmprincipal = principal.get();
        frmAbout = new TfrmAbout(frmprincipal);
        const auto attente = std::make_unique<TfrmWait>();
        frmWait = attente.get();
        frmprincipal->show();
        frmprincipal->OuvrirFichiers(arguments.fichiers);
        code = executer();
    }
    // A preview or a header still being read when its window closed ends on its own; one that
    // a library keeps past a moment ends with the process, before any static object goes under
    // it.
    if (!plateforme::WaitForDetachedThreads(std::chrono::seconds(2))) {
        widgets::RemoveRunState();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
