/*
 * Shows messages, questions and file choosers as modal Qt dialogs and carries text between UTF-8
 * strings, paths and QString. A chooser is built for one call, run with exec(), and gives an empty
 * optional when the user cancels or nothing is selected. Message texts pass through ToDisplayText
 * and filters through ToQtFilter before Qt sees them. Between calls only the owner widget is kept.
 */
#include "WindowDialogs.h"

#include "logic/Messages.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTranslator>
#include <QUrl>

namespace tkv {

namespace {

std::string Trim(const std::string& S)
{
    // Only spaces are cut, not tabs. A string of nothing but spaces comes back empty, which lets
    // QtPatterns drop it.
    const auto b = S.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return S.substr(b, S.find_last_not_of(' ') - b + 1);
}

std::string QtPatterns(const std::string& Patterns)
{
    std::string out;
    std::size_t pos = 0;
    // The <= gives the piece after the last ';' its round, even an empty one. At pos == size,
    // substr is still valid and yields an empty piece, which is skipped; then pos becomes size + 1
    // and the loop ends.
    while (pos <= Patterns.size()) {
        auto end = Patterns.find(';', pos);
        if (end == std::string::npos) end = Patterns.size();
        std::string p = Trim(Patterns.substr(pos, end - pos));
        if (p == "*.*") p = "*";
        if (!p.empty()) {
            if (!out.empty()) out += ' ';
            out += p;
        }
        pos = end + 1;
    }
    return out;
}

void ShowBox(QWidget* Owner, const char* Caption, const std::string& Text)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(Caption), ToQString(ToDisplayText(Text)), QMessageBox::Ok,
                    Owner);
    box.exec();
}

} // namespace

std::string ToQtFilter(const std::string& Filter)
{
    std::string out;
    std::size_t pos = 0;
    // Each round takes one description and the patterns behind it. For "A|*.x;*.*|B" the first
    // round gives "A (*.x *)" and moves pos to 10; the second finds no bar, takes "B" without
    // patterns and ends the loop, so the result is "A (*.x *);;B".
    while (pos < Filter.size()) {
        auto bar = Filter.find('|', pos);
        const std::string desc = Filter.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos);
        std::string patterns;
        if (bar == std::string::npos) {
            pos = Filter.size();
        } else {
            auto next = Filter.find('|', bar + 1);
            patterns = Filter.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
            pos = next == std::string::npos ? Filter.size() : next + 1;
        }
        if (!out.empty()) out += ";;";
        const std::string qt = QtPatterns(patterns);
        out += qt.empty() ? desc : desc + " (" + qt + ")";
    }
    return out;
}

std::string ToDisplayText(const std::string& Text)
{
    std::string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        // Only a '\r' directly before '\n' is dropped; one standing alone or at the very end
        // stays.
        if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') continue;
        out += Text[i];
    }
    return out;
}

bool InstallRussianQtTexts(QCoreApplication& App)
{
    // The application owns the translator, since installTranslator does not take ownership and the
    // object must live as long as its texts are used. If loading fails it is deleted at once
    // instead of lingering until the application ends.
    auto* translator = new QTranslator(&App);
    if (!translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QString ToQString(const std::string& Utf8)
{
    // The length is passed along, so a zero byte inside the text does not cut it short.
    return QString::fromUtf8(Utf8.data(), qsizetype(Utf8.size()));
}

QString ToQString(const std::filesystem::path& Path)
{
    // Goes by way of UTF-16, the form QString holds, so the local 8-bit encoding plays no part.
    // ToPath is the same way back.
    return QString::fromStdU16String(Path.u16string());
}

std::filesystem::path ToPath(const QString& Text)
{
    return std::filesystem::path(Text.toStdU16String());
}

void TQtDialogs::ShowError(const std::string& Text)
{
    ShowBox(FOwner, wmsg::ErrorCaption, Text);
}

void TQtDialogs::ShowFailure(const std::string& Text)
{
    // Differs from ShowError only in the caption.
    ShowBox(FOwner, wmsg::FormCaption, Text);
}

std::optional<std::filesystem::path> TQtDialogs::AskOpenFile(const std::string& StartDir, const std::string& Filter)
{
    QFileDialog dlg(FOwner, QString(), ToQString(StartDir), ToQString(ToQtFilter(Filter)));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    // This mode lets the user pick a single existing file, so first() below is the whole choice.
    dlg.setFileMode(QFileDialog::ExistingFile);
    // The descriptions already name their patterns.
    dlg.setOption(QFileDialog::HideNameFilterDetails);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return ToPath(dlg.selectedFiles().first());
}

std::optional<std::string> TQtDialogs::AskSaveFile(const TSaveRequest& Request)
{
    QFileDialog dlg(FOwner, QString(), ToQString(Request.StartDir), ToQString(ToQtFilter(Request.Filter)));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    // Unlike ExistingFile, this accepts a name that does not exist yet.
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::HideNameFilterDetails);
    // Overwrite prompt is on unless DontConfirmOverwrite is set.
    std::string ext = Request.DefaultExt;
    // "txt" and ".txt" both end up as the suffix "txt", which Qt adds to a typed name that has
    // none.
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    dlg.setDefaultSuffix(ToQString(ext));
    if (!Request.FileName.empty()) dlg.selectFile(ToQString(Request.FileName));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    // The caller gets UTF-8 text here, not a path as from AskOpenFile.
    return dlg.selectedFiles().first().toStdString();
}

std::optional<std::string> TQtDialogs::AskDirectory(const TDirectoryRequest& Request)
{
    // No owner: the chooser is a window of its own, as the folder page expects.
    QFileDialog dlg(nullptr, ToQString(Request.Title), ToQString(Request.StartDir));
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly);
    dlg.setLabelText(QFileDialog::LookIn, ToQString(Request.StatusText));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    const QString dir = dlg.selectedFiles().first();
    if (dir.isEmpty()) return std::nullopt;
    return dir.toStdString();
}

void TQtDialogs::OpenUrl(const std::string& Address)
{
    QDesktopServices::openUrl(QUrl(ToQString(Address)));
}

bool TQtDialogs::Confirm(const std::string& Text)
{
    QMessageBox box(QMessageBox::Question, QString::fromUtf8(wmsg::FormCaption), ToQString(ToDisplayText(Text)),
                    QMessageBox::Yes | QMessageBox::No, FOwner);
    // Keeping what runs is the safe answer to a stray Enter.
    box.setDefaultButton(QMessageBox::No);
    // Only Yes counts as consent: Escape or closing the box answers No.
    return box.exec() == QMessageBox::Yes;
}

void TQtDialogs::OpenDocument(const std::filesystem::path& File)
{
    // fromLocalFile keeps characters such as '#' or '%' as part of the file name, where parsing
    // the path as a URL would give them a meaning of their own.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdU16String(File.u16string())));
}

} // namespace tkv
