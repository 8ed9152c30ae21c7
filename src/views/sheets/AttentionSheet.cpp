#include "AttentionSheet.h"

#include "AppState.h"
#include "Button.h"
#include "CollabPrompts.h"
#include "PlatformClient.h"
#include "SheetTexts.h"
#include "SymbolView.h"
#include "WrapLabel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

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
    m_detail = attentionDetail(m_state, m_site).value_or(QString());
    QVBoxLayout *column = contentLayout();
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->setSpacing(9);
    header->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 16, OV::Role::warning, this));
    header->addWidget(new WrapLabel(SheetTexts::needsAttentionTitle(), 15, QFont::Bold, OV::Role::textPrimary, this),
                      1);
    column->addLayout(header);

    m_explanation = new WrapLabel({}, 12.5, QFont::Normal, OV::Role::textSecondary, this);
    m_explanation->setObjectName(QStringLiteral("explanation"));
    column->addWidget(m_explanation);

    m_copy = new Button({}, Button::Kind::primary, this);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    m_copy->setPixelSize(13, QFont::DemiBold);
    m_copy->setButtonHeight(36);
    m_copy->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(m_copy);

    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    auto *close = new Button(SheetTexts::close(), Button::Kind::secondary, this);
    close->setObjectName(QStringLiteral("closeButton"));
    closeRow->addWidget(close);
    column->addLayout(closeRow);

    connect(close, &QPushButton::clicked, this, &AttentionSheet::reject);
    connect(m_copy, &QPushButton::clicked, this, &AttentionSheet::copyInstructions);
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
    if (!isVisible())
        return;
    const std::optional<QString> detail = attentionDetail(m_state, m_site);
    if (!detail) {
        reject();
        return;
    }
    m_detail = *detail;
    refresh();
}

void AttentionSheet::copyInstructions()
{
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
    m_explanation->setText(SheetTexts::attentionExplanation(m_site, m_detail));
    m_copy->setSymbol(m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.clipboard"));
    m_copy->setText(m_copied ? SheetTexts::copied() : SheetTexts::copyInstructions());
}
