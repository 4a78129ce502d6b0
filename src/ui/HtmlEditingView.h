#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

// The formatting at the caret, as the editor's toolbar shows it.
struct HtmlFormatState {
    enum class List { None, Bulleted, Numbered };
    enum class Alignment { Left, Center, Right, Justify };

    QString fontFamily;
    int fontSize = 3;        // the HTML sizes 1 to 7; 3 is the normal text
    bool bold = false, italic = false, underline = false;
    Alignment alignment = Alignment::Left;
    List list = List::None;
    QString link;            // the address of a link at the caret, if any

    bool operator==(const HtmlFormatState &) const = default;
};

// The point size that an HTML font size 1 to 7 stands for, and back (the nearest size).
double PointSizeOfHtmlSize(int htmlSize);
int HtmlSizeOfPointSize(double pointSize);

// What the editor needs from an HTML editing component. The message's HTML text stays
// with the editor; a view only shows it and reports whether the user changed it, so
// markup the view cannot show (body backgrounds, tables, CSS) survives a visit.
class HtmlEditingView
{
public:
    virtual ~HtmlEditingView() = default;
    virtual QWidget *widget() = 0;
    // Shows the document; afterwards it counts as unedited.
    virtual void Load(const QString &html) = 0;
    // The document as the view would save it.
    virtual QString SavedHtml() const = 0;
    virtual bool IsEdited() const = 0;
    virtual void ClearEdited() = 0;
    // Pastes the text at the caret, replacing a selection.
    virtual void InsertText(const QString &text) = 0;
    virtual QString SelectedText() const = 0;

    // Formatting of the selection, or of what is typed next at the caret.
    virtual void ToggleBold() = 0;
    virtual void ToggleItalic() = 0;
    virtual void ToggleUnderline() = 0;
    virtual void SetFontFamily(const QString &family) = 0;
    virtual void SetFontSize(int htmlSize) = 0;
    virtual void SetForeColor(const QColor &color) = 0;
    virtual void SetBackColor(const QColor &color) = 0;
    // Paragraph formatting of the blocks the selection touches.
    virtual void SetAlignment(HtmlFormatState::Alignment alignment) = 0;
    // Makes the paragraphs a list of that kind, or plain paragraphs again when they
    // already are one.
    virtual void ToggleList(HtmlFormatState::List kind) = 0;
    virtual void Indent(int steps) = 0;
    virtual void SetPageBackground(const QColor &color) = 0;

    // Inserts at the caret: a link around the selection (or the text when nothing is
    // selected), a picture by its file path, a horizontal rule, a piece of HTML.
    virtual void InsertLink(const QString &address, const QString &text) = 0;
    virtual void InsertPicture(const QString &path) = 0;
    virtual void InsertHorizontalLine() = 0;
    virtual void InsertHtml(const QString &html) = 0;

    virtual HtmlFormatState FormatState() const = 0;
    // Called whenever the caret moves or the formatting there changes.
    virtual void SetFormatChangedHandler(std::function<void()> handler) = 0;
};

// The view built on QTextEdit.
std::unique_ptr<HtmlEditingView> CreateTextEditHtmlView(QWidget *parent);
