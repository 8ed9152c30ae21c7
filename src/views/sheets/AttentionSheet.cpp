/*
 * Builds and keeps current the sheet that says why a site's linked folder needs attention. The
 * reason comes from the state's collab entry for the site, read once in the constructor and again
 * by follow whenever sites or collab states change, and once more just after the sheet is shown.
 * follow closes the sheet as soon as that entry is gone or is no longer needsAttention. refresh
 * renders the current reason and the copy button, and copyInstructions puts the prompt for the
 * folder on the clipboard.
 */
#include "AttentionSheet.h"

#include "AppState.h"
#include "Button.h"
#include "CollabPrompts.h"
#include "CopyJournal.h"
#include "PlatformClient.h"
#include "SheetParts.h"
#include "SheetTexts.h"
#include "WrapLabel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Gives the reason only while the site exists and its collab entry is of kind needsAttention. An
// unknown site, a missing entry or any other kind gives nullopt, which follow treats as nothing
// left to show.
std::optional<QString> attentionDetail(const AppState &state, const QString &site)
{
    if (!state.existingSite(site))
        return std::nullopt;
    const auto found = state.collabStates().constFind(site);
    if (found == state.collabStates().cend() || found->kind != CollabState::Kind::needsAttention)
        return std::nullopt;
    return found->detail;
}

} // namespace

AttentionSheet::AttentionSheet(AppState &state, QString site, QWidget *parent)
    : FittedSheet(sheetWidth, parent), m_state(state), m_site(std::move(site))
{
    setObjectName(QStringLiteral("attentionSheet"));
    // Seeded without rejecting. If nothing needs attention, the empty detail stands until the
    // deferred follow from showEvent closes the sheet.
    m_detail = attentionDetail(m_state, m_site).value_or(QString());
    QVBoxLayout *column = contentLayout();
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    column->addLayout(SheetParts::header(QStringLiteral("exclamationmark.triangle"), OV::Role::warning,
                                         SheetTexts::needsAttentionTitle(), this)
                          .layout);

    // The reason is the folder's (a branch's name of any length): it scrolls inside the sheet, so the
    // buttons stay on the screen.
    auto *middle = new QWidget;
    auto *middleColumn = new QVBoxLayout(middle);
    middleColumn->setContentsMargins(0, 0, 0, 0);
    m_explanation = new WrapLabel({}, 12.5, QFont::Normal, OV::Role::textSecondary);
    m_explanation->setObjectName(QStringLiteral("explanation"));
    middleColumn->addWidget(m_explanation);
    column->addWidget(new SheetScrollArea(middle, this));

    m_copy = SheetParts::agentCopyButton(this);
    column->addWidget(m_copy);
    Button *close = nullptr;
    column->addLayout(SheetParts::closeRow(this, &close));

    connect(close, &QPushButton::clicked, this, &AttentionSheet::reject);
    connect(m_copy, &QPushButton::clicked, this, &AttentionSheet::copyInstructions);
    // Either change can end the attention state, so both re-read it.
    connect(&m_state, &AppState::sitesChanged, this, &AttentionSheet::follow);
    connect(&m_state, &AppState::collabStatesChanged, this, &AttentionSheet::follow);
    refresh();
}

void AttentionSheet::onClose()
{
    m_state.setAttentionTarget(std::nullopt);
}

void AttentionSheet::showEvent(QShowEvent *event)
{
    FittedSheet::showEvent(event);
    // Opened for a site whose folder was set right meanwhile: nothing to show.
    QTimer::singleShot(0, this, &AttentionSheet::follow);
}

void AttentionSheet::follow()
{
    // A hidden sheet ignores changes. The deferred call from showEvent catches up on anything it
    // missed.
    if (!isVisible())
        return;
    const std::optional<QString> detail = attentionDetail(m_state, m_site);
    if (!detail) {
        reject();
        return;
    }
    // The reason can change while the sheet is open, and the explanation follows it.
    m_detail = *detail;
    refresh();
}

void AttentionSheet::copyInstructions()
{
    // Without a linked folder for the site, nothing is copied and the button keeps its copy label.
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto folder = folders.constFind(m_site);
    if (folder == folders.cend())
        return;
    QGuiApplication::clipboard()->setText(CollabPrompts::needsAttention(*folder, m_detail), QClipboard::Clipboard);
    // Stays until the sheet closes.
    m_copied = true;
    refresh();
}

void AttentionSheet::refresh()
{
    // Nothing for git to put right: the next deploy settles the copy, so there is nothing to copy.
    const bool copyCutShort = m_detail == CopyJournal::waitingText();
    m_copy->setVisible(!copyCutShort);
    if (copyCutShort) {
        m_explanation->setText(SheetTexts::copyCutShortExplanation(m_site));
        return;
    }
    m_explanation->setText(SheetTexts::attentionExplanation(m_site, m_detail));
    // m_copied is never reset, so after one copy the checkmark stays even when the reason later
    // changes.
    m_copy->setSymbol(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.clipboard"));
    m_copy->setText(m_copied ? SheetTexts::copied() : SheetTexts::copyInstructions());
}
