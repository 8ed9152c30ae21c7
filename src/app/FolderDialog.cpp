#include "FolderDialog.h"

#include "NextSignal.h"
#include "OV.h"

#include <QDir>
#include <QFileDialog>

QCoro::Task<std::optional<QString>> FolderDialog::choose(AppState::FolderRequest request)
{
    // No parent: a closing window must not take the panel (and this wait) with it.
    // The title names the host, outside text.
    auto *dialog = new QFileDialog(nullptr, OV::shownText(request.message));
    dialog->setObjectName(QStringLiteral("folderDialog"));
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    dialog->setDirectory(request.startDirectory.value_or(QDir::homePath()));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();

    // A quick second Return finishes the panel again before it has gone: only the first counts.
    const std::optional<int> result = co_await nextSignal(dialog, &QDialog::finished);
    std::optional<QString> chosen;
    const QStringList selected = dialog->selectedFiles();
    if (result == QDialog::Accepted && !selected.isEmpty() && !selected.first().isEmpty())
        chosen = selected.first();
    dialog->deleteLater();
    co_return chosen;
}
