#pragma once

#include <QString>

// An unexpected failure as the program reports it: a number and a description.
struct ErrorInfo {
    int number = 0;
    QString description;
};

// "Error 13773: "  /  "Error 13777.2: "
QString ErrorPrefix(const QString &number);
QString ErrorPrefix(int number);
// "Error in GeneralStuff.Main: "
QString ErrorInPrefix(const QString &module, const QString &procedure);

// The standard report: a warning captioned with the program title, reading the prefix,
// the error number, one blank and the description.
void ReportError(const QString &prefix, const ErrorInfo &error);
