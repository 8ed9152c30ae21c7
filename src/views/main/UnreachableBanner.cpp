/*
 * Shows a one-line strip that says why the platform host is unavailable, driven by the local
 * server's phase: building and starting show a spinner, and the other phases show a red dot.
 * refresh rebuilds both labels, decides which label may be cut short, and sets the failure tooltip
 * and the offer button. It runs on phase, config and local repo changes, and whenever setRetryIn
 * gets a new count. The offer button starts the local server when a repo and a config are known;
 * otherwise it asks AppState to choose a repo and run the platform.
 */
#include "UnreachableBanner.h"

#include "StatusDot.h"

#include "AppState.h"
#include "Button.h"
#include "ElidedLabel.h"
#include "LocalServerController.h"
#include "MainTexts.h"
#include "OV.h"
#include "Spinner.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

// A message shown on one line: its line breaks become spaces.
QString oneLine(QString text)
{
    // CRLF is replaced first so it becomes one space, not two: "a\r\nb" gives "a b". The Unicode
    // line and paragraph separators (U+2028, U+2029) also become spaces.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (const QChar breakChar : {QChar(u'\n'), QChar(u'\r'), QChar(0x2028), QChar(0x2029)})
        text.replace(breakChar, QLatin1Char(' '));
    return text;
}

} // namespace

UnreachableBanner::UnreachableBanner(AppState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 8, 20, 9); // the last pixel is the bottom line
    row->setSpacing(8);
    // The spinner and the dot share this slot; refresh shows exactly one of them.
    m_spinner = new Spinner(Spinner::mini, this);
    row->addWidget(m_spinner);
    m_dot = new StatusDot(7, OV::Role::danger, this);
    row->addWidget(m_dot);
    m_first = new ElidedLabel(QString(), Qt::ElideRight, this);
    m_first->setFont(OV::font(12, QFont::DemiBold));
    m_first->setRole(OV::Role::textPrimary);
    row->addWidget(m_first);
    m_second = new ElidedLabel(QString(), Qt::ElideRight, this);
    m_second->setFont(OV::monoFont(11.5));
    m_second->setRole(OV::Role::textSecondary);
    row->addWidget(m_second);
    row->addStretch(1);
    m_offer = new Button(QString(), Button::Kind::secondary, this);
    m_offer->setPixelSize(11.5);
    m_offer->setButtonHeight(22);
    row->addWidget(m_offer);

    connect(m_offer, &QPushButton::clicked, this, &UnreachableBanner::runOffer);
    connect(m_state.localServer(), &LocalServerController::phaseChanged, this, &UnreachableBanner::refresh);
    connect(&m_state, &AppState::configChanged, this, &UnreachableBanner::refresh);
    connect(&m_state, &AppState::localRepoChanged, this, &UnreachableBanner::refresh);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));
    refresh();
}

void UnreachableBanner::setRetryIn(int seconds)
{
    // An unchanged count returns early, so a repeated value costs no refresh.
    if (m_retryIn == seconds)
        return;
    m_retryIn = seconds;
    refresh();
}

bool UnreachableBanner::bootOfferVisible() const
{
    using Kind = LocalServerController::Phase::Kind;
    const auto &config = m_state.config();
    const Kind phase = m_state.localServer()->phase().kind;
    // Needs a config that is local; with no config the offer is never shown.
    return config && config->isLocal() && (phase == Kind::idle || phase == Kind::failed);
}

void UnreachableBanner::refresh()
{
    using Kind = LocalServerController::Phase::Kind;
    const LocalServerController::Phase phase = m_state.localServer()->phase();
    // Only the part of the host the labels can show is copied into their lines (this runs every second);
    // the labels bound the lines.
    const QString host = MainTexts::hostLabel(m_state.config()).left(OV::maxShownCharacters + 1);
    const bool underWay = phase.kind == Kind::building || phase.kind == Kind::starting;
    m_spinner->setVisible(underWay);
    m_dot->setVisible(!underWay);
    QString first;
    QString second;
    QString fullText;
    switch (phase.kind) {
    case Kind::building:
        first = MainTexts::startingLocal();
        second = MainTexts::buildingPackages();
        break;
    case Kind::starting:
        first = MainTexts::startingLocal();
        second = MainTexts::waitingFor().arg(host);
        break;
    case Kind::failed:
        first = MainTexts::localFailed();
        second = oneLine(phase.message);
        fullText = phase.message;
        break;
    case Kind::idle:
    case Kind::running:
        // The idle and running phases both read as the host being unreachable, followed by the
        // retry countdown.
        first = MainTexts::cantReach().arg(host);
        second = MainTexts::retrying().arg(m_retryIn);
        break;
    }
    m_first->setText(first);
    m_second->setText(second);
    // The text that holds the host or the failure message gives way; the banner's own words stay whole.
    const bool firstGivesWay = phase.kind == Kind::idle || phase.kind == Kind::running;
    ElidedLabel *givesWay = firstGivesWay ? m_first : m_second;
    ElidedLabel *whole = firstGivesWay ? m_second : m_first;
    // The policies are swapped only when the roles change, because the label that must stay whole
    // is otherwise already Fixed; the per-second refresh then does no layout work. The shrinking
    // label keeps at least 60 px.
    if (whole->sizePolicy().horizontalPolicy() != QSizePolicy::Fixed) {
        givesWay->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        givesWay->setMinimumWidth(60);
        whole->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        whole->setMinimumWidth(0);
    }
    // The failure message is cut to one line; the whole of it is always the tooltip.
    m_second->setFixedToolTip(fullText);

    const bool offer = bootOfferVisible();
    m_offer->setVisible(offer);
    // The title depends on whether a local repo is known, matching the two paths in runOffer.
    const QString offerTitle = m_state.localRepo() ? MainTexts::startLocal() : MainTexts::runLocally();
    // updateGeometry runs only on a real title change, since the button's width follows its text.
    if (m_offer->text() != offerTitle) {
        m_offer->setText(offerTitle);
        m_offer->updateGeometry();
    }
}

void UnreachableBanner::runOffer()
{
    // With both a repo and a config the server starts at the config's origin. bootOfferVisible
    // already requires a config while the button is shown, so a click takes the other path only
    // when no repo is known.
    const auto &repo = m_state.localRepo();
    const auto &config = m_state.config();
    // Both tasks belong to objects that live as long as the application: they run to their end.
    if (repo && config)
        m_state.localServer()->start(*repo, config->origin());
    else
        m_state.chooseRepoAndRunLocalPlatform();
}

void UnreachableBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor wash = OV::danger();
    wash.setAlphaF(0.09f);
    // The wash is danger at 9% alpha over the canvas color, so the tint is the same whatever lies
    // behind the banner. The last row is the bottom line that the layout's 9 px bottom margin
    // leaves free.
    p.fillRect(rect(), OV::canvas());
    p.fillRect(rect(), wash);
    p.fillRect(QRect(0, height() - 1, width(), 1), OV::border());
}
