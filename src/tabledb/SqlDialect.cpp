/*
 * Rewrites classic-dialect SQL as text for SQLite, PostgreSQL or MySQL, and describes the shape of
 * a simple single-table SELECT. TranslateClassicSql tokenizes the statement and hands the tokens
 * to Translator, which keeps one output string per token in m_out. renderDefaults fills every
 * entry first. Later passes then overwrite, prepend to, append to or empty chosen entries: table
 * and column lookup, respelling of names on the servers, type checks of comparisons, ORDER BY
 * collation, LIKE translation, and TOP and DELETE rewriting. render joins the entries back
 * together. ServerLikePattern converts a classic LIKE pattern for the servers, and
 * ClassicLikePattern matches such a pattern directly.
 */
#include "tabledb/SqlDialect.h"

#include "tabledb/SqlLexer.h"

#include <QHash>
#include <QSet>

#include <cmath>
#include <map>

// Embedded double quotes are doubled: a"b becomes "a""b".
QString QuoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// MySQL gets backticks with embedded backticks doubled; every other target gets double quotes.
QString QuoteIdentifier(const QString &name, SqlTarget target)
{
    if (target != SqlTarget::MySql)
        return QuoteIdentifier(name);
    QString quoted = name;
    quoted.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + quoted + QLatin1Char('`');
}

// A pattern without "#" or "[" stays a LIKE pattern: "*" becomes "%", "?" becomes "_", and literal
// "%", "_" and "!" are prefixed with "!". That "!" is the ESCAPE character translateLikes
// declares, so "50%*" becomes "50!%%". Any other pattern becomes an anchored regular expression,
// for example "A#*" becomes "^A[0-9].*$".
ServerPattern ServerLikePattern(const QString &classicPattern)
{
    const bool needsRegex = classicPattern.contains(QLatin1Char('#')) || classicPattern.contains(QLatin1Char('['));
    ServerPattern result;
    result.regex = needsRegex;
    if (!needsRegex) {
        for (const QChar c : classicPattern) {
            if (c == QLatin1Char('*'))
                result.pattern += QLatin1Char('%');
            else if (c == QLatin1Char('?'))
                result.pattern += QLatin1Char('_');
            else if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('!'))
                result.pattern += QLatin1Char('!') + c;
            else
                result.pattern += c;
        }
        return result;
    }
    QString regex = QStringLiteral("^");
    const qsizetype n = classicPattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = classicPattern[i];
        if (c == QLatin1Char('*')) {
            regex += QStringLiteral(".*");
        } else if (c == QLatin1Char('?')) {
            regex += QLatin1Char('.');
        } else if (c == QLatin1Char('#')) {
            regex += QStringLiteral("[0-9]");
        } else if (c == QLatin1Char('[')) {
            // A "[" with no closing "]" is matched literally.
            const qsizetype close = classicPattern.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0) {
                regex += QStringLiteral("\\[");
                continue;
            }
            QString inside = classicPattern.mid(i + 1, close - i - 1);
            i = close;
            // "[]" contributes nothing to the expression.
            if (inside.isEmpty())
                continue;
            QString set = QStringLiteral("[");
            // A leading "!" negates the set only when something follows it; "[!]" matches a
            // literal "!".
            if (inside.startsWith(QLatin1Char('!')) && inside.size() > 1) {
                set += QLatin1Char('^');
                inside.remove(0, 1);
            }
            for (const QChar m : inside) {
                // Characters that have a meaning inside a regex bracket are escaped, but "-"
                // passes through, so "[a-c]" stays a range.
                if (m == QLatin1Char('\\') || m == QLatin1Char('^') || m == QLatin1Char(']') || m == QLatin1Char('['))
                    set += QLatin1Char('\\');
                set += m;
            }
            regex += set + QLatin1Char(']');
        } else if (QStringLiteral("\\.^$|()+{}").contains(c)) {
            regex += QLatin1Char('\\') + c;
        } else {
            regex += c;
        }
    }
    result.pattern = regex + QLatin1Char('$');
    return result;
}

// Single quotes are doubled: O'Brien becomes 'O''Brien'.
QString QuoteText(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

namespace {

using Kind = SqlToken::Kind;

// Any UTF-16 code unit above 127 counts as non-ASCII. This selects UNICODE_NOCASE over NOCASE for
// SQLite comparisons.
bool hasNonAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 127)
            return true;
    }
    return false;
}

// Words in this set are never taken as identifiers; they are matched by their upper-case form.
const QSet<QString> &keywords()
{
    static const QSet<QString> words = {
        QStringLiteral("ALL"), QStringLiteral("AND"), QStringLiteral("AS"), QStringLiteral("ASC"),
        QStringLiteral("BETWEEN"), QStringLiteral("BY"), QStringLiteral("CASE"), QStringLiteral("DELETE"),
        QStringLiteral("DESC"), QStringLiteral("DISTINCT"), QStringLiteral("DISTINCTROW"),
        QStringLiteral("ELSE"), QStringLiteral("END"), QStringLiteral("EXISTS"), QStringLiteral("FALSE"),
        QStringLiteral("FROM"), QStringLiteral("FULL"), QStringLiteral("GROUP"), QStringLiteral("HAVING"),
        QStringLiteral("IN"), QStringLiteral("INNER"), QStringLiteral("INSERT"), QStringLiteral("INTO"),
        QStringLiteral("IS"), QStringLiteral("JOIN"), QStringLiteral("LEFT"), QStringLiteral("LIKE"),
        QStringLiteral("LIMIT"), QStringLiteral("MOD"), QStringLiteral("NO"), QStringLiteral("NOT"),
        QStringLiteral("NULL"), QStringLiteral("ON"), QStringLiteral("OR"), QStringLiteral("ORDER"),
        QStringLiteral("OUTER"), QStringLiteral("PERCENT"), QStringLiteral("RIGHT"), QStringLiteral("SELECT"),
        QStringLiteral("SET"), QStringLiteral("THEN"), QStringLiteral("TOP"), QStringLiteral("TRUE"),
        QStringLiteral("UNION"), QStringLiteral("UPDATE"), QStringLiteral("VALUES"), QStringLiteral("WHEN"),
        QStringLiteral("WHERE"), QStringLiteral("XOR"), QStringLiteral("YES"),
    };
    return words;
}

// Rewrites one tokenized statement. m_out stays parallel to m_tokens, with entry i holding the
// text for token i, and an emptied entry drops its token from the result. Passes must run in the
// order run uses: resolveServerNames assigns whole entries, so it has to come before the passes
// that prepend or append to them.
class Translator
{
public:
    Translator(QList<SqlToken> tokens, const TableLookup &lookup, SqlTarget target)
        : m_tokens(std::move(tokens)), m_lookup(lookup), m_target(target)
    {
    }

    DbResult<TranslatedSql> run(const QString &original);

private:
    bool isWord(int i, const char *word) const { return i >= 0 && i < m_tokens.size() && m_tokens[i].isWord(word); }
    bool isSymbol(int i, const char *symbol) const
    {
        return i >= 0 && i < m_tokens.size() && m_tokens[i].isPunctuation(symbol);
    }
    // Does not check bounds; callers pass an index they have already checked.
    bool isKeyword(int i) const
    {
        return m_tokens[i].kind == Kind::Word && keywords().contains(m_tokens[i].text.toUpper());
    }
    // An identifier: a bracketed name, or a word that is neither a keyword nor a function.
    bool isIdentifier(int i) const
    {
        if (i < 0 || i >= m_tokens.size())
            return false;
        if (m_tokens[i].kind == Kind::QuotedName)
            return true;
        // A word followed by "(" is taken as a function call, so "INSERT INTO T (a)" does not see
        // T as an identifier here.
        return m_tokens[i].kind == Kind::Word && !isKeyword(i) && !isSymbol(next(i), "(");
    }
    QString identifierName(int i) const
    {
        return m_tokens[i].kind == Kind::QuotedName ? m_tokens[i].value : m_tokens[i].text;
    }
    // next and previous skip Space tokens and return -1 past either end, so next(-1) gives the
    // first real token.
    int next(int i) const
    {
        for (int j = i + 1; j < m_tokens.size(); ++j) {
            if (m_tokens[j].kind != Kind::Space)
                return j;
        }
        return -1;
    }
    int previous(int i) const
    {
        for (int j = i - 1; j >= 0; --j) {
            if (m_tokens[j].kind != Kind::Space)
                return j;
        }
        return -1;
    }
    // An operand next to one of these is part of a larger expression, so comparisons involving it
    // are left alone. "." is included so that pieces of a longer dotted name are rejected too.
    static bool isArithmetic(const SqlToken &token)
    {
        static const QSet<QString> symbols = {
            QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("*"), QStringLiteral("/"),
            QStringLiteral("\\"), QStringLiteral("&"), QStringLiteral("^"), QStringLiteral("||"),
            QStringLiteral("."), QStringLiteral("%")};
        return (token.kind == Kind::Punctuation && symbols.contains(token.text))
            || (token.kind == Kind::Word && token.text.compare(QLatin1String("MOD"), Qt::CaseInsensitive) == 0);
    }
    // "=>" and "=<" are accepted here, and renderDefaults rewrites them as ">=" and "<=".
    static bool isComparison(const SqlToken &token)
    {
        static const QSet<QString> symbols = {
            QStringLiteral("="), QStringLiteral("<>"), QStringLiteral("!="), QStringLiteral("<"),
            QStringLiteral(">"), QStringLiteral("<="), QStringLiteral(">="), QStringLiteral("=>"),
            QStringLiteral("=<")};
        return token.kind == Kind::Punctuation && symbols.contains(token.text);
    }

    void renderDefaults();
    void collectTables();
    void addTable(const QString &name, const QString &alias);
    const FieldDef *resolveColumn(int first, int last) const;
    DbStatus checkComparisons();
    void foldOrderByTerms();
    void translateLikes();
    void resolveServerNames();
    QString quoteName(const QString &name) const { return QuoteIdentifier(name, m_target); }
    QString dateLiteral(const QString &iso) const
    {
        return onServer() ? QStringLiteral("TIMESTAMP ") + QuoteText(iso) : QuoteText(iso);
    }
    // Every target other than SQLite counts as a server.
    bool onServer() const { return m_target != SqlTarget::Sqlite; }
    // Wraps a column operand (or a literal) in lower(): PostgreSQL compares case-blind so.
    void lowerOperand(int first, int last)
    {
        // When the token before the operand is not a space, a space is put in front of "lower(",
        // so "x='a'" renders as "x= lower('a')".
        const bool spaced = first == 0 || m_tokens[first - 1].kind == Kind::Space;
        m_out[first].prepend(spaced ? QStringLiteral("lower(") : QStringLiteral(" lower("));
        m_out[last] += QLatin1Char(')');
    }
    void describeShape(TranslatedSql &result) const;
    // The clauses that may follow FROM in a single-table SELECT, in the order they come;
    // ServerClause: one of the servers' own (OFFSET n, FETCH FIRST, FOR UPDATE).
    enum Clause { NoClause, WhereClause, OrderClause, LimitClause, ServerClause };
    // The enumerators are ordered: describeClauses treats any clause not greater than the one
    // before it as out of order or repeated.
    Clause clauseStart(int i) const;
    void describeClauses(int fromEnd, TranslatedSql &result) const;
    void describeOrder(int order, TranslatedSql &result) const;
    QString render(int from, int to) const;

    // An operand of a comparison: a column reference or a literal, token range [first, last].
    struct Operand {
        // Token range of the operand; for a signed number, first is the sign.
        int first = -1;
        int last = -1;
        const FieldDef *column = nullptr;
        bool isLiteral = false;
        // Set by literalAt. True/Yes/False/No are reported as Number.
        Kind literalKind = Kind::Space;
        double number = 0;            // Number literals and True/False
        bool isBooleanWord = false;
    };
    std::optional<Operand> operandBefore(int op) const;
    std::optional<Operand> operandAfter(int op) const;
    std::optional<Operand> literalAt(int first) const;
    DbStatus applyComparison(const Operand &column, const Operand &literal, int op);

    QList<SqlToken> m_tokens;
    QStringList m_out;   // what each token becomes
    const TableLookup &m_lookup;
    SqlTarget m_target;
    // Keys are lower-case table names and lower-case aliases, both pointing into m_tableStore.
    QHash<QString, const TableDef *> m_tables;   // lower-case name or alias
    // Tables in order of first appearance; an unqualified column resolves to the first table here
    // that has it.
    QList<const TableDef *> m_tableOrder;
    // Keyed by lower-case name, holding a copy of each TableDef the lookup returned; each table is
    // looked up once.
    std::map<QString, TableDef> m_tableStore;   // node-based: pointers into it stay valid
    // The count from TOP n, appended as LIMIT n.
    QString m_limit;
};

// Sets each token's baseline text. Names and strings are quoted for the target, and date literals
// become quoted text, prefixed with TIMESTAMP on the servers. "=>" and "=<" are normalized and "&"
// becomes "||". True/Yes and False/No become TRUE/FALSE on PostgreSQL and 1/0 elsewhere.
// DISTINCTROW is dropped, MOD becomes "%", and some functions are renamed.
void Translator::renderDefaults()
{
    for (int i = 0; i < m_tokens.size(); ++i) {
        const SqlToken &token = m_tokens[i];
        QString &out = m_out[i];
        switch (token.kind) {
        case Kind::Space:
        case Kind::Number:
            out = token.text;
            break;
        case Kind::QuotedName:
            out = quoteName(token.value);
            break;
        case Kind::String:
            out = QuoteText(token.value);
            break;
        case Kind::Date:
            out = onServer() ? QStringLiteral("TIMESTAMP ") + QuoteText(token.value) : QuoteText(token.value);
            break;
        case Kind::Punctuation:
            if (token.text == QLatin1String("=>"))
                out = QStringLiteral(">=");
            else if (token.text == QLatin1String("=<"))
                out = QStringLiteral("<=");
            else if (token.text == QLatin1String("&"))
                out = QStringLiteral("||");
            else
                out = token.text;
            break;
        case Kind::Word: {
            const QString upper = token.text.toUpper();
            const bool call = isSymbol(next(i), "(");
            const bool qualified = isSymbol(previous(i), ".") || isSymbol(next(i), ".");
            out = token.text;
            const bool postgres = m_target == SqlTarget::PostgreSql;
            // A call or a dotted name such as t.Yes keeps its word, so a column named Yes is not
            // turned into a constant.
            if (!call && !qualified && (upper == QLatin1String("TRUE") || upper == QLatin1String("YES")))
                out = postgres ? QStringLiteral("TRUE") : QStringLiteral("1");
            else if (!call && !qualified && (upper == QLatin1String("FALSE") || upper == QLatin1String("NO")))
                out = postgres ? QStringLiteral("FALSE") : QStringLiteral("0");
            else if (upper == QLatin1String("DISTINCTROW"))
                out = QString();
            else if (upper == QLatin1String("MOD"))
                out = QStringLiteral("%");
            else if (call) {
                static const QHash<QString, QString> functions = {
                    {QStringLiteral("UCASE"), QStringLiteral("UPPER")},
                    {QStringLiteral("LCASE"), QStringLiteral("LOWER")},
                    {QStringLiteral("LEN"), QStringLiteral("LENGTH")},
                    {QStringLiteral("MID"), QStringLiteral("SUBSTR")},
                };
                const int open = next(i);
                const int close = next(open);
                const bool noArguments = isSymbol(close, ")");
                if (functions.contains(upper)) {
                    out = functions.value(upper);
                } else if (noArguments && (upper == QLatin1String("NOW") || upper == QLatin1String("DATE"))) {
                    const bool now = upper == QLatin1String("NOW");
                    if (m_target == SqlTarget::PostgreSql)
                        out = now ? QStringLiteral("LOCALTIMESTAMP(0)") : QStringLiteral("CAST(CURRENT_DATE AS TIMESTAMP)");
                    else if (m_target == SqlTarget::MySql)
                        out = now ? QStringLiteral("NOW()") : QStringLiteral("CAST(CURDATE() AS DATETIME)");
                    else
                        out = now ? QStringLiteral("datetime('now','localtime')")
                                        : QStringLiteral("strftime('%Y-%m-%d 00:00:00','now','localtime')");
                    // Empties the parentheses and any spaces between them, then moves i past ")"
                    // so they are not rendered again.
                    for (int j = i + 1; j <= close; ++j)
                        m_out[j] = QString();
                    i = close;
                }
            }
            break;
        }
        }
    }
}

// Does nothing without a lookup or for a table the lookup does not know. std::map nodes never
// move, so pointers kept in m_tables and m_tableOrder stay valid across later emplace calls.
void Translator::addTable(const QString &name, const QString &alias)
{
    if (!m_lookup)
        return;
    const QString key = name.toLower();
    auto stored = m_tableStore.find(key);
    if (stored == m_tableStore.end()) {
        const TableDef *found = m_lookup(name);
        if (!found)
            return;
        stored = m_tableStore.emplace(key, *found).first;
    }
    const TableDef *def = &stored->second;
    if (!m_tableOrder.contains(def))
        m_tableOrder << def;
    m_tables.insert(key, def);
    if (!alias.isEmpty())
        m_tables.insert(alias.toLower(), def);
}

// Registers the tables the statement names so that columns can be resolved later. FROM turns table
// collection on and the next clause word turns it off. A name followed by "." is only a qualifier
// and is skipped.
void Translator::collectTables()
{
    // Table names stand after FROM, JOIN, a comma or "(" inside a FROM clause, after
    // UPDATE and after INTO; an identifier right after a table name (or after AS) is its alias.
    bool inFrom = false;
    for (int i = 0; i < m_tokens.size(); ++i) {
        const SqlToken &token = m_tokens[i];
        if (token.kind == Kind::Word) {
            const QString upper = token.text.toUpper();
            if (upper == QLatin1String("FROM")) {
                inFrom = true;
                continue;
            }
            if (upper == QLatin1String("WHERE") || upper == QLatin1String("GROUP") || upper == QLatin1String("HAVING")
                || upper == QLatin1String("ORDER") || upper == QLatin1String("UNION") || upper == QLatin1String("SELECT")
                || upper == QLatin1String("LIMIT")) {
                inFrom = false;
            }
        }
        if (!isIdentifier(i))
            continue;
        const int before = previous(i);
        const bool afterIntroducer = isWord(before, "UPDATE") || isWord(before, "INTO")
            || (inFrom && (isWord(before, "FROM") || isWord(before, "JOIN") || isSymbol(before, ",")
                           || isSymbol(before, "(")));
        if (!afterIntroducer || isSymbol(next(i), "."))
            continue;
        QString alias;
        int after = next(i);
        if (isWord(after, "AS"))
            after = next(after);
        // SET is a keyword, so "UPDATE t SET" never takes SET as an alias.
        if (after >= 0 && isIdentifier(after) && !isWord(after, "SET"))
            alias = identifierName(after);
        addTable(identifierName(i), alias);
    }
}

// A single token searches the tables in order of appearance. For "q.col", q is looked up as a
// table name or alias, ignoring case. The result is null when either part is unknown.
const FieldDef *Translator::resolveColumn(int first, int last) const
{
    if (first == last) {
        const QString name = identifierName(first);
        for (const TableDef *table : m_tableOrder) {
            const int index = table->fieldIndex(name);
            if (index >= 0)
                return &table->fields[index];
        }
        return nullptr;
    }
    const TableDef *table = m_tables.value(identifierName(first).toLower());
    if (!table)
        return nullptr;
    const int index = table->fieldIndex(identifierName(last));
    return index >= 0 ? &table->fields[index] : nullptr;
}

// A sign is accepted only before a number. TRUE/YES give -1 and FALSE/NO give 0, both reported as
// Number. Any other word, NULL included, is not a literal.
std::optional<Translator::Operand> Translator::literalAt(int first) const
{
    if (first < 0)
        return std::nullopt;
    Operand operand;
    operand.first = first;
    operand.isLiteral = true;
    int at = first;
    double sign = 1;
    if (isSymbol(at, "-") || isSymbol(at, "+")) {
        sign = isSymbol(at, "-") ? -1 : 1;
        at = next(at);
        if (at < 0 || m_tokens[at].kind != Kind::Number)
            return std::nullopt;
    }
    const SqlToken &token = m_tokens[at];
    operand.last = at;
    operand.literalKind = token.kind;
    switch (token.kind) {
    case Kind::Number:
        operand.number = sign * token.text.toDouble();
        return operand;
    case Kind::String:
    case Kind::Date:
        return operand;
    case Kind::Word: {
        const QString upper = token.text.toUpper();
        if (upper == QLatin1String("TRUE") || upper == QLatin1String("YES")) {
            operand.number = -1;
            operand.isBooleanWord = true;
            operand.literalKind = Kind::Number;
            return operand;
        }
        if (upper == QLatin1String("FALSE") || upper == QLatin1String("NO")) {
            operand.number = 0;
            operand.isBooleanWord = true;
            operand.literalKind = Kind::Number;
            return operand;
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<Translator::Operand> Translator::operandBefore(int op) const
{
    const int last = previous(op);
    if (last < 0)
        return std::nullopt;
    Operand operand;
    if (isIdentifier(last)) {
        int first = last;
        const int dot = previous(last);
        if (isSymbol(dot, ".") && isIdentifier(previous(dot)))
            first = previous(dot);
        operand.first = first;
        operand.last = last;
        operand.column = resolveColumn(first, last);
    } else {
        // A literal, possibly with its sign: walk back over "-" only when it is a sign.
        int first = last;
        const int sign = previous(last);
        // "-" counts as a sign only when it starts the text or follows a comparison, a keyword,
        // "(" or ",". In "WHERE -5 = x" the operand is "-5". In "a - 5 = x" it is just 5, which
        // the check below then rejects because "-" stands before it.
        if (m_tokens[last].kind == Kind::Number && (isSymbol(sign, "-") || isSymbol(sign, "+"))) {
            const int beforeSign = previous(sign);
            if (beforeSign < 0 || isComparison(m_tokens[beforeSign]) || isKeyword(beforeSign)
                || isSymbol(beforeSign, "(") || isSymbol(beforeSign, ","))
                first = sign;
        }
        const auto literal = literalAt(first);
        if (!literal || literal->last != last)
            return std::nullopt;
        operand = *literal;
    }
    // The comparison is handled only when the operand stands alone; "a + 1 = 2" is left as
    // written.
    const int before = previous(operand.first);
    if (before >= 0 && (isArithmetic(m_tokens[before]) || isComparison(m_tokens[before])))
        return std::nullopt;
    return operand;
}

// No walk is needed on this side, because literalAt reads a leading sign itself. An operand
// followed by arithmetic, a comparison or "(" is rejected.
std::optional<Translator::Operand> Translator::operandAfter(int op) const
{
    const int first = next(op);
    if (first < 0)
        return std::nullopt;
    Operand operand;
    if (isIdentifier(first)) {
        int last = first;
        const int dot = next(first);
        if (isSymbol(dot, ".") && isIdentifier(next(dot)))
            last = next(dot);
        operand.first = first;
        operand.last = last;
        operand.column = resolveColumn(first, last);
    } else {
        const auto literal = literalAt(first);
        if (!literal)
            return std::nullopt;
        operand = *literal;
    }
    const int after = next(operand.last);
    if (after >= 0 && (isArithmetic(m_tokens[after]) || isComparison(m_tokens[after]) || isSymbol(after, "(")))
        return std::nullopt;
    return operand;
}

// The column operand always has a resolved column. A Text column compared with a number is a
// mismatch. Against a string, the comparison is made case-blind: lower() on both sides for
// PostgreSQL, and a NOCASE collation on the column for SQLite. MySQL and date literals stay as
// written.
DbStatus Translator::applyComparison(const Operand &column, const Operand &literal, int op)
{
    const int type = column.column->type;
    const Kind kind = literal.literalKind;
    const auto mismatch = [] { return EngineError(DbError::CriteriaTypeMismatch); };
    const SqlToken &literalEnd = m_tokens[literal.last];
    QString &columnOut = m_out[column.last];
    QString &literalOut = m_out[literal.last];

    if (IsTextFieldType(type)) {
        if (kind == Kind::Number)
            return mismatch();
        if (kind == Kind::String) {
            if (m_target == SqlTarget::PostgreSql) {
                lowerOperand(column.first, column.last);
                lowerOperand(literal.first, literal.last);
            } else if (m_target == SqlTarget::Sqlite) {
                columnOut += hasNonAscii(literalEnd.value) ? QStringLiteral(" COLLATE UNICODE_NOCASE")
                                                                : QStringLiteral(" COLLATE NOCASE");
            }
        }
        return std::nullopt;
    }
    // A Boolean column accepts only numbers and yes/no words; other literals are a mismatch. Only
    // "=", "<>" and "!=" are rewritten.
    if (type == FieldType::Boolean) {
        if (kind != Kind::Number)
            return mismatch();
        const QString symbol = m_tokens[op].text;
        const bool equals = symbol == QLatin1String("=");
        const bool differs = symbol == QLatin1String("<>") || symbol == QLatin1String("!=");
        if (!equals && !differs)
            return std::nullopt;
        // Yes is any non-zero value: 1 from this layer, -1 from older tools.
        const bool wantYes = (literal.number != 0) == equals;
        // Empties a sign token, so "-1" leaves only the rewritten last token.
        for (int i = literal.first; i < literal.last; ++i)
            m_out[i] = QString();
        if (m_target == SqlTarget::PostgreSql) {
            m_out[op] = QStringLiteral("=");
            literalOut = wantYes ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            return std::nullopt;
        }
        m_out[op] = wantYes ? QStringLiteral("<>") : QStringLiteral("=");
        literalOut = QStringLiteral("0");
        return std::nullopt;
    }
    if (type == FieldType::Date) {
        // A date in a string must parse, or the comparison is a mismatch. A number is taken as a
        // day number. Both become an ISO date literal for the target, while a date token keeps its
        // default rendering.
        if (kind == Kind::String) {
            const auto date = ParseDateText(literalEnd.value);
            if (!date)
                return mismatch();
            literalOut = dateLiteral(IsoDateText(*date));
        } else if (kind == Kind::Number) {
            for (int i = literal.first; i < literal.last; ++i)
                m_out[i] = QString();
            literalOut = dateLiteral(IsoDateText(DateFromDayNumber(literal.number)));
        }
        return std::nullopt;
    }
    // A numeric column compared with a string is a mismatch; every other combination passes
    // unchanged.
    if (IsNumericFieldType(type) && kind == Kind::String)
        return mismatch();
    return std::nullopt;
}

DbStatus Translator::checkComparisons()
{
    // "=" between SET and WHERE of an UPDATE assigns: the engine converts the value.
    int setStart = -1, setEnd = -1;
    // Applies only when the statement starts with UPDATE. The assignments run from the top-level
    // SET to the top-level WHERE, or to the end when there is no WHERE.
    if (isWord(next(-1), "UPDATE")) {
        for (int i = 0; i < m_tokens.size(); ++i) {
            if (m_tokens[i].depth != 0)
                continue;
            if (setStart < 0 && isWord(i, "SET"))
                setStart = i;
            else if (setStart >= 0 && isWord(i, "WHERE")) {
                setEnd = i;
                break;
            }
        }
        if (setStart >= 0 && setEnd < 0)
            setEnd = m_tokens.size();
    }
    for (int i = 0; i < m_tokens.size(); ++i) {
        const SqlToken &token = m_tokens[i];
        if (i > setStart && i < setEnd && token.depth == 0)
            continue;
        // Only column-versus-literal comparisons, in either order, are checked; two columns or two
        // literals stay untouched. The first mismatch stops the translation with an error.
        if (isComparison(token)) {
            const auto left = operandBefore(i);
            const auto right = operandAfter(i);
            if (!left || !right)
                continue;
            DbStatus status;
            if (left->column && right->isLiteral)
                status = applyComparison(*left, *right, i);
            else if (right->column && left->isLiteral)
                status = applyComparison(*right, *left, i);
            if (status)
                return status;
        } else if (isWord(i, "IN") || isWord(i, "BETWEEN")) {
            // A text column before IN or BETWEEN compares its values regardless of case too.
            int op = i;
            // With NOT IN or NOT BETWEEN, the column operand is looked for before the NOT.
            if (isWord(previous(i), "NOT"))
                op = previous(i);
            const auto left = operandBefore(op);
            if (left && left->column && IsTextFieldType(left->column->type) && m_target == SqlTarget::Sqlite)
                m_out[left->last] += QStringLiteral(" COLLATE NOCASE");
        }
    }
    return std::nullopt;
}

// Each ORDER BY runs until LIMIT, UNION or ")" at its own depth, or until a token of lower depth.
// Only a term that is just a column, qualified or not, is changed. A text column gets COLLATE
// NOCASE on SQLite or lower() on PostgreSQL; MySQL is left as is.
void Translator::foldOrderByTerms()
{
    for (int i = 0; i < m_tokens.size(); ++i) {
        if (!(isWord(i, "ORDER") && isWord(next(i), "BY")))
            continue;
        const int depth = m_tokens[i].depth;
        for (int j = next(next(i)); j >= 0 && m_tokens[j].depth >= depth; j = next(j)) {
            if (m_tokens[j].depth == depth && (isWord(j, "LIMIT") || isWord(j, "UNION") || isSymbol(j, ")")))
                break;
            if (!isIdentifier(j))
                continue;
            const int before = previous(j);
            int last = j;
            if (isSymbol(next(j), ".") && isIdentifier(next(next(j))))
                last = next(next(j));
            const int after = next(last);
            const bool wholeTerm = (isWord(before, "BY") || isSymbol(before, ","))
                && (after < 0 || isSymbol(after, ",") || isWord(after, "ASC") || isWord(after, "DESC")
                    || isWord(after, "LIMIT") || isSymbol(after, ";") || isSymbol(after, ")"));
            const FieldDef *column = resolveColumn(j, last);
            if (wholeTerm && column && IsTextFieldType(column->type)) {
                if (m_target == SqlTarget::Sqlite)
                    m_out[last] += QStringLiteral(" COLLATE NOCASE");
                else if (m_target == SqlTarget::PostgreSql)
                    lowerOperand(j, last);
            }
            // Skips the qualifier and column of a dotted name so the column is not looked at a
            // second time.
            j = last;
        }
    }
}

// Runs on the servers only, before the passes that prepend or append, because it replaces whole
// entries. Table names are checked first, then columns in order of table appearance, and the first
// match is written quoted in the table's spelling.
void Translator::resolveServerNames()
{
    // A name that matches a table or a column regardless of case is written as the table
    // spells it; other names (aliases, the server's own functions) stay as they are.
    for (int i = 0; i < m_tokens.size(); ++i) {
        // "INSERT INTO T (a, b)": T looks like a call but names a table.
        const bool insertTarget = m_tokens[i].kind == Kind::Word && !isKeyword(i) && isWord(previous(i), "INTO");
        // The table after INTO looks like a call, so collectTables skipped it; registering it here
        // lets its columns be respelled too.
        if (insertTarget)
            addTable(m_tokens[i].text, QString());
        if (!isIdentifier(i) && !insertTarget)
            continue;
        const QString name = identifierName(i);
        QString spelled;
        for (const auto &[key, def] : m_tableStore) {
            if (def.name.compare(name, Qt::CaseInsensitive) == 0) {
                spelled = def.name;
                break;
            }
        }
        if (spelled.isEmpty()) {
            for (const TableDef *table : m_tableOrder) {
                const int at = table->fieldIndex(name);
                if (at >= 0) {
                    spelled = table->fields[at].name;
                    break;
                }
            }
        }
        if (!spelled.isEmpty())
            m_out[i] = quoteName(spelled);
    }
}

// Runs on the servers only, and only when the pattern right after LIKE is a string literal. A
// preceding NOT is emptied and folded into the new operator. Regex patterns use ~* or !~* on
// PostgreSQL and REGEXP elsewhere. Plain patterns use ILIKE on PostgreSQL and LIKE elsewhere, with
// ESCAPE '!' to match ServerLikePattern's escapes.
void Translator::translateLikes()
{
    for (int i = 0; i < m_tokens.size(); ++i) {
        if (!isWord(i, "LIKE"))
            continue;
        const int patternAt = next(i);
        if (patternAt < 0 || m_tokens[patternAt].kind != Kind::String)
            continue;
        const bool negated = isWord(previous(i), "NOT");
        const ServerPattern pattern = ServerLikePattern(m_tokens[patternAt].value);
        if (negated)
            m_out[previous(i)] = QString();
        if (pattern.regex) {
            m_out[i] = m_target == SqlTarget::PostgreSql ? (negated ? QStringLiteral("!~*") : QStringLiteral("~*"))
                                                                : (negated ? QStringLiteral("NOT REGEXP") : QStringLiteral("REGEXP"));
            m_out[patternAt] = QuoteText(pattern.pattern);
        } else {
            const QString like = m_target == SqlTarget::PostgreSql ? QStringLiteral("ILIKE") : QStringLiteral("LIKE");
            m_out[i] = negated ? QStringLiteral("NOT ") + like : like;
            m_out[patternAt] = QuoteText(pattern.pattern) + QStringLiteral(" ESCAPE '!'");
        }
    }
}

// Joins the output entries of tokens [from, to), stopping at the end of the token list.
QString Translator::render(int from, int to) const
{
    QString text;
    for (int i = from; i < to && i < m_tokens.size(); ++i)
        text += m_out[i];
    return text;
}

// Fills the single-table description only for a plain SELECT from one table, with an optional
// alias. The statement counts as keyless when any of these holds: GROUP, HAVING, UNION or DISTINCT
// appears at depth 0; the FROM clause holds more than a name and an alias; or the select list
// calls an aggregate. Any early return leaves singleTable false.
void Translator::describeShape(TranslatedSql &result) const
{
    // Clause boundaries of the outermost statement.
    int select = -1, from = -1, fromEnd = -1;
    bool keyless = false;
    for (int i = 0; i < m_tokens.size(); ++i) {
        const SqlToken &token = m_tokens[i];
        if (token.depth != 0 || token.kind != Kind::Word)
            continue;
        const QString upper = token.text.toUpper();
        if (upper == QLatin1String("SELECT") && select < 0) {
            select = i;
        } else if (upper == QLatin1String("FROM") && from < 0 && select >= 0) {
            from = i;
        } else if (from >= 0 && fromEnd < 0
                   && (upper == QLatin1String("WHERE") || upper == QLatin1String("GROUP") || upper == QLatin1String("HAVING")
                       || upper == QLatin1String("ORDER") || upper == QLatin1String("UNION") || upper == QLatin1String("LIMIT"))) {
            fromEnd = i;
        }
        if (upper == QLatin1String("GROUP") || upper == QLatin1String("HAVING") || upper == QLatin1String("UNION")
            || upper == QLatin1String("DISTINCT"))
            keyless = true;
    }
    if (select < 0 || from < 0)
        return;
    if (fromEnd < 0)
        fromEnd = m_tokens.size();

    // Exactly one table, with an optional alias.
    QList<int> items;
    // "FROM t AS x" gives three items and "FROM t x" gives two.
    for (int i = next(from); i >= 0 && i < fromEnd; i = next(i))
        items << i;
    if (items.isEmpty() || !isIdentifier(items[0]))
        return;
    QString alias;
    if (items.size() == 2 && isIdentifier(items[1]))
        alias = identifierName(items[1]);
    else if (items.size() == 3 && isWord(items[1], "AS") && isIdentifier(items[2]))
        alias = identifierName(items[2]);
    else if (items.size() != 1)
        keyless = true;

    // The select list, without DISTINCTROW and TOP n.
    int listStart = next(select);
    // DISTINCT is not skipped here because it already marks the statement keyless. TOP n takes two
    // tokens.
    while (listStart >= 0 && (isWord(listStart, "DISTINCTROW") || isWord(listStart, "ALL")))
        listStart = next(listStart);
    if (isWord(listStart, "TOP"))
        listStart = next(next(listStart));
    static const QSet<QString> aggregates = {
        QStringLiteral("COUNT"), QStringLiteral("SUM"), QStringLiteral("AVG"), QStringLiteral("MIN"),
        QStringLiteral("MAX"), QStringLiteral("FIRST"), QStringLiteral("LAST"), QStringLiteral("STDEV"),
        QStringLiteral("STDEVP"), QStringLiteral("VAR"), QStringLiteral("VARP"), QStringLiteral("GROUP_CONCAT"),
        QStringLiteral("TOTAL")};
    QStringList direct;
    QList<int> item;
    // Records a select item as a direct column when it is "*" or "t.*" (recorded as "*"), a plain
    // or qualified column, or "col AS col" with the same name ignoring case. Expressions and
    // renamed columns are left out of the list.
    const auto closeItem = [&] {
        if (item.size() == 1 && isSymbol(item[0], "*")) {
            direct << QStringLiteral("*");
        } else if (item.size() == 3 && isIdentifier(item[0]) && isSymbol(item[1], ".") && isSymbol(item[2], "*")) {
            direct << QStringLiteral("*");
        } else {
            // A column, qualified or not, kept under its own name.
            int last = -1;
            int pos = 0;
            if (pos < item.size() && isIdentifier(item[pos])) {
                last = item[pos++];
                if (pos + 1 < item.size() && isSymbol(item[pos], ".") && isIdentifier(item[pos + 1])) {
                    last = item[pos + 1];
                    pos += 2;
                }
            }
            if (last >= 0) {
                const QString name = identifierName(last);
                if (pos == item.size()) {
                    direct << name;
                } else {
                    if (pos < item.size() && isWord(item[pos], "AS"))
                        ++pos;
                    if (pos + 1 == item.size() && isIdentifier(item[pos])
                        && identifierName(item[pos]).compare(name, Qt::CaseInsensitive) == 0)
                        direct << name;
                }
            }
        }
        item.clear();
    };
    for (int i = listStart; i >= 0 && i < from; i = next(i)) {
        // Only top-level commas end an item, so commas inside a call's parentheses do not.
        if (m_tokens[i].depth == 0 && isSymbol(i, ",")) {
            closeItem();
            continue;
        }
        if (m_tokens[i].kind == Kind::Word && aggregates.contains(m_tokens[i].text.toUpper()) && isSymbol(next(i), "("))
            keyless = true;
        item << i;
    }
    closeItem();

    if (keyless)
        return;
    result.singleTable = true;
    result.table = identifierName(items[0]);
    if (!alias.isEmpty())
        result.tableReference = quoteName(alias);
    else
        result.tableReference = onServer() ? render(items[0], items[0] + 1) : QuoteIdentifier(result.table);
    result.selectList = render(listStart, from).trimmed();
    result.fromItems = render(next(from), fromEnd).trimmed();
    result.directColumns = direct;
    describeClauses(fromEnd, result);
}

// Only depth-0 tokens start a clause. OFFSET needs a number after it, FETCH needs FIRST or NEXT,
// and FOR needs UPDATE or SHARE, so a column named Offset is not taken as a clause.
Translator::Clause Translator::clauseStart(int i) const
{
    if (i < 0 || m_tokens[i].depth != 0)
        return NoClause;
    if (isWord(i, "WHERE"))
        return WhereClause;
    if (isWord(i, "ORDER") && isWord(next(i), "BY"))
        return OrderClause;
    if (isWord(i, "LIMIT"))
        return LimitClause;
    // Clauses of the servers' own that a plain name cannot be mistaken for.
    const int after = next(i);
    if ((isWord(i, "OFFSET") && after >= 0 && m_tokens[after].kind == Kind::Number)
        || (isWord(i, "FETCH") && (isWord(after, "FIRST") || isWord(after, "NEXT")))
        || (isWord(i, "FOR") && (isWord(after, "UPDATE") || isWord(after, "SHARE"))))
        return ServerClause;
    return NoClause;
}

void Translator::describeClauses(int fromEnd, TranslatedSql &result) const
{
    // The tail is everything after the FROM items plus any LIMIT that came from TOP.
    QString tail = render(fromEnd, m_tokens.size()).trimmed();
    if (!m_limit.isEmpty())
        tail += (tail.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("LIMIT ") + m_limit;
    result.tail = tail;
    result.limit = m_limit;

    // The outermost clauses after FROM, in the order WHERE, ORDER BY, LIMIT n; a clause
    // runs to the next one, so words inside literals and parentheses never end one.
    int order = -1;
    Clause previous = NoClause;
    for (int start = fromEnd; start >= 0 && start < m_tokens.size();) {
        const Clause clause = clauseStart(start);
        int end = next(start);
        while (end >= 0 && clauseStart(end) == NoClause)
            end = next(end);
        const int stop = end < 0 ? int(m_tokens.size()) : end;
        // A clause out of order, a repeated clause, or a server clause sets otherClauses. An ORDER
        // without BY also sets it, because it is NoClause.
        if (clause <= previous || clause == ServerClause) {
            result.otherClauses = true;
        } else if (clause == WhereClause) {
            if (const int first = next(start); first >= 0)
                result.condition = render(first, stop).trimmed();
        } else if (clause == OrderClause) {
            order = start;
            result.orderBy = render(start, stop).trimmed();
        } else {
            // "LIMIT 5" alone is taken. "LIMIT 5, 10", or LIMIT together with TOP, counts as
            // another clause.
            const int count = next(start);
            // LIMIT n alone; a second limit (TOP n as well) or LIMIT m, n is another clause.
            if (result.limit.isEmpty() && count >= 0 && m_tokens[count].kind == Kind::Number && next(count) == end)
                result.limit = m_tokens[count].text;
            else
                result.otherClauses = true;
        }
        previous = clause;
        start = end;
    }
    describeOrder(order, result);
}

// Records a single ORDER BY term only when the whole row is selected and there is no limit and no
// other clause. The term must be a known column with at most ASC or DESC, and anything after it
// gives up.
void Translator::describeOrder(int order, TranslatedSql &result) const
{
    // With the whole row selected, the ORDER BY cannot name a result column of another value.
    if (order < 0 || !result.limit.isEmpty() || result.otherClauses || result.selectList != QLatin1String("*"))
        return;
    // One term: a column, qualified or not, and at most a direction.
    const int first = next(next(order));
    if (first < 0 || !isIdentifier(first))
        return;
    int last = first;
    if (isSymbol(next(first), ".") && isIdentifier(next(next(first))))
        last = next(next(first));
    int after = next(last);
    const bool descending = isWord(after, "DESC");
    if (descending || isWord(after, "ASC"))
        after = next(after);
    const FieldDef *column = resolveColumn(first, last);
    if (after >= 0 || !column)
        return;
    result.orderColumn = column->name;
    result.orderDescending = descending;
}

DbResult<TranslatedSql> Translator::run(const QString &original)
{
    // A closing semicolon ends the statement and nothing more.
    while (!m_tokens.isEmpty() && (m_tokens.last().kind == Kind::Space || isSymbol(m_tokens.size() - 1, ";")))
        m_tokens.removeLast();
    // m_out is sized after trailing spaces and semicolons are stripped, so the two lists stay the
    // same length.
    m_out.resize(m_tokens.size());
    for (int i = 0; i < m_tokens.size(); ++i) {
        // Any semicolon still present would separate a second statement, which is refused as a
        // syntax error.
        if (isSymbol(i, ";"))
            return EngineError(DbError::SyntaxInExpression, original);
    }

    renderDefaults();
    collectTables();
    if (onServer())
        resolveServerNames();
    if (DbStatus status = checkComparisons())
        return *status;
    foldOrderByTerms();
    if (onServer())
        translateLikes();

    TranslatedSql result;
    const int first = next(-1);
    result.isSelect = isWord(first, "SELECT");

    // TOP n of the outer SELECT becomes LIMIT n at the end.
    if (result.isSelect) {
        int at = next(first);
        while (isWord(at, "DISTINCT") || isWord(at, "DISTINCTROW") || isWord(at, "ALL"))
            at = next(at);
        // "SELECT TOP 5 * FROM t" becomes "SELECT * FROM t LIMIT 5". TOP, the number and one
        // following space are emptied. TOP with PERCENT, or without a number, is a syntax error.
        if (isWord(at, "TOP")) {
            const int count = next(at);
            if (count < 0 || m_tokens[count].kind != Kind::Number || isWord(next(count), "PERCENT"))
                return EngineError(DbError::SyntaxInExpression, original);
            m_limit = m_tokens[count].text;
            for (int i = at; i <= count + 1 && i < m_tokens.size(); ++i) {
                if (i <= count || m_tokens[i].kind == Kind::Space)
                    m_out[i] = QString();
            }
        }
    }
    // "DELETE * FROM t" names the rows twice: SQLite wants it once.
    if (isWord(first, "DELETE")) {
        // Both "DELETE * FROM t" and "DELETE t.* FROM t" lose the star part and one following
        // space.
        const int star = next(first);
        int last = -1;
        if (isSymbol(star, "*"))
            last = star;
        else if (isIdentifier(star) && isSymbol(next(star), ".") && isSymbol(next(next(star)), "*"))
            last = next(next(star));
        if (last >= 0) {
            for (int i = star; i <= last + 1 && i < m_tokens.size(); ++i) {
                if (i <= last || m_tokens[i].kind == Kind::Space)
                    m_out[i] = QString();
            }
        }
    }

    result.sql = render(0, m_tokens.size()).trimmed();
    if (!m_limit.isEmpty())
        result.sql += QStringLiteral(" LIMIT ") + m_limit;
    // describeShape runs after the SQL is complete, reading m_limit and the final outputs.
    if (result.isSelect)
        describeShape(result);
    return result;
}

} // namespace

// Tokenizer errors are returned unchanged; otherwise one Translator handles the whole statement.
DbResult<TranslatedSql> TranslateClassicSql(const QString &classicSql, const TableLookup &lookup, SqlTarget target)
{
    auto tokens = TokenizeSql(classicSql);
    if (!tokens.ok())
        return *tokens.error;
    Translator translator(std::move(tokens.value), lookup, target);
    return translator.run(classicSql);
}

// Compiles the pattern into elements with every character case-folded. An unclosed "[" is literal
// and "[]" is dropped. A leading "!" negates a set only when more follows it. Inside a set, "a-c"
// is a range, while a "-" with no character on both sides, as in "[a-]", is literal. Runs of "*"
// become a single element.
ClassicLikePattern::ClassicLikePattern(const QString &pattern)
{
    const qsizetype n = pattern.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = pattern[i];
        Element element{Element::Literal, QString(), {}, false};
        if (c == QLatin1Char('*')) {
            element.kind = Element::AnyRun;
        } else if (c == QLatin1Char('?')) {
            element.kind = Element::AnyOne;
        } else if (c == QLatin1Char('#')) {
            element.kind = Element::Digit;
        } else if (c == QLatin1Char('[')) {
            const qsizetype close = pattern.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0) {
                element.chars = QString(c.toCaseFolded());
            } else {
                QString inside = pattern.mid(i + 1, close - i - 1);
                i = close;
                if (inside.isEmpty())
                    continue;   // "[]" stands for nothing
                element.kind = Element::Set;
                if (inside.startsWith(QLatin1Char('!')) && inside.size() > 1) {
                    element.negated = true;
                    inside.remove(0, 1);
                }
                for (qsizetype j = 0; j < inside.size(); ++j) {
                    if (j + 2 < inside.size() && inside[j + 1] == QLatin1Char('-')) {
                        element.ranges.append({inside[j].toCaseFolded(), inside[j + 2].toCaseFolded()});
                        j += 2;
                    } else {
                        element.chars += inside[j].toCaseFolded();
                    }
                }
            }
        } else {
            element.chars = QString(c.toCaseFolded());
        }
        // Runs of "*" behave as one.
        if (element.kind == Element::AnyRun && !m_elements.isEmpty() && m_elements.last().kind == Element::AnyRun)
            continue;
        m_elements << element;
    }
}

// The character arrives already case-folded from matches. Ranges compare UTF-16 code units.
bool ClassicLikePattern::elementMatches(const Element &element, QChar c) const
{
    switch (element.kind) {
    case Element::Literal:
        return element.chars.at(0) == c;
    case Element::AnyOne:
        return true;
    case Element::Digit:
        return c.isDigit();
    case Element::Set: {
        bool member = element.chars.contains(c);
        for (const auto &[low, high] : element.ranges)
            member = member || (c >= low && c <= high);
        return member != element.negated;
    }
    case Element::AnyRun:
        return true;
    }
    return false;
}

// Matches greedily and keeps only the most recent "*" as a point to fall back to. For "a*c"
// against "abc": "a" matches, "*" is noted at text position 1, and "c" fails on "b". The "*" then
// absorbs "b", and "c" matches. Trailing stars are skipped at the end. An empty pattern matches
// only empty text.
bool ClassicLikePattern::matches(const QString &text) const
{
    QString folded = text;
    for (QChar &c : folded)
        c = c.toCaseFolded();
    // Greedy matching with one back-track point at the last "*".
    qsizetype t = 0, p = 0;
    qsizetype starElement = -1, starText = 0;
    const qsizetype elements = m_elements.size();
    while (t < folded.size()) {
        if (p < elements && m_elements[p].kind == Element::AnyRun) {
            starElement = p++;
            starText = t;
        } else if (p < elements && elementMatches(m_elements[p], folded[t])) {
            ++p;
            ++t;
        } else if (starElement >= 0) {
            p = starElement + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < elements && m_elements[p].kind == Element::AnyRun)
        ++p;
    return p == elements;
}
