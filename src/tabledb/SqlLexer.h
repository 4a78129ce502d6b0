#pragma once

#include "tabledb/EngineErrors.h"

#include <QList>
#include <QString>

// One token of an SQL text in the classic dialect. The text is read once, here; what
// works on a statement afterwards looks at these tokens, never at the text again.
struct SqlToken {
    enum Kind {
        Space,
        Word,         // a keyword, function or plain name
        QuotedName,   // [name] or `name`
        String,       // '...' or "...", the quote doubled inside
        Number,
        Date,         // #...#
        Punctuation,  // operators and separators, two-character ones (<>, <=, ||...) as one
    };
    Kind kind = Space;
    QString text;    // as written
    QString value;   // QuotedName: the bare name; String: its text; Date: the ISO form
    int depth = 0;   // how many parentheses stand around it

    bool isWord(const char *word) const
    {
        return kind == Word && text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    bool isPunctuation(const char *symbol) const { return kind == Punctuation && text == QLatin1String(symbol); }
};

// The tokens of a statement, spaces included, so that the tokens' texts joined give it
// back. A name, text or date left open, a date that is none, or parentheses that do not
// pair are a syntax error (3075).
DbResult<QList<SqlToken>> TokenizeSql(const QString &sql);

// A record-set source is a statement when its first word, after any opening parentheses,
// is SELECT; anything else names a table.
bool IsSelectStatement(const QString &source);
