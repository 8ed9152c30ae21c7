#include "ConflictSheet.h"

#include "AppState.h"
#include "Button.h"
#include "CollabPrompts.h"
#include "ErrorTexts.h"
#include "FileListView.h"
#include "PlatformClient.h"
#include "SheetParts.h"
#include "SheetServices.h"
#include "SheetTexts.h"
#include "SymbolView.h"
#include "TextButton.h"
#include "TextLabel.h"
#include "WrapLabel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

ConflictSheet::ConflictSheet(AppState &state, QString site, QWidget *parent)
    : FittedSheet(sheetWidth, parent), m_state(state), m_site(std::move(site))
{
    setObjectName(QStringLiteral("conflictSheet"));
    QVBoxLayout *column = contentLayout();
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    const SheetParts::Header header =
        SheetParts::header(QStringLiteral("arrow.triangle.merge"), OV::Role::warning, {}, this);
    m_symbol = header.symbol;
    m_title = header.title;
    // A teammate's name of any length leaves room for the files and the buttons.
    m_title->setMaximumLines(maxTitleLines);
    column->addLayout(header.layout);

    m_published = new WrapLabel(SheetTexts::beingPublished(), 12.5, QFont::Normal, OV::Role::textSecondary, this);
    m_published->setObjectName(QStringLiteral("publishedText"));
    column->addWidget(m_published);

    // The unresolved look: each part straight in the column, so wrapped text at any depth is
    // measured afresh when the look changes.
    auto *explanation =
        new WrapLabel(SheetTexts::conflictExplanation(), 12.5, QFont::Normal, OV::Role::textSecondary, this);
    explanation->setObjectName(QStringLiteral("explanation"));
    m_fileList = new FileListView;
    m_fileList->setObjectName(QStringLiteral("fileList"));
    // Many files scroll inside the sheet, so the buttons below them stay on the screen. The list sits
    // in a column of its own, whose layout tells the area when the list changes its height.
    auto *files = new QWidget;
    auto *filesColumn = new QVBoxLayout(files);
    filesColumn->setContentsMargins(0, 0, 0, 0);
    filesColumn->addWidget(m_fileList);
    m_fileArea = new SheetScrollArea(files, this);
    m_fileArea->setObjectName(QStringLiteral("fileArea"));
    m_copy = SheetParts::agentCopyButton(this);
    auto *note = new WrapLabel(SheetTexts::conflictNote(), 11.5, QFont::Normal, OV::Role::textTertiary, this);
    auto *keepRow = new QWidget(this);
    auto *keepLayout = new QHBoxLayout(keepRow);
    keepLayout->setContentsMargins(0, 0, 0, 0);
    keepLayout->setSpacing(10);
    keepLayout->addWidget(
        new TextLabel(SheetTexts::noAgentHandy(), 11.5, QFont::Normal, OV::Role::textTertiary, keepRow));
    m_keepMine = new TextButton(SheetTexts::keepMine(), OV::Role::accentDark, keepRow);
    m_keepMine->setObjectName(QStringLiteral("keepMineButton"));
    keepLayout->addWidget(m_keepMine);
    m_keepTheirs = new TextButton({}, OV::Role::accentDark, keepRow);
    m_keepTheirs->setObjectName(QStringLiteral("keepTheirsButton"));
    keepLayout->addWidget(m_keepTheirs);
    keepLayout->addStretch(1);
    // Once a keep settled the merge, only that side can be published: the other keep is not offered.
    m_keptText = new WrapLabel({}, 12.5, QFont::Normal, OV::Role::textSecondary, this);
    m_keptText->setObjectName(QStringLiteral("keptText"));
    m_publishRow = new QWidget(this);
    auto *publishLayout = new QHBoxLayout(m_publishRow);
    publishLayout->setContentsMargins(0, 0, 0, 0);
    m_publishAgain = new TextButton(SheetTexts::publishAgain(), OV::Role::accentDark, m_publishRow);
    m_publishAgain->setObjectName(QStringLiteral("publishAgainButton"));
    publishLayout->addWidget(m_publishAgain);
    publishLayout->addStretch(1);
    // Why a keep failed (git's own text, of any length): under the buttons that caused it, scrolling
    // inside the sheet like the file list.
    auto *error = new QWidget;
    auto *errorRow = new QHBoxLayout(error);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(6);
    errorRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 13, OV::Role::warning, error), 0,
                        Qt::AlignTop);
    m_errorText = new WrapLabel({}, 11.5, QFont::Normal, OV::Role::warning, error);
    m_errorText->setObjectName(QStringLiteral("keepError"));
    ErrorTexts::mark(m_errorText);
    errorRow->addWidget(m_errorText, 1);
    m_errorArea = new SheetScrollArea(error, this);
    m_errorArea->setObjectName(QStringLiteral("keepErrorArea"));
    m_unresolvedParts = {explanation, m_copy, note, keepRow};
    column->addWidget(explanation);
    column->addWidget(m_keptText);
    column->addWidget(m_fileArea);
    column->addWidget(m_copy);
    column->addWidget(note);
    column->addWidget(keepRow);
    column->addWidget(m_publishRow);
    column->addWidget(m_errorArea);

    Button *close = nullptr;
    column->addLayout(SheetParts::closeRow(this, &close));

    // Every wait of the sheet is one of these: they stop with it.
    m_pollTimer = new QTimer(this);
    m_pollTimer->setObjectName(QStringLiteral("pollTimer"));
    m_pollTimer->setSingleShot(true);
    m_closeTimer = new QTimer(this);
    m_closeTimer->setObjectName(QStringLiteral("closeTimer"));
    m_closeTimer->setSingleShot(true);
    m_copiedTimer = new QTimer(this);
    m_copiedTimer->setObjectName(QStringLiteral("copiedTimer"));
    m_copiedTimer->setSingleShot(true);
    connect(m_pollTimer, &QTimer::timeout, this, [this] { poll(); });
    connect(m_closeTimer, &QTimer::timeout, this, &ConflictSheet::reject);
    connect(m_copiedTimer, &QTimer::timeout, this, [this] {
        m_copied = false;
        refresh();
    });

    connect(close, &QPushButton::clicked, this, &ConflictSheet::reject);
    connect(m_copy, &QPushButton::clicked, this, &ConflictSheet::copyPrompt);
    connect(m_keepMine, &QPushButton::clicked, this, [this] { resolve(true); });
    connect(m_keepTheirs, &QPushButton::clicked, this, [this] { resolve(false); });
    connect(m_publishAgain, &QPushButton::clicked, this, [this] {
        if (const std::optional<bool> kept = keptSide())
            resolve(*kept);
    });
    connect(&m_state, &AppState::collabBusyChanged, this, &ConflictSheet::refresh);
    connect(&m_state, &AppState::unpublishedKeepsChanged, this, &ConflictSheet::refresh);
    connect(&m_state, &AppState::sitesChanged, this, &ConflictSheet::followSites);
    refresh();
}

QString ConflictSheet::title(const std::optional<QString> &counterpart)
{
    return counterpart ? SheetTexts::changeOverlapsWith(*counterpart) : SheetTexts::changesOverlap();
}

void ConflictSheet::onClose()
{
    m_state.setConflictTarget(std::nullopt);
}

void ConflictSheet::done(int result)
{
    // Closed by any path, also silently by the presenter: nothing more runs for this sheet.
    m_closed = true;
    m_pollTimer->stop();
    m_closeTimer->stop();
    m_copiedTimer->stop();
    FittedSheet::done(result);
}

void ConflictSheet::showEvent(QShowEvent *event)
{
    FittedSheet::showEvent(event);
    if (!m_started) {
        m_started = true;
        watch();
    }
}

std::optional<bool> ConflictSheet::keptSide() const
{
    const auto kept = m_state.unpublishedKeeps().constFind(m_site);
    if (kept == m_state.unpublishedKeeps().cend())
        return std::nullopt;
    return *kept;
}

std::optional<QString> ConflictSheet::folder() const
{
    const QMap<QString, QString> folders = PlatformClient::folderMap();
    const auto found = folders.constFind(m_site);
    if (found == folders.cend())
        return std::nullopt;
    return *found;
}

void ConflictSheet::followSites()
{
    // The list can no longer show this site's conflict: close, clearing the target.
    if (!m_closed && !m_state.existingSite(m_site))
        reject();
}

QCoro::Task<> ConflictSheet::watch()
{
    const std::optional<QString> found = folder();
    if (!found)
        co_return;
    m_folder = *found;
    QPointer<ConflictSheet> self(this);
    // Copied into the frame: the call below must not depend on anything this sheet owns.
    const auto mergeCounterpart = SheetServices::current().mergeCounterpart;
    const std::optional<QString> counterpart = co_await mergeCounterpart(m_folder);
    if (!self || self->m_closed)
        co_return;
    m_counterpart = counterpart;
    refresh();
    co_await poll();
}

QCoro::Task<> ConflictSheet::poll()
{
    if (m_closed)
        co_return;
    QPointer<ConflictSheet> self(this);
    const auto unresolvedFiles = SheetServices::current().unresolvedFiles;
    const std::optional<QStringList> files = co_await unresolvedFiles(m_folder);
    if (!self || self->m_closed)
        co_return;
    // A failed listing says nothing about the conflict: ask again, never call it resolved.
    if (!files || !files->isEmpty()) {
        if (files) {
            m_files = *files;
            refresh();
        }
        m_pollTimer->start(SheetServices::current().pollInterval);
        co_return;
    }
    // A resolution that got there first has already refreshed the states.
    if (m_resolvedSeen)
        co_return;
    // A keep concludes the merge before it publishes, so an empty listing says nothing about how it
    // ends: the keep itself turns the sheet.
    if (m_keeping) {
        m_pollTimer->start(SheetServices::current().pollInterval);
        co_return;
    }
    const auto refreshCollabStates = SheetServices::current().refreshCollabStates;
    AppState &state = m_state;
    if (m_keepFailed || keptSide()) {
        // After a failed keep, nothing unresolved is a resolution only while the merge is still in
        // progress; a keep that concluded it and could not publish leaves its failure in view.
        co_await refreshCollabStates(state);
        if (!self || self->m_closed || m_resolvedSeen)
            co_return;
        if (state.collabStates().value(m_site).kind != CollabState::Kind::resolved) {
            m_pollEnded = true;
            co_return;
        }
        m_resolvedSeen = true;
        refresh();
        m_closeTimer->start(SheetServices::current().resolvedCloseDelay);
        co_return;
    }
    m_resolvedSeen = true;
    refresh();
    co_await refreshCollabStates(state);
    if (!self || self->m_closed)
        co_return;
    m_closeTimer->start(SheetServices::current().resolvedCloseDelay);
}

QCoro::Task<> ConflictSheet::resolve(bool mine)
{
    QPointer<ConflictSheet> self(this);
    const auto resolveConflictTaking = SheetServices::current().resolveConflictTaking;
    AppState &state = m_state;
    m_keepError.reset();
    m_keeping = true;
    refresh();
    // Runs in the state object to its end, whether or not this sheet is still open then.
    const bool resolved = co_await resolveConflictTaking(state, mine, m_site);
    // Closed meanwhile: the failure stays in collabError, for the main window to show.
    if (!self || self->m_closed)
        co_return;
    m_keeping = false;
    // A failure keeps the conflict in view with its text here, where the user can try the other
    // side or close; the main window need not say it again.
    if (!resolved) {
        m_keepFailed = true;
        m_keepError = state.collabError();
        if (m_keepError)
            state.setCollabError(std::nullopt);
        refresh();
        // The publish may have met a new conflict: watch its files as before.
        if (m_pollEnded && !m_folder.isEmpty()) {
            m_pollEnded = false;
            poll();
        }
        co_return;
    }
    m_resolvedSeen = true;
    refresh();
    m_closeTimer->start(SheetServices::current().keptCloseDelay);
}

void ConflictSheet::copyPrompt()
{
    const std::optional<QString> found = folder();
    if (!found)
        return;
    QGuiApplication::clipboard()->setText(CollabPrompts::conflict(*found, m_files, m_counterpart),
                                          QClipboard::Clipboard);
    m_copied = true;
    m_copiedTimer->start(SheetServices::current().copiedResetDelay);
    refresh();
}

void ConflictSheet::refresh()
{
    m_symbol->setSymbol(m_resolvedSeen ? QStringLiteral("checkmark.circle.fill")
                                       : QStringLiteral("arrow.triangle.merge"));
    m_symbol->setRole(m_resolvedSeen ? OV::Role::accent : OV::Role::warning);
    const std::optional<bool> kept = m_resolvedSeen ? std::nullopt : keptSide();
    m_title->setText(m_resolvedSeen ? SheetTexts::conflictResolved()
                     : kept         ? SheetTexts::notPublishedYet()
                                    : title(m_counterpart));
    m_published->setVisible(m_resolvedSeen);
    for (QWidget *part : std::as_const(m_unresolvedParts))
        part->setVisible(!m_resolvedSeen && !kept);
    m_keptText->setVisible(kept.has_value());
    m_keptText->setText(
        kept ? SheetTexts::keptVersion(*kept, m_counterpart ? std::optional<QString>(OV::shownText(*m_counterpart))
                                                            : std::nullopt)
             : QString());
    m_publishRow->setVisible(kept.has_value());

    // Shown before it is filled: a widget that changes while hidden leaves stale heights above it.
    m_fileArea->setVisible(!m_resolvedSeen && !kept && !m_files.isEmpty());
    m_fileList->setPaths(m_files);
    m_errorArea->setVisible(!m_resolvedSeen && m_keepError.has_value());
    m_errorText->setText(m_keepError.value_or(QString()));

    m_copy->setSymbol(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.clipboard"));
    m_copy->setText(m_copied ? SheetTexts::promptCopied() : SheetTexts::copyPrompt());
    m_keepTheirs->setText(
        OV::buttonText(m_counterpart ? SheetTexts::keepOf(OV::shownText(*m_counterpart)) : SheetTexts::keepTheirs()));
    // Two resolutions at once would run two merges in one folder.
    const bool busy = m_state.collabBusy().contains(m_site);
    m_keepMine->setEnabled(!busy);
    m_keepTheirs->setEnabled(!busy);
    m_publishAgain->setEnabled(!busy);
}
