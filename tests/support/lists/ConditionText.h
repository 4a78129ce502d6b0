#pragma once

#include "lists/QueryText.h"

#include <QString>

// "a±b±c±d±²" from readable parts: conditions separated by "|", parts by ";".
inline QString Conditions(const QString &readable)
{
    QString text;
    for (const QString &condition : readable.split(QLatin1Char('|'))) {
        for (const QString &part : condition.split(QLatin1Char(';')))
            text += (part == QLatin1String("-") ? kNoConjunction : part) + kConditionPartSeparator;
        text += kConditionEnd;
    }
    return text;
}
