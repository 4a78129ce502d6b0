/*
 * Asks how a new message starts and leaves the answer in m_result, m_selection and
 * m_mergeStationery, which the caller reads after the dialog closes. accept resolves the checked
 * option. A file goes through the replaceable file chooser and IsAcceptableTemplateFile; a
 * stationery yields its name with merging on; anything else yields "Blank Email". Double-clicking
 * a stationery checks its option and accepts in one step.
 */
#include "ui/DlgSelectTemplate.h"

#include "messages/Stationery.h"

#include "core/Paths.h"
#include "core/Settings.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

const QString kBlankEmail = QStringLiteral("Blank Email");

} // namespace

bool IsAcceptableTemplateFile(const QString &fileName)
{
    // The first '.' must come after at least one character. "letter.htm" has it at index 6 and
    // passes; ".htm" has it at 0 and "letter" has none (-1), so both fail. The preset "*.txt;
    // *.htm" fails because of its '*'.
    return !fileName.contains(QLatin1Char('*')) && fileName.indexOf(QLatin1Char('.')) > 0;
}

DlgSelectTemplate::DlgSelectTemplate(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(kProductName + QStringLiteral(" - Select a template"));
    auto *layout = new QVBoxLayout(this);
    m_blank = new QRadioButton(QStringLiteral("Start with a blank email message"));
    m_file = new QRadioButton(QStringLiteral("Select an existing HTML or Orbelle obe file from your computer"));
    m_stationery = new QRadioButton(QStringLiteral("Create the message using one of the following templates:"));
    m_blank->setChecked(true);
    m_stationeries = new QListWidget;
    m_stationeries->addItems(StationeryNames());
    layout->addWidget(m_blank);
    layout->addWidget(m_file);
    layout->addWidget(m_stationery);
    layout->addWidget(m_stationeries);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Create Message"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &DlgSelectTemplate::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_stationeries, &QListWidget::itemClicked, this, [this] { m_stationery->setChecked(true); });
    connect(m_stationeries, &QListWidget::itemDoubleClicked, this, &DlgSelectTemplate::chooseStationery);

    // The default chooser opens the file dialog at folder/preset; SetFileChooser can put another
    // function in its place.
    m_chooseFile = [this](const QString &folder, const QString &filter, const QString &preset) {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Please select a file..."),
                                            folder + QLatin1Char('/') + preset, filter);
    };
}

void DlgSelectTemplate::chooseStationery(QListWidgetItem *item)
{
    m_stationery->setChecked(true);
    m_stationeries->setCurrentItem(item);
    accept();
}

void DlgSelectTemplate::accept()
{
    // Reset first, so a stationery merge from an earlier accept does not carry over into a file or
    // blank choice.
    m_mergeStationery = false;
    if (m_file->isChecked()) {
        const QString folder = GetSetting(kProductName, QStringLiteral("Main"), QStringLiteral("DefDir"), GetInstallationPath());
        const QString chosen = m_chooseFile(folder,
                                            QStringLiteral("Text Files (*.txt);;HTML files (*.htm *.html *.shtml);;"
                                                           "Orbelle files (*.obe)"),
                                            QStringLiteral("*.txt; *.htm; *.html; *.shtml; *.obe"));
        // A name without an extension or still holding the wildcards is no file; the
        // user picks again or another choice.
        if (!IsAcceptableTemplateFile(FileNameOfPath(chosen))) {
            // Returning without QDialog::accept keeps the dialog open and leaves m_result as it
            // was.
            m_selection.clear();
            return;
        }
        m_selection = chosen;
    } else if (m_stationery->isChecked() && m_stationeries->currentItem()) {
        m_selection = m_stationeries->currentItem()->text();
        m_mergeStationery = true;
    } else {
        m_selection = kBlankEmail;
    }
    m_result = true;
    QDialog::accept();
}
