#include "ui/Screenshots.h"

#include "ui/UCListControl.h"
#include "ui/frmSettings.h"
#if __has_include("ui/DlgPreferences.h")
#include "ui/DlgPreferences.h"
#define ORBELLE_HAS_PREFERENCES 1
#endif

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTextStream>
#include <QTreeWidget>

namespace {

void settle()
{
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

void describe(const QWidget *widget, int depth, QTextStream &out)
{
    if (!widget->isVisible())
        return;
    out << QString(depth * 2, QLatin1Char(' ')) << widget->metaObject()->className();
    if (!widget->objectName().isEmpty())
        out << " #" << widget->objectName();
    out << '\n';
    for (const QObject *child : widget->children())
        if (const auto *w = qobject_cast<const QWidget *>(child))
            describe(w, depth + 1, out);
}

void describeTree(const QTreeWidget *tree, QTextStream &out)
{
    out << "tree:\n";
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *top = tree->topLevelItem(i);
        out << "  " << top->text(0) << '\n';
        for (int j = 0; j < top->childCount(); ++j)
            out << "    " << top->child(j)->text(0) << '\n';
    }
}

} // namespace

bool WriteScreenshots(frmSettings &window, QMenu &trayMenu, const QString &folder)
{
    QDir().mkpath(folder);
    const auto path = [&folder](const char *name) { return QDir(folder).filePath(QString::fromLatin1(name)); };
    bool ok = true;
    window.setWindowState(window.windowState() & ~Qt::WindowMaximized);
    window.resize(1000, 640);
    window.show();
    window.ShowHomePage();
    settle();
    ok &= window.grab().save(path("main-home.png"));

    QFile tree(path("widgets.txt"));
    ok &= tree.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QTextStream out(&tree);
    out << "home:\n";
    describe(&window, 1, out);

    QTreeWidgetItem *home = window.CampaignTree()->topLevelItem(0);
    if (home && home->childCount() > 0) {
        window.CampaignTree()->setCurrentItem(home->child(0));
        settle();
        ok &= window.grab().save(path("main-campaign.png"));
        out << "campaign:\n";
        describe(&window, 1, out);
    }
    describeTree(window.CampaignTree(), out);

#ifdef ORBELLE_HAS_PREFERENCES
    DlgPreferences preferences(&window);
    preferences.show();
    settle();
    ok &= preferences.grab().save(path("preferences.png"));
    preferences.hide();
#endif

    trayMenu.popup(window.geometry().center());
    settle();
    ok &= trayMenu.grab().save(path("tray-menu.png"));
    trayMenu.hide();
    return ok;
}
