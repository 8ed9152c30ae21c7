#include "OnboardingView.h"

#include "AppInfo.h"
#include "AppState.h"
#include "Button.h"
#include "Card.h"
#include "FocusRing.h"
#include "OV.h"
#include "OnboardingTexts.h"
#include "SetupStep.h"
#include "SignInStep.h"
#include "WelcomeStep.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

using Kind = AppState::Status::Kind;

namespace {

// Runs `progress` from 0 to 1 over `duration` ms with an ease-out, repainting `widget` at each step.
void driveProgress(QVariantAnimation &animation, int duration, QWidget *widget, qreal &progress)
{
    animation.setDuration(duration);
    animation.setEasingCurve(QEasingCurve::OutCubic);
    animation.setStartValue(0.0);
    animation.setEndValue(1.0);
    QObject::connect(&animation, &QVariantAnimation::valueChanged, widget, [widget, &progress](const QVariant &v) {
        progress = v.toReal();
        widget->update();
    });
}

// A step's picture on a clear background: the card shows through, as it does behind the live step.
QPixmap snapshot(QWidget *widget)
{
    const qreal ratio = widget->devicePixelRatioF();
    QPixmap picture(widget->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    widget->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

// The transparent strip above the card: pressing and dragging in it moves the window.
class DragStrip : public QWidget
{
public:
    explicit DragStrip(QWidget *parent) : QWidget(parent) { setFixedHeight(OnboardingView::stripHeight); }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton) {
            if (QWindow *handle = window()->windowHandle())
                handle->startSystemMove();
            event->accept();
            return;
        }
        QWidget::mousePressEvent(event);
    }
};

// Covers the step area while one step gives way to the next: the old one slides 28 to the left and
// fades out, the new one comes in from 28 to the right and fades in. Only pictures of the two are
// drawn; the live step sits underneath and takes every click.
class StepTransition : public QWidget
{
public:
    StepTransition(QWidget *area, const QPixmap &from, const QPixmap &to, QPoint origin)
        : QWidget(area), m_from(from), m_to(to), m_origin(origin)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Inside the card's hairline border, which stays drawn.
        setGeometry(area->rect().adjusted(2, 2, -2, 0));
        driveProgress(m_animation, OnboardingView::stepDuration, this, m_progress);
        connect(&m_animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        show();
        raise();
        m_animation.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), OV::card());
        constexpr qreal shift = 28;
        const QPointF at = QPointF(m_origin - pos());
        p.setOpacity(1 - m_progress);
        p.drawPixmap(at + QPointF(-shift * m_progress, 0), m_from);
        p.setOpacity(m_progress);
        p.drawPixmap(at + QPointF(shift * (1 - m_progress), 0), m_to);
    }

private:
    QPixmap m_from;
    QPixmap m_to;
    QPoint m_origin;
    qreal m_progress = 0;
    QVariantAnimation m_animation;
};

} // namespace

// One dot per step, the current one in the accent colour; the colours cross over when the step
// changes. Shows the position only and takes no clicks.
class StepDots : public QWidget
{
public:
    explicit StepDots(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(3 * dot + 2 * gap, dot);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        driveProgress(m_animation, OnboardingView::dotsDuration, this, m_progress);
        connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
                qOverload<>(&QWidget::update));
    }

    int current() const { return m_current; }
    void setCurrent(int index, bool animated)
    {
        if (index == m_current)
            return;
        m_previous = m_current;
        m_current = index;
        m_animation.stop();
        m_progress = 1;
        if (animated && isVisible())
            m_animation.start();
        update();
    }
    // The colour a dot has at rest.
    QColor colorAt(int index) const { return index == m_current ? OV::accent() : OV::borderStrong(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor on = OV::accent();
        const QColor off = OV::borderStrong();
        for (int i = 0; i < 3; ++i) {
            qreal weight = i == m_current ? m_progress : i == m_previous ? 1 - m_progress : 0;
            p.setBrush(mix(off, on, weight));
            p.drawEllipse(QRectF(i * (dot + gap), 0, dot, dot));
        }
    }

private:
    static QColor mix(const QColor &a, const QColor &b, qreal t)
    {
        return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                                a.blueF() + (b.blueF() - a.blueF()) * t);
    }

    static constexpr int dot = 6;
    static constexpr int gap = 6;
    int m_current = 0;
    int m_previous = -1;
    qreal m_progress = 1;
    QVariantAnimation m_animation;
};

std::optional<OnboardingView::Step> OnboardingView::stepFromRaw(int raw)
{
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return Step(raw);
}

const QList<OnboardingView::Step> &OnboardingView::allSteps()
{
    static const QList<Step> steps{Step::welcome, Step::setup, Step::signIn};
    return steps;
}

OnboardingView::Primary OnboardingView::primaryFor(Step step, bool editingHost, const AppState &state)
{
    using P = Primary::Kind;
    if (step == Step::welcome)
        return {P::advance, OnboardingTexts::getStarted()};
    if (step == Step::setup)
        return {P::advance, OnboardingTexts::continueText()};
    if (editingHost)
        return {P::waiting, OnboardingTexts::signIn()};
    const Kind kind = state.status().kind;
    if (state.identity() && kind != Kind::notTeam && kind != Kind::signedOut)
        return {P::finish, OnboardingTexts::openApp()};
    // Without a browser nothing is waited for: the step offers the address to open by hand.
    if (state.isSigningIn())
        return {P::waiting, state.signInAddress() ? OnboardingTexts::signIn() : OnboardingTexts::waitingForBrowser()};
    switch (kind) {
    case Kind::unreachable:
    case Kind::connecting:
    case Kind::connected:
        return {P::waiting, OnboardingTexts::connecting()};
    case Kind::notTeam:
        return {P::signInAgain, OnboardingTexts::signInAgain()};
    case Kind::noHost:
    case Kind::signedOut:
        return {P::startSignIn, OnboardingTexts::signIn()};
    }
    return {P::startSignIn, OnboardingTexts::signIn()};
}

OnboardingView::OnboardingView(AppState &state, QWidget *parent)
    : OnboardingView(state, LoginItemMirror::Backend::system(), parent)
{}

OnboardingView::OnboardingView(AppState &state, LoginItemMirror::Backend loginItem, QWidget *parent)
    : QWidget(parent), m_state(state), m_loginItem(std::move(loginItem))
{
    // Laid out by hand (layOut()): the card's height follows its wrapped texts at its own width, not
    // at the window's.
    m_strip = new DragStrip(this);
    m_strip->setObjectName(QStringLiteral("dragStrip"));

    m_card = new Card(false, this);
    m_card->setObjectName(QStringLiteral("onboardingCard"));
    m_card->setFixedWidth(cardWidth);
    auto *cardColumn = new QVBoxLayout(m_card);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    m_stepArea = new QWidget(m_card);
    m_stepArea->setObjectName(QStringLiteral("stepArea"));
    m_stepLayout = new QVBoxLayout(m_stepArea);
    m_stepLayout->setContentsMargins(44, 40, 44, 30);
    m_stepLayout->setSpacing(0);
    cardColumn->addWidget(m_stepArea);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(44, 0, 44, 26);
    footer->setSpacing(14);
    m_dots = new StepDots(m_card);
    m_dots->setObjectName(QStringLiteral("stepDots"));
    footer->addWidget(m_dots, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    m_back = new Button(OnboardingTexts::back(), Button::Kind::plain, m_card);
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setPixelSize(12.5, QFont::Normal);
    footer->addWidget(m_back, 0, Qt::AlignVCenter);
    m_primary = new Button(QString(), Button::Kind::primary, m_card);
    m_primary->setObjectName(QStringLiteral("primaryButton"));
    m_primary->setPixelSize(13, QFont::Medium);
    m_primary->setButtonHeight(32);
    footer->addWidget(m_primary, 0, Qt::AlignVCenter);
    cardColumn->addLayout(footer);
    m_card->installEventFilter(this);

    // The primary is the window's default button: Return (or Enter) runs it while it is enabled. A
    // field that takes Return for itself (the host field) keeps it. A held key runs it once.
    m_returnAction = new QAction(this);
    m_returnAction->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    m_returnAction->setShortcutContext(Qt::WindowShortcut);
    m_returnAction->setAutoRepeat(false);
    addAction(m_returnAction);
    connect(m_returnAction, &QAction::triggered, this, [this] {
        if (primary().isEnabled())
            runPrimary();
    });
    connect(m_back, &QPushButton::clicked, this, [this] { go(-1); });
    connect(m_primary, &QPushButton::clicked, this, &OnboardingView::runPrimary);
    for (auto signal : {&AppState::identityChanged, &AppState::statusChanged, &AppState::isSigningInChanged,
                        &AppState::signInAddressChanged, &AppState::configChanged})
        connect(&m_state, signal, this, &OnboardingView::refreshFooter);
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, &OnboardingView::takeWaitingFocus);
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, this,
            qOverload<>(&QWidget::update));

    showStep(Step::welcome, false);
}

OnboardingView::~OnboardingView()
{
    // Closing the window moves the focus once more, after this part of the object is gone.
    disconnect(m_focusWatch);
}

void OnboardingView::layOut()
{
    m_strip->setGeometry(0, 0, width(), stripHeight);
    const int cardHeight = m_card->layout()->totalHeightForWidth(cardWidth);
    // Centred between the strip and the bottom padding; when that space is too small, centred in the
    // whole view so the buttons stay reachable.
    int top = stripHeight + (height() - stripHeight - bottomPadding - cardHeight) / 2;
    if (top < stripHeight)
        top = std::max(0, (height() - cardHeight) / 2);
    m_card->setGeometry((width() - cardWidth) / 2, top, cardWidth, cardHeight);
}

void OnboardingView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOut();
}

bool OnboardingView::eventFilter(QObject *watched, QEvent *event)
{
    // The card's content changed size (another step, a longer message): place it again.
    if (watched == m_card && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, &OnboardingView::layOut, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

QSize OnboardingView::sizeHint() const
{
    return {cardWidth + 2 * 40, stripHeight + m_card->layout()->totalHeightForWidth(cardWidth) + bottomPadding};
}

void OnboardingView::go(int by)
{
    const std::optional<Step> next = stepFromRaw(int(m_step) + by);
    if (!next)
        return;
    showStep(*next, true);
}

OnboardingView::Primary OnboardingView::primary() const
{
    return primaryFor(m_step, m_editingHost, m_state);
}

void OnboardingView::runPrimary()
{
    using P = Primary::Kind;
    switch (primary().kind) {
    case P::advance:
        go(+1);
        break;
    case P::waiting:
        break;
    case P::startSignIn:
        // setHost sets the configuration before it returns, so the sign-in goes to that host.
        if (!m_state.config())
            m_state.setHost(AppInfo::defaultHost());
        m_state.signIn();
        break;
    case P::signInAgain:
        m_state.signOut();
        m_state.signIn();
        break;
    case P::finish:
        m_state.completeOnboarding();
        break;
    }
}

QWidget *OnboardingView::makeStepView(Step step)
{
    switch (step) {
    case Step::welcome:
        return new WelcomeStep(m_stepArea);
    case Step::setup:
        return new SetupStep(m_state, m_loginItem, m_stepArea);
    case Step::signIn: {
        auto *view = new SignInStep(m_state, m_editingHost, m_stepArea);
        connect(view, &SignInStep::editingHostChanged, this, [this](bool editing) {
            m_editingHost = editing;
            refreshFooter();
        });
        return view;
    }
    }
    return nullptr;
}

void OnboardingView::showStep(Step step, bool animated)
{
    const bool first = !m_stepView;
    if (!first && step == m_step)
        return;
    animated = animated && isVisible();
    // A step view starts over each time its step comes up; the old one goes with its timers.
    QPixmap from;
    QPoint origin;
    // The step that holds the focus goes: the focus waits on the guide, which hands it to the primary
    // button.
    if (m_stepView && FocusRing::holds(m_stepView))
        FocusRing::moveTo(this);
    if (m_stepView) {
        origin = m_stepView->pos();
        if (animated)
            from = snapshot(m_stepView);
        m_stepLayout->removeWidget(m_stepView);
        m_stepView->hide();
        m_stepView->deleteLater();
    }
    m_step = step;
    m_stepView = makeStepView(step);
    m_stepView->setObjectName(QStringLiteral("stepView"));
    m_stepLayout->addWidget(m_stepView);
    m_stepView->show();
    m_dots->setCurrent(int(step), animated);
    refreshFooter();
    if (animated) {
        // Lay the new step out at once, so its picture is the one that stays.
        layOut();
        m_card->layout()->activate();
        const QPixmap to = snapshot(m_stepView);
        new StepTransition(m_stepArea, from, to, m_stepView->pos().isNull() ? origin : m_stepView->pos());
    }
    layOut();
    if (!first)
        emit stepChanged();
}

void OnboardingView::refreshFooter()
{
    const bool back = m_step != Step::welcome;
    const Primary now = primary();
    const bool enabled = now.isEnabled();
    // Focus on a button that goes or turns off would run on to the step's controls ("Change", where
    // Space acts): it waits on the guide itself, which takes no key, and goes to the primary button
    // as soon as that takes input.
    if ((!back && FocusRing::holds(m_back)) || (!enabled && FocusRing::holds(m_primary)))
        FocusRing::moveTo(this);
    m_back->setVisible(back);
    m_primary->setText(now.label);
    m_primary->setEnabled(enabled);
    m_returnAction->setEnabled(enabled);
    takeWaitingFocus();
}

void OnboardingView::takeWaitingFocus()
{
    // Focus left waiting on the guide or on its step (a control there went) belongs to the primary
    // button, once that takes input.
    const QWidget *focused = window()->focusWidget();
    if (focused && (focused == this || focused == m_stepView) && primary().isEnabled() && m_primary->isVisible())
        FocusRing::moveTo(m_primary);
}

void OnboardingView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), OV::canvas());
}
