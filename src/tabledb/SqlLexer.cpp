/*
 * Splits a classic-dialect SQL text into tokens: spaces, [..] or `..` names, '..' or ".."
 * literals, #date# literals, numbers, words and punctuation. Reader walks the text one token at a
 * time and counts open parentheses. TokenizeSql gathers every token and fails on an unclosed quote
 * or date, an unreadable date, or unbalanced parentheses. IsSelectStatement reads only up to the
 * first meaningful token.
 */
#include "tabledb/SqlLexer.h"

#include "tabledb/FieldTypes.h"

namespace {

bool isWordStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// Reads the token at `at` and moves past it; parentheses are counted in `depth`.
class Reader
{
public:
    explicit Reader(const QString &sql) : m_sql(sql) {}

    bool atEnd() const { return m_at >= m_sql.size(); }
    int depth() const { return m_depth; }
    DbStatus next(SqlToken &token);

private:
    const QString &m_sql;
    qsizetype m_at = 0;
    int m_depth = 0;
};

DbStatus Reader::next(SqlToken &token)
{
    const QString &sql = m_sql;
    const qsizetype n = sql.size();
    qsizetype i = m_at;
    // Callers check atEnd first, so there is always a character to read here.
    const QChar c = sql[i];
    const qsizetype start = i;
    const auto syntaxError = [&sql] { return EngineError(DbError::SyntaxInExpression, sql); };
    // Punctuation is the fallback kind. An opening parenthesis keeps the depth from before it, and
    // a closing one is given the depth after it, so both carry the outer depth.
    token = SqlToken{SqlToken::Punctuation, QString(), QString(), m_depth};
    if (c.isSpace()) {
        while (i < n && sql[i].isSpace())
            ++i;
        token.kind = SqlToken::Space;
    } else if (c == QLatin1Char('[') || c == QLatin1Char('`')) {
        const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char('`');
        // Quoted names have no escape: the first closing character ends them, so [a]]b] reads as
        // the name a] followed by more tokens.
        const qsizetype end = sql.indexOf(close, i + 1);
        if (end < 0)
            return syntaxError();
        token.kind = SqlToken::QuotedName;
        token.value = sql.mid(i + 1, end - i - 1);
        i = end + 1;
    } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
        ++i;
        bool closed = false;
        while (i < n) {
            if (sql[i] == c) {
                // A doubled quote character stands for one, so 'it''s' gives the value it's.
                if (i + 1 < n && sql[i + 1] == c) {
                    token.value += c;
                    i += 2;
                    continue;
                }
                ++i;
                closed = true;
                break;
            }
            token.value += sql[i++];
        }
        if (!closed)
            return syntaxError();
        token.kind = SqlToken::String;
    } else if (c == QLatin1Char('#')) {
        const qsizetype end = sql.indexOf(QLatin1Char('#'), i + 1);
        if (end < 0)
            return syntaxError();
        // The value holds the ISO form while text keeps the source, #1/2/2020# included.
        const auto date = ParseDateText(sql.mid(i + 1, end - i - 1));
        if (!date)
            return EngineError(DbError::SyntaxInExpression, sql.mid(i, end - i + 1));
        token.kind = SqlToken::Date;
        token.value = IsoDateText(*date);
        i = end + 1;
    } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && sql[i + 1].isDigit())) {
        // Digits and dots run together. An exponent is taken only when a digit follows, so in 2e
        // the e starts a Word token.
        while (i < n && (sql[i].isDigit() || sql[i] == QLatin1Char('.')))
            ++i;
        if (i < n && (sql[i] == QLatin1Char('e') || sql[i] == QLatin1Char('E'))) {
            qsizetype j = i + 1;
            if (j < n && (sql[j] == QLatin1Char('+') || sql[j] == QLatin1Char('-')))
                ++j;
            if (j < n && sql[j].isDigit()) {
                i = j;
                while (i < n && sql[i].isDigit())
                    ++i;
            }
        }
        token.kind = SqlToken::Number;
    } else if (isWordStart(c)) {
        while (i < n && isWordChar(sql[i]))
            ++i;
        token.kind = SqlToken::Word;
    } else {
        // Two-character operators are tried first; otherwise the token is the single character.
        static const char *const pairs[] = {"<>", "<=", ">=", "=>", "=<", "!=", "||"};
        ++i;
        for (const char *pair : pairs) {
            if (QStringView(sql).mid(start, 2) == QLatin1String(pair)) {
                i = start + 2;
                break;
            }
        }
        if (c == QLatin1Char('(')) {
            ++m_depth;
        } else if (c == QLatin1Char(')')) {
            // A closing parenthesis with none open fails at once.
            if (m_depth == 0)
                return syntaxError();
            --m_depth;
            token.depth = m_depth;
        }
    }
    // Text is the raw span, so quotes, brackets and doubled apostrophes stay in it.
    token.text = sql.mid(start, i - start);
    m_at = i;
    return std::nullopt;
}

} // namespace

DbResult<QList<SqlToken>> TokenizeSql(const QString &sql)
{
    QList<SqlToken> tokens;
    Reader reader(sql);
    SqlToken token;
    while (!reader.atEnd()) {
        if (DbStatus status = reader.next(token))
            return *status;
        tokens << token;
    }
    // An unclosed opening parenthesis shows only once the text is read through.
    if (reader.depth() != 0)
        return EngineError(DbError::SyntaxInExpression, sql);
    return tokens;
}

// Leading spaces and opening parentheses are skipped, so (SELECT ...) counts. Empty text, or a
// lexing error before the first meaningful token, gives false.
bool IsSelectStatement(const QString &source)
{
    Reader reader(source);
    SqlToken token;
    while (!reader.atEnd()) {
        if (reader.next(token))
            return false;
        if (token.kind == SqlToken::Space || token.isPunctuation("("))
            continue;
        return token.isWord("SELECT");
    }
    return false;
}
