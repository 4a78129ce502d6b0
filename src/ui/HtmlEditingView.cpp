/*
 * Wraps a QTextEdit as an HtmlEditingView: it loads and saves HTML, tracks edits through the
 * document's modified flag, applies character and paragraph formatting at the cursor and reports
 * the formatting there as an HtmlFormatState. Most formatting commands end in notify, and the
 * edit's cursor and character-format signals call it too, so the handler given to
 * SetFormatChangedHandler can refresh the toolbar. kPointSizes converts HTML font sizes 1 to 7 to
 * points and back.
 */
#include "ui/HtmlEditingView.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextList>

#include <array>
#include <cmath>

namespace {

// The sizes a mail reader gives <font size=1> to <font size=7>.
constexpr std::array<double, 7> kPointSizes = {8, 10, 12, 14, 18, 24, 36};

// Numbered gives decimal numbers; every other kind gives discs.
QTextListFormat::Style styleOf(HtmlFormatState::List kind)
{
    return kind == HtmlFormatState::List::Numbered ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc;
}

class TextEditHtmlView final : public HtmlEditingView
{
public:
    explicit TextEditHtmlView(QWidget *parent) : m_edit(new QTextEdit(parent))
    {
        m_edit->setObjectName(QStringLiteral("htmlView"));
        m_edit->setAcceptRichText(true);
        // Unsized text shows at the size mail readers give it.
        QFont font = m_edit->document()->defaultFont();
        // Size 3 gives 12 points.
        font.setPointSizeF(PointSizeOfHtmlSize(3));
        m_edit->document()->setDefaultFont(font);
        QObject::connect(m_edit, &QTextEdit::currentCharFormatChanged, m_edit, [this] { notify(); });
        QObject::connect(m_edit, &QTextEdit::cursorPositionChanged, m_edit, [this] { notify(); });
    }
    QWidget *widget() override { return m_edit; }
    void Load(const QString &html) override
    {
        m_edit->setHtml(html);
        // A freshly loaded document counts as unedited.
        m_edit->document()->setModified(false);
    }
    QString SavedHtml() const override { return m_edit->toHtml(); }
    bool IsEdited() const override { return m_edit->document()->isModified(); }
    void ClearEdited() override { m_edit->document()->setModified(false); }
    void InsertText(const QString &text) override { m_edit->textCursor().insertText(text); }
    QString SelectedText() const override { return m_edit->textCursor().selectedText(); }

    void ToggleBold() override
    {
        QTextCharFormat format;
        // Any weight above Normal counts as bold, so a semi-bold selection toggles to Normal.
        format.setFontWeight(m_edit->fontWeight() > QFont::Normal ? QFont::Normal : QFont::Bold);
        mergeFormat(format);
    }
    void ToggleItalic() override
    {
        QTextCharFormat format;
        format.setFontItalic(!m_edit->fontItalic());
        mergeFormat(format);
    }
    void ToggleUnderline() override
    {
        QTextCharFormat format;
        format.setFontUnderline(!m_edit->fontUnderline());
        mergeFormat(format);
    }
    void SetFontFamily(const QString &family) override
    {
        QTextCharFormat format;
        format.setFontFamilies({family});
        mergeFormat(format);
    }
    void SetFontSize(int htmlSize) override
    {
        QTextCharFormat format;
        format.setFontPointSize(PointSizeOfHtmlSize(htmlSize));
        mergeFormat(format);
    }
    void SetForeColor(const QColor &color) override
    {
        QTextCharFormat format;
        format.setForeground(color);
        mergeFormat(format);
    }
    void SetBackColor(const QColor &color) override
    {
        QTextCharFormat format;
        format.setBackground(color);
        mergeFormat(format);
    }
    void SetAlignment(HtmlFormatState::Alignment alignment) override
    {
        switch (alignment) {
        case HtmlFormatState::Alignment::Left:
            // AlignAbsolute keeps left and right from swapping in right-to-left text.
            m_edit->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
            break;
        case HtmlFormatState::Alignment::Center:
            m_edit->setAlignment(Qt::AlignHCenter);
            break;
        case HtmlFormatState::Alignment::Right:
            m_edit->setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
            break;
        case HtmlFormatState::Alignment::Justify:
            m_edit->setAlignment(Qt::AlignJustify);
            break;
        }
        notify();
    }
    void ToggleList(HtmlFormatState::List kind) override
    {
        QTextCursor cursor = m_edit->textCursor();
        // The edit block makes the whole list change one undo step.
        cursor.beginEditBlock();
        if (kind == HtmlFormatState::List::None) {
            leaveList(cursor);
        } else if (QTextList *list = cursor.currentList()) {
            // Choosing the list's own style again leaves it; the other style restyles the whole
            // list.
            if (list->format().style() == styleOf(kind)) {
                leaveList(cursor);
            } else {
                QTextListFormat format = list->format();
                format.setStyle(styleOf(kind));
                list->setFormat(format);
            }
        } else {
            QTextListFormat format;
            format.setStyle(styleOf(kind));
            // A new list sits one level deeper than the paragraph; leaveList subtracts that level
            // again.
            format.setIndent(cursor.blockFormat().indent() + 1);
            cursor.createList(format);
        }
        cursor.endEditBlock();
        notify();
    }
    void Indent(int steps) override
    {
        QTextCursor cursor = m_edit->textCursor();
        cursor.beginEditBlock();
        if (QTextList *list = cursor.currentList()) {
            QTextListFormat format = list->format();
            // A list keeps an indent of at least 1, a plain paragraph at least 0.
            format.setIndent(std::max(1, format.indent() + steps));
            list->setFormat(format);
        } else {
            QTextBlockFormat format = cursor.blockFormat();
            format.setIndent(std::max(0, format.indent() + steps));
            cursor.setBlockFormat(format);
        }
        cursor.endEditBlock();
    }
    void SetPageBackground(const QColor &color) override
    {
        QTextFrame *root = m_edit->document()->rootFrame();
        QTextFrameFormat format = root->frameFormat();
        format.setBackground(color);
        root->setFrameFormat(format);
        // Changing the frame format does not mark the document here, so it is marked by hand for
        // IsEdited.
        m_edit->document()->setModified(true);
    }

    void InsertLink(const QString &address, const QString &text) override
    {
        QTextCursor cursor = m_edit->textCursor();
        QTextCharFormat link = cursor.charFormat();
        link.setAnchor(true);
        link.setAnchorHref(address);
        link.setForeground(QColor(0x1a, 0x5f, 0xb4));
        link.setFontUnderline(true);
        // A selection becomes the link text; without one the given text is used, or the address
        // when that text is empty.
        const QString shown = cursor.hasSelection() ? cursor.selectedText() : (text.isEmpty() ? address : text);
        cursor.beginEditBlock();
        cursor.insertText(shown, link);
        // What is typed after the link is ordinary text again.
        QTextCharFormat plain = link;
        plain.setAnchor(false);
        plain.setAnchorHref(QString());
        plain.clearForeground();
        plain.setFontUnderline(false);
        cursor.setCharFormat(plain);
        cursor.endEditBlock();
        // Setting the cursor back on the editor makes the plain format apply to the next typing.
        m_edit->setTextCursor(cursor);
    }
    void InsertPicture(const QString &path) override
    {
        QTextImageFormat picture;
        // The image is named by its path, which the document resolves when drawing it.
        picture.setName(path);
        m_edit->textCursor().insertImage(picture);
    }
    void InsertHorizontalLine() override { m_edit->textCursor().insertHtml(QStringLiteral("<hr>")); }
    void InsertHtml(const QString &html) override { m_edit->textCursor().insertHtml(html); }

    HtmlFormatState FormatState() const override
    {
        const QTextCharFormat format = m_edit->currentCharFormat();
        HtmlFormatState state;
        const QStringList families = format.fontFamilies().toStringList();
        state.fontFamily = families.isEmpty() ? m_edit->document()->defaultFont().family() : families.constFirst();
        // A point size of 0 means unset, so the default font's size is used before mapping to the
        // nearest HTML size.
        state.fontSize = HtmlSizeOfPointSize(format.fontPointSize() > 0 ? format.fontPointSize()
                                                                          : m_edit->document()->defaultFont().pointSizeF());
        state.bold = format.fontWeight() > QFont::Normal;
        state.italic = format.fontItalic();
        state.underline = format.fontUnderline();
        const Qt::Alignment alignment = m_edit->alignment();
        // Centre is tested first, then right and justify; anything else, AlignLeft with
        // AlignAbsolute included, reads as left.
        state.alignment = alignment & Qt::AlignHCenter  ? HtmlFormatState::Alignment::Center
                          : alignment & Qt::AlignRight  ? HtmlFormatState::Alignment::Right
                          : alignment & Qt::AlignJustify ? HtmlFormatState::Alignment::Justify
                                                         : HtmlFormatState::Alignment::Left;
        // Outside a list state.list keeps its default.
        if (const QTextList *list = m_edit->textCursor().currentList())
            state.list = list->format().style() == QTextListFormat::ListDecimal ? HtmlFormatState::List::Numbered
                                                                                 : HtmlFormatState::List::Bulleted;
        if (format.isAnchor())
            state.link = format.anchorHref();
        return state;
    }
    void SetFormatChangedHandler(std::function<void()> handler) override { m_changed = std::move(handler); }

private:
    void mergeFormat(const QTextCharFormat &format)
    {
        m_edit->mergeCurrentCharFormat(format);
        notify();
    }
    void notify()
    {
        if (m_changed)
            m_changed();
    }
    // The blocks the selection touches become plain paragraphs at their list's indent.
    void leaveList(QTextCursor &cursor)
    {
        QTextDocument *document = m_edit->document();
        // The loop runs from the selection's first block to its last; without a selection both are
        // the cursor's block.
        const QTextBlock last = document->findBlock(cursor.selectionEnd());
        for (QTextBlock block = document->findBlock(cursor.selectionStart()); block.isValid(); block = block.next()) {
            if (QTextList *list = block.textList()) {
                const int indent = list->format().indent();
                // The block leaves its list and then gets the list's indent minus one: a list at
                // indent 1 becomes a paragraph at 0.
                list->remove(block);
                QTextCursor at(block);
                QTextBlockFormat format = block.blockFormat();
                format.setIndent(std::max(0, indent - 1));
                at.setBlockFormat(format);
            }
            if (block == last)
                break;
        }
    }

    QTextEdit *m_edit;
    std::function<void()> m_changed;
};

} // namespace

double PointSizeOfHtmlSize(int htmlSize)
{
    // Out-of-range sizes are clamped first: 0 gives 8 points and 9 gives 36.
    return kPointSizes[std::clamp(htmlSize, 1, 7) - 1];
}

int HtmlSizeOfPointSize(double pointSize)
{
    // Only a strictly closer size replaces the best one, so ties go to the smaller size: 11 points
    // is as close to 10 as to 12 and yields 2, 16 points yields 4.
    int best = 1;
    for (int size = 1; size <= 7; ++size)
        if (std::abs(kPointSizes[size - 1] - pointSize) < std::abs(kPointSizes[best - 1] - pointSize))
            best = size;
    return best;
}

std::unique_ptr<HtmlEditingView> CreateTextEditHtmlView(QWidget *parent)
{
    // The returned view holds the QTextEdit, which is parented to parent.
    return std::make_unique<TextEditHtmlView>(parent);
}
