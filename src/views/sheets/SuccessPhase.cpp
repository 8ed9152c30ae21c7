#include "SuccessPhase.h"

#include "Button.h"
#include "DeployFlow.h"
#include "Desktop.h"
#include "Format.h"
#include "SheetTexts.h"
#include "SymbolView.h"
#include "TextLabel.h"
#include "UrlButton.h"
#include "WrapLabel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

SuccessPhase::SuccessPhase(AppState &, QSharedPointer<DeployFlow> flow, const DeployResponse &response, QWidget *parent)
    : QWidget(parent), m_flow(std::move(flow)), m_response(response)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    column->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 30, OV::Role::accent, this));
    auto *title = new WrapLabel(SheetTexts::isLive(m_response.site), 17, QFont::Bold, OV::Role::textPrimary, this);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);

    m_url = new UrlButton(this);
    m_url->setObjectName(QStringLiteral("urlButton"));
    m_url->setUrl(m_response.url);
    column->addWidget(m_url);

    m_summary = new WrapLabel({}, 11.5, QFont::Normal, OV::Role::textSecondary, this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setMonoFont(11.5);
    column->addWidget(m_summary);

    m_skills = new QWidget(this);
    m_skills->setObjectName(QStringLiteral("skillsNote"));
    auto *skillsRow = new QHBoxLayout(m_skills);
    skillsRow->setContentsMargins(0, 0, 0, 0);
    skillsRow->setSpacing(6);
    skillsRow->addWidget(new SymbolView(QStringLiteral("sparkles"), 12, OV::Role::textSecondary, m_skills));
    skillsRow->addWidget(
        new TextLabel(SheetTexts::skillsAdded(), 11.5, QFont::Normal, OV::Role::textSecondary, m_skills), 1);
    column->addWidget(m_skills);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_copy = new Button(SheetTexts::copyUrl(), Button::Kind::secondary, this);
    m_copy->setObjectName(QStringLiteral("copyButton"));
    buttons->addWidget(m_copy);
    m_done = new Button(SheetTexts::done(), Button::Kind::primary, this);
    m_done->setObjectName(QStringLiteral("doneButton"));
    buttons->addWidget(m_done);
    column->addLayout(buttons);

    connect(m_url, &QAbstractButton::clicked, this, &SuccessPhase::openUrl);
    connect(m_copy, &QPushButton::clicked, this, &SuccessPhase::copyUrl);
    connect(m_done, &QPushButton::clicked, this, &SuccessPhase::closeRequested);
    auto *copyKey = new QShortcut(QKeySequence::Copy, this);
    copyKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(copyKey, &QShortcut::activated, this, &SuccessPhase::copyUrl);
    connect(m_flow.get(), &DeployFlow::skillsWrittenChanged, this, &SuccessPhase::refresh);
    connect(m_flow.get(), &DeployFlow::startedAtChanged, this, &SuccessPhase::refresh);
    connect(m_flow.get(), &DeployFlow::finishedAtChanged, this, &SuccessPhase::refresh);
    refresh();
}

QWidget *SuccessPhase::primaryButton() const
{
    return m_done;
}

QWidget *SuccessPhase::focusTarget() const
{
    return m_done;
}

QString SuccessPhase::summary(const std::optional<QDateTime> &startedAt, const std::optional<QDateTime> &finishedAt,
                              const DeployResponse &response)
{
    QStringList parts;
    if (startedAt && finishedAt)
        parts << SheetTexts::deployedIn(std::max<qint64>(1, startedAt->msecsTo(*finishedAt) / 1000));
    parts << SheetTexts::fileCount(response.files) << Format::fileSize(response.bytes);
    if (response.skipped >= 1)
        parts << SheetTexts::skipped(response.skipped);
    return parts.join(SheetTexts::separator());
}

bool SuccessPhase::isOpenable(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    return parsed.isValid() && !parsed.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void SuccessPhase::openUrl()
{
    // The address comes from the network: nothing but a web address may reach the system opener.
    if (isOpenable(m_response.url))
        Desktop::openUrl(QUrl(m_response.url, QUrl::StrictMode));
}

void SuccessPhase::copyUrl()
{
    QGuiApplication::clipboard()->setText(m_response.url, QClipboard::Clipboard);
    m_copy->setText(SheetTexts::copied());
}

void SuccessPhase::refresh()
{
    m_summary->setText(summary(m_flow->startedAt(), m_flow->finishedAt(), m_response));
    m_skills->setVisible(m_flow->skillsWritten());
}
