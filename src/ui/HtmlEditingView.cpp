#include "ui/HtmlEditingView.h"

#include <QFont>
#include <QTextCursor>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextEdit>

namespace {

class TextEditHtmlView final : public HtmlEditingView
{
public:
    explicit TextEditHtmlView(QWidget *parent) : m_edit(new QTextEdit(parent))
    {
        m_edit->setObjectName(QStringLiteral("htmlView"));
        m_edit->setAcceptRichText(true);
    }
    QWidget *widget() override { return m_edit; }
    void Load(const QString &html) override
    {
        m_edit->setHtml(html);
        m_edit->document()->setModified(false);
    }
    QString SavedHtml() const override { return m_edit->toHtml(); }
    bool IsEdited() const override { return m_edit->document()->isModified(); }
    void ClearEdited() override { m_edit->document()->setModified(false); }
    void InsertText(const QString &text) override { m_edit->textCursor().insertText(text); }
    void ToggleBold() override
    {
        QTextCharFormat format;
        format.setFontWeight(m_edit->fontWeight() > QFont::Normal ? QFont::Normal : QFont::Bold);
        m_edit->mergeCurrentCharFormat(format);
    }
    void ToggleItalic() override { m_edit->setFontItalic(!m_edit->fontItalic()); }
    void ToggleUnderline() override { m_edit->setFontUnderline(!m_edit->fontUnderline()); }

private:
    QTextEdit *m_edit;
};

} // namespace

std::unique_ptr<HtmlEditingView> CreateTextEditHtmlView(QWidget *parent)
{
    return std::make_unique<TextEditHtmlView>(parent);
}
