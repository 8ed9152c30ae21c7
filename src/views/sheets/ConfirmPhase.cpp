/*
 * Renders the confirm step of a deploy flow: a title, the folder with its size, the site-name
 * field with the host suffix, a status line or a replace notice, and cancel and deploy buttons.
 * The name field writes each user edit into the shared DeployFlow. The flow's name, file-count and
 * byte-count signals and the state's sites, sites-known and config signals all call refresh.
 * refresh recomputes every label, the notice, the button state and the box border from the flow's
 * name and the state. deploy trims and validates the name, writes the trimmed name back into the
 * flow, then hands over to AppState::confirmDeploy.
 */
#include "ConfirmPhase.h"

#include "AppState.h"
#include "Button.h"
#include "CollabPrompts.h"
#include "DeployFlow.h"
#include "ElidedLabel.h"
#include "Format.h"
#include "ReplaceNotice.h"
#include "RoundedBox.h"
#include "SheetServices.h"
#include "SheetTexts.h"
#include "SiteName.h"
#include "SubmitLineEdit.h"
#include "SymbolView.h"
#include "TextLabel.h"

#include <QDir>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Replaces the alpha outright, unlike fraction, which scales the alpha the colour already has.
QColor withAlpha(QColor color, float alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// A share of a colour that is itself translucent (the quaternary style).
QColor fraction(QColor color, float share)
{
    // Example: a quaternary colour with alpha 0.5 and share 0.4 ends at alpha 0.2.
    color.setAlphaF(color.alphaF() * share);
    return color;
}

} // namespace

ConfirmPhase::ConfirmPhase(AppState &state, QSharedPointer<DeployFlow> flow, QWidget *parent)
    : QWidget(parent), m_state(state), m_flow(std::move(flow))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    m_title = new ElidedLabel({}, Qt::ElideRight, this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(OV::font(15, QFont::Bold));
    column->addWidget(m_title);

    auto *folderRow = new RoundedBox(8, this);
    folderRow->setObjectName(QStringLiteral("folderRow"));
    folderRow->setFill([] { return fraction(OV::color(OV::Role::quaternary), 0.4f); });
    auto *folderLayout = new QHBoxLayout(folderRow);
    folderLayout->setContentsMargins(10, 8, 10, 8);
    folderLayout->setSpacing(8);
    folderLayout->addWidget(new SymbolView(QStringLiteral("folder"), 12, OV::Role::textSecondary, folderRow));
    m_folder = new ElidedLabel(CollabPrompts::folderDisplay(m_flow->folder()), Qt::ElideMiddle, folderRow);
    m_folder->setObjectName(QStringLiteral("folderPath"));
    m_folder->setFont(OV::monoFont(12));
    folderLayout->addWidget(m_folder, 1);
    m_size = new TextLabel({}, 11.5, QFont::Normal, OV::Role::textSecondary, folderRow);
    m_size->setObjectName(QStringLiteral("sizeSummary"));
    m_size->setMonoFont(11.5);
    folderLayout->addWidget(m_size);
    column->addWidget(folderRow);

    auto *nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(6);
    auto *label = new TextLabel(SheetTexts::siteNameLabel(), 10, QFont::DemiBold, OV::Role::textSecondary, this);
    QFont labelFont = label->font();
    labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    label->setFont(labelFont);
    nameBlock->addWidget(label);

    m_nameBox = new RoundedBox(8, this);
    m_nameBox->setObjectName(QStringLiteral("nameBox"));
    m_nameBox->setFill([] { return fraction(OV::color(OV::Role::quaternary), 0.2f); });
    // The border is computed from the flow's trimmed name each time this lambda runs: accent at
    // 0.7 for a valid name, red at 0.6 for an invalid one, and red at alpha 0 for an empty one. A
    // blank field therefore shows no red border.
    m_nameBox->setBorder(
        [this] {
            const QString name = trimSpacesTabs(m_flow->siteName());
            if (SiteName::isValid(name))
                return withAlpha(OV::accent(), 0.7f);
            return withAlpha(OV::systemRed(), name.isEmpty() ? 0.0f : 0.6f);
        },
        1.5);
    auto *boxLayout = new QHBoxLayout(m_nameBox);
    boxLayout->setContentsMargins(10, 8, 10, 8);
    boxLayout->setSpacing(0);
    m_field = new SubmitLineEdit(m_nameBox);
    m_field->setObjectName(QStringLiteral("nameField"));
    m_field->setFrame(false);
    m_field->setFont(OV::monoFont(13));
    m_field->setPlaceholderText(SheetTexts::siteNamePlaceholder());
    m_field->setText(m_flow->siteName());
    m_field->setTextMargins(0, 0, 0, 0);
    const auto styleField = [this] {
        QPalette p = m_field->palette();
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Text, OV::textPrimary());
        p.setColor(QPalette::PlaceholderText, OV::textTertiary());
        p.setColor(QPalette::Highlight, withAlpha(OV::accent(), 0.35f));
        p.setColor(QPalette::HighlightedText, OV::textPrimary());
        m_field->setPalette(p);
    };
    styleField();
    // Reapplies the palette on each appearance change, since the colours are read once per call.
    // With m_field as the context object, Qt drops the connection when the field is destroyed.
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, m_field, styleField);
    boxLayout->addWidget(m_field, 1);
    m_suffix = new TextLabel({}, 13, QFont::Normal, OV::Role::textTertiary, m_nameBox);
    m_suffix->setObjectName(QStringLiteral("suffix"));
    m_suffix->setMonoFont(13);
    boxLayout->addWidget(m_suffix);
    nameBlock->addWidget(m_nameBox);
    column->addLayout(nameBlock);

    m_statusRow = new QWidget(this);
    m_statusRow->setObjectName(QStringLiteral("statusRow"));
    auto *statusLayout = new QHBoxLayout(m_statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(6);
    m_statusSymbol = new SymbolView({}, 13, OV::Role::textSecondary, m_statusRow);
    m_statusSymbol->setObjectName(QStringLiteral("statusSymbol"));
    statusLayout->addWidget(m_statusSymbol);
    m_statusText = new TextLabel({}, 12, QFont::Normal, OV::Role::textSecondary, m_statusRow);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    statusLayout->addWidget(m_statusText, 1);
    column->addWidget(m_statusRow);

    m_replaceBox = new ReplaceNotice(this);
    m_replaceBox->setObjectName(QStringLiteral("replaceBox"));
    column->addWidget(m_replaceBox);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 2, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new Button(SheetTexts::cancel(), Button::Kind::secondary, this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(m_cancel);
    m_deploy = new Button(SheetTexts::deploy(), Button::Kind::primary, this);
    m_deploy->setObjectName(QStringLiteral("deployButton"));
    buttons->addWidget(m_deploy);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &ConfirmPhase::closeRequested);
    connect(m_deploy, &QPushButton::clicked, this, &ConfirmPhase::deploy);
    connect(m_field, &SubmitLineEdit::submitted, this, &ConfirmPhase::deploy);
    // Every keystroke goes into the flow; the flow's change re-renders the rest.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) { m_flow->setSiteName(text); });
    connect(m_flow.get(), &DeployFlow::siteNameChanged, this, &ConfirmPhase::refresh);
    connect(m_flow.get(), &DeployFlow::fileCountChanged, this, &ConfirmPhase::refresh);
    connect(m_flow.get(), &DeployFlow::byteCountChanged, this, &ConfirmPhase::refresh);
    connect(&m_state, &AppState::sitesChanged, this, &ConfirmPhase::refresh);
    connect(&m_state, &AppState::sitesKnownChanged, this, &ConfirmPhase::refresh);
    connect(&m_state, &AppState::configChanged, this, &ConfirmPhase::refresh);
    refresh();

    // Each entry into this phase (also after "Try again") puts the cursor into the name.
    QTimer::singleShot(0, m_field, qOverload<>(&QWidget::setFocus));
}

QWidget *ConfirmPhase::primaryButton() const
{
    return m_deploy;
}

QWidget *ConfirmPhase::focusTarget() const
{
    return m_field;
}

QString ConfirmPhase::trimSpacesTabs(const QString &text)
{
    // Only spaces and tabs count as blank, unlike QString::trimmed. Example: "  blog\t" gives
    // "blog", and a name of blanks only gives an empty string. The begin < end guard keeps the
    // second loop from passing the first.
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString ConfirmPhase::sizeSummary(std::optional<qint64> files, std::optional<qint64> bytes)
{
    // Either count still unknown gives the unknown text. A partial summary is never shown.
    if (!files || !bytes)
        return SheetTexts::unknownSize();
    return SheetTexts::fileCount(*files) + SheetTexts::separator() + Format::fileSize(*bytes);
}

QString ConfirmPhase::liveSince(const SiteInfo &site) const
{
    // Empty when the site has no deploy time or it does not parse as ISO. The notice then ends
    // after the replace text.
    if (!site.deployedAt)
        return {};
    const std::optional<QDateTime> at = Date::fromISO(*site.deployedAt);
    if (!at)
        return {};
    // Relative to SheetServices' clock rather than the system clock directly.
    return SheetTexts::liveSince(Format::relative(*at, SheetServices::current().now()));
}

void ConfirmPhase::refresh()
{
    const QString name = trimSpacesTabs(m_flow->siteName());
    // With no name typed, the title falls back to the folder's last path component. Example:
    // "/work/blog" gives "blog".
    m_title->setText(SheetTexts::deployTitle(name.isEmpty() ? QDir(m_flow->folder()).dirName() : name));
    m_size->setTextIfChanged(sizeSummary(m_flow->fileCount(), m_flow->byteCount()));
    m_field->setTextIfChanged(m_flow->siteName());
    const std::optional<PlatformConfig> &config = m_state.config();
    // Falls back to the default host text while no configuration is loaded.
    m_suffix->setTextIfChanged(u'.' + (config ? config->host() : SheetTexts::defaultHost()));

    const bool valid = SiteName::isValid(name);
    // Only a valid name is looked up, so an invalid name never shows the replace notice.
    const std::optional<SiteInfo> replaces = valid ? m_state.existingSite(name) : std::nullopt;
    // The notice and the status row are shown one at a time.
    m_replaceBox->setVisible(replaces.has_value());
    m_statusRow->setVisible(!replaces);
    if (replaces) {
        m_replaceBox->setText(SheetTexts::replaces(replaces->name) + liveSince(*replaces));
    } else if (valid && !m_state.sitesKnown()) {
        m_statusSymbol->setSymbol(QStringLiteral("ellipsis"));
        m_statusSymbol->setRole(OV::Role::textSecondary);
        m_statusText->setRole(OV::Role::textSecondary);
        m_statusText->setTextIfChanged(SheetTexts::nameBeingChecked());
    } else if (valid) {
        m_statusSymbol->setSymbol(QStringLiteral("sparkles"));
        m_statusSymbol->setRole(OV::Role::accent);
        m_statusText->setRole(OV::Role::accent);
        m_statusText->setTextIfChanged(SheetTexts::nameFree());
    } else {
        m_statusSymbol->setSymbol(QStringLiteral("exclamationmark.circle"));
        // An empty name is shown in the secondary colour and not in red, matching the invisible
        // border.
        const OV::Role role = name.isEmpty() ? OV::Role::textSecondary : OV::Role::systemRed;
        m_statusSymbol->setRole(role);
        m_statusText->setRole(role);
        if (name.isEmpty())
            m_statusText->setTextIfChanged(SheetTexts::nameEmpty());
        else if (SiteName::reserved().contains(name))
            m_statusText->setTextIfChanged(SheetTexts::nameReserved(name));
        else
            m_statusText->setTextIfChanged(SheetTexts::nameInvalid());
    }
    // Deploy is enabled for any valid name, even while the site list is still loading.
    m_deploy->setEnabled(valid);
    // Repaints the name box so its border follows the new name.
    m_nameBox->update();
}

void ConfirmPhase::deploy()
{
    const QString name = trimSpacesTabs(m_flow->siteName());
    // Enter in the field reaches here even while the button is disabled, so an invalid name
    // returns silently.
    if (!SiteName::isValid(name))
        return;
    // Writes back only when trimming changed something, so the flow holds the name without
    // surrounding spaces or tabs before confirmDeploy.
    if (m_flow->siteName() != name)
        m_flow->setSiteName(name);
    m_state.confirmDeploy();
}
