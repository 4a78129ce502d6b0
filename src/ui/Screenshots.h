#pragma once

#include <QString>

class QMenu;
class frmSettings;

// Pictures of the program for its documentation and for a look at the layout: the
// main window's home page and first campaign panel, the preferences dialog and the tray
// menu as PNG files, and the widget tree as text (widgets.txt). Returns false when a
// file cannot be written.
bool WriteScreenshots(frmSettings &window, QMenu &trayMenu, const QString &folder);
