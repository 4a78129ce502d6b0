#pragma once

#include <QString>

class QTextStream;
class QWidget;

// Pictures of the contact list choice on sample stores written into the folder: the
// existing-data page with a contact database chosen (list-existing-data.png), the
// database's groups (contact-groups.png) and the contact folders (contact-folders.png),
// each also described into out. False when a file cannot be written.
bool WriteContactListScreenshots(QWidget *parent, const QString &folder, QTextStream &out);
