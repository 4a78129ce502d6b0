#pragma once

#include <QString>
#include <memory>

class QWidget;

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
    virtual void ToggleBold() = 0;
    virtual void ToggleItalic() = 0;
    virtual void ToggleUnderline() = 0;
};

// The view built on QTextEdit.
std::unique_ptr<HtmlEditingView> CreateTextEditHtmlView(QWidget *parent);
