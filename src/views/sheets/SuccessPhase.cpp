/*
 * Shows a finished deploy: a check mark that bounces once, the live site's title and address, a
 * one-line summary, and notes about another host, written agent skills and an unsaved folder link.
 * The deploy response is fixed when the phase is built. The notes are read from the shared
 * DeployFlow and the app's configuration, and refresh() reapplies them whenever either one signals
 * a change. Copy URL and the copy shortcut put the address on the clipboard, and Done emits
 * closeRequested.
 */
#include "SuccessPhase.h"

#include "AppState.h"
#include "Button.h"
#include "DeployFlow.h"
#include "Desktop.h"
#include "ErrorTexts.h"
#include "Format.h"
#include "SheetTexts.h"
#include "SymbolView.h"
#include "Symbols.h"
#include "TextLabel.h"
#include "UrlButton.h"
#include "WrapLabel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <QtMath>

BouncingCheckMark::BouncingCheckMark(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("checkMark"));
    setFixedSize(sizeHint());
    // Mouse events pass through to the widget underneath, so the mark never swallows clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Driven like the kit's other animations: progress from 0 to 1 with an ease-out, a repaint at
    // each step.
    m_animation.setDuration(bounceDuration);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toReal();
        update();
    });
    // paintEvent reads the accent colour on every paint, so a repaint is enough to follow an
    // appearance change.
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
}

QSize BouncingCheckMark::sizeHint() const
{
    return {pixelSize, pixelSize};
}

// Uses the eased progress. At 0 and at 1 the scale is 1, because sin 0 and sin π are both 0. At
// 0.5 it reaches its smallest value, 1 − bounceDepth.
qreal BouncingCheckMark::scale() const
{
    // A quick dip and an eased spring back to full size.
    return 1 - bounceDepth * qSin(M_PI * m_progress);
}

// Jumps to the end state: progress 1 gives scale 1, the full size.
void BouncingCheckMark::settle()
{
    m_animation.stop();
    m_progress = 1;
    update();
}

void BouncingCheckMark::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // m_bounces allows only the first show to start the bounce. Later shows after a hide draw the
    // mark at whatever progress it last reached.
    if (m_bounces == 0) {
        ++m_bounces;
        // Progress 0 gives scale 1, so the frame before the animation's first step is drawn at
        // full size.
        m_progress = 0;
        m_animation.start();
    }
}

void BouncingCheckMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The pixmap is built at the widget's device pixel ratio, so it stays sharp on high-density
    // screens.
    const QPixmap mark = Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), OV::color(OV::Role::accent),
                                         pixelSize, devicePixelRatioF());
    // Moving the origin to the centre and drawing the pixmap offset by half its size makes the
    // scaling shrink the mark around its middle.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale(), scale());
    p.drawPixmap(QPointF(-pixelSize / 2.0, -pixelSize / 2.0), mark);
}

SuccessPhase::SuccessPhase(AppState &state, QSharedPointer<DeployFlow> flow, const DeployResponse &response,
                           QWidget *parent)
    : QWidget(parent), m_state(state), m_flow(std::move(flow)), m_response(response)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    m_checkMark = new BouncingCheckMark(this);
    column->addWidget(m_checkMark);
    auto *title = new WrapLabel(SheetTexts::isLive(m_response.site), 17, QFont::Bold, OV::Role::textPrimary, this);
    title->setObjectName(QStringLiteral("title"));
    // A site's name of any length leaves room for the address and the buttons.
    title->setMaximumLines(3);
    column->addWidget(title);

    m_url = new UrlButton(this);
    m_url->setObjectName(QStringLiteral("urlButton"));
    m_url->setUrl(m_response.url);
    column->addWidget(m_url);
    m_noBrowser = new WrapLabel(SheetTexts::noBrowser(), 11.5, QFont::Normal, OV::Role::warning, this);
    m_noBrowser->setObjectName(QStringLiteral("noBrowserNote"));
    m_noBrowser->hide();
    column->addWidget(m_noBrowser);

    m_summary = new WrapLabel({}, 11.5, QFont::Normal, OV::Role::textSecondary, this);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setMonoFont(11.5);
    column->addWidget(m_summary);

    // The list behind the sheet may be another host's by now, with a site of the same name.
    m_hostNote = new WrapLabel({}, 11.5, QFont::Normal, OV::Role::textSecondary, this);
    m_hostNote->setObjectName(QStringLiteral("hostNote"));
    column->addWidget(m_hostNote);

    m_skills = new QWidget(this);
    m_skills->setObjectName(QStringLiteral("skillsNote"));
    auto *skillsRow = new QHBoxLayout(m_skills);
    skillsRow->setContentsMargins(0, 0, 0, 0);
    skillsRow->setSpacing(6);
    skillsRow->addWidget(new SymbolView(QStringLiteral("sparkles"), 12, OV::Role::textSecondary, m_skills));
    skillsRow->addWidget(
        new TextLabel(SheetTexts::skillsAdded(), 11.5, QFont::Normal, OV::Role::textSecondary, m_skills), 1);
    column->addWidget(m_skills);

    m_linkNote = new QWidget(this);
    m_linkNote->setObjectName(QStringLiteral("linkNotSavedNote"));
    auto *linkRow = new QHBoxLayout(m_linkNote);
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(6);
    linkRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 12, OV::Role::warning, m_linkNote), 0,
                       Qt::AlignTop);
    m_linkNoteText = new WrapLabel({}, 11.5, QFont::Normal, OV::Role::warning, m_linkNote);
    ErrorTexts::mark(m_linkNoteText);
    linkRow->addWidget(m_linkNoteText, 1);
    column->addWidget(m_linkNote);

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
    // The Copy key acts only while focus is inside this phase, not anywhere else in the window.
    copyKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(copyKey, &QShortcut::activated, this, &SuccessPhase::copyUrl);
    // Each of these flow fields feeds refresh(), which rebuilds every note from the current
    // values.
    connect(m_flow.get(), &DeployFlow::skillsWrittenChanged, this, &SuccessPhase::refresh);
    connect(m_flow.get(), &DeployFlow::linkNotSavedChanged, this, &SuccessPhase::refresh);
    connect(m_flow.get(), &DeployFlow::startedAtChanged, this, &SuccessPhase::refresh);
    connect(m_flow.get(), &DeployFlow::finishedAtChanged, this, &SuccessPhase::refresh);
    connect(m_flow.get(), &DeployFlow::destinationChanged, this, &SuccessPhase::refresh);
    connect(&m_state, &AppState::configChanged, this, &SuccessPhase::refresh);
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

// The time part appears only when both times are known, and it is never shown below 1 second. For
// example, 400 ms gives 400/1000 = 0, which is raised to 1, so the line reads "deployed in 1s · 12
// files · <size>". " · 3 skipped" is added only when at least one file was skipped.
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
        m_noBrowser->setVisible(!Desktop::openUrl(QUrl(m_response.url, QUrl::StrictMode)));
}

void SuccessPhase::copyUrl()
{
    // The address is copied exactly as the response gave it, even when it is not openable.
    QGuiApplication::clipboard()->setText(m_response.url, QClipboard::Clipboard);
    m_copy->setText(SheetTexts::copied());
}

void SuccessPhase::refresh()
{
    m_summary->setText(summary(m_flow->startedAt(), m_flow->finishedAt(), m_response));
    m_skills->setVisible(m_flow->skillsWritten());
    const std::optional<PlatformConfig> destination = m_flow->destination();
    // A flow with no destination never counts as elsewhere. Otherwise the recorded destination is
    // compared by value with the current configuration.
    const bool elsewhere = destination && destination != m_state.config();
    m_hostNote->setText(elsewhere ? SheetTexts::deployedElsewhere(destination->host()) : QString());
    m_hostNote->setVisible(elsewhere);
    const std::optional<QString> reason = m_flow->linkNotSaved();
    m_linkNoteText->setText(reason ? SheetTexts::linkNotSaved(*reason) : QString());
    // The warning row is visible exactly when the flow holds a reason.
    m_linkNote->setVisible(reason.has_value());
}
