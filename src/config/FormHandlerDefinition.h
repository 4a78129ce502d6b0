#pragma once

#include <QString>
#include <QStringList>

// How the form handler takes field values out of e-mailed forms: each key found in
// the message text fills the column named by the variable at the same position.
struct FormHandlerDefinition {
    QString Delimiter;
    bool isActivated = false;
    QStringList theKeys;
    QStringList theVariables;
};
