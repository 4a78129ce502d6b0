#pragma once

#include <QVariantMap>
#include <QWidget>

#include <array>

class QAbstractButton;

// A row of up to four picture buttons that select the pages of a dialog. The selected
// button is drawn dark with a white label, the others light with a dark-blue label.
class KSTTabControl : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int SelectedItem READ SelectedItem WRITE SelectTab)
public:
    static constexpr int kButtonCount = 4;

    explicit KSTTabControl(QWidget *parent = nullptr);

    // Buttons are numbered 1 to 4; other numbers are ignored and read as "" or false.
    QString ButtonLabel(int button) const;
    void setButtonLabel(int button, const QString &label);
    bool ButtonVisible(int button) const;
    void setButtonVisible(int button, bool visible);
    // The clickable button (picture and label), for hosts and tests.
    QAbstractButton *Button(int button) const;

    int SelectedItem() const { return m_selected; }
    // Selects a button without raising Change; numbers outside 1 to 4 are clamped.
    void SelectTab(int index);

    // Saved properties: "SelectedItem", "Button1Label".."Button4Label",
    // "Button1Visible".."Button4Visible"; a stored "ButtonCount" is ignored.
    void ReadProperties(const QVariantMap &bag);
    QVariantMap WriteProperties() const;

Q_SIGNALS:
    // The clicked button, raised before SelectedItem moves to it, also when it already
    // is the selected one: a handler can still read the page being left.
    void Change(int index);

private:
    std::array<QAbstractButton *, kButtonCount> m_buttons{};
    int m_selected = 1;
};
