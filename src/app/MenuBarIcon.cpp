/*
 * Keeps the tray icon in step with the state's status and deploy flag, and fades it while a deploy
 * runs. The constructor connects three state signals to follow(), which turns the status, deploy
 * flag and configuration override into a Look through look() and passes it to setLook(). setLook()
 * resets the frame and opacity, redraws, and starts the pulse timer only for a pulsing look. Each
 * tick advances the frame, takes its opacity from pulseOpacity() and calls redraw(). redraw()
 * renders frames through render() into a cache that is rebuilt whenever the look, palette text
 * colour or pixel ratio changes, then emits iconChanged.
 */
#include "MenuBarIcon.h"

#include "PlatformClient.h"

#include <QEasingCurve>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QTimer>

#include <algorithm>

namespace {

QString iconFontFamily()
{
    // The font is registered only on the first call and the family is kept for the process; if
    // registration yields no family, the empty string is returned every time.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

// The image alone, black on transparent, filling `side` device pixels.
QImage drawShape(MenuBarIcon::Image image, int side)
{
    QImage shape(side, side, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    QPainter painter(&shape);
    painter.setRenderHint(QPainter::Antialiasing);
    if (image == MenuBarIcon::Image::warningTriangle) {
        QFont font(iconFontFamily());
        font.setPixelSize(side);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // The word is drawn in the icon font, whose ligature turns it into the warning glyph
        // rather than letters.
        painter.drawText(QRect(0, 0, side, side), Qt::AlignCenter, QStringLiteral("warning"));
    } else {
        QSvgRenderer svg(image == MenuBarIcon::Image::solidGlyph ? QStringLiteral(":/resources/LogoGlyphSolid.svg")
                                                                 : QStringLiteral(":/resources/LogoGlyph.svg"));
        svg.render(&painter, QRectF(0, 0, side, side));
    }
    return shape;
}

} // namespace

MenuBarIcon::Look MenuBarIcon::look(const AppState::Status &status, bool isDeploying,
                                    const std::optional<QString> &configDirOverride)
{
    using Kind = AppState::Status::Kind;
    // These three kinds show the triangle and never pulse, even during a deploy; every other kind
    // shows a glyph that pulses only while deploying.
    if (status.kind == Kind::unreachable || status.kind == Kind::notTeam || status.kind == Kind::signedOut)
        return {Image::warningTriangle, triangleSize, false};
    if (configDirOverride)
        return {Image::solidGlyph, 18, isDeploying};
    return {Image::glyph, 22, isDeploying};
}

QPixmap MenuBarIcon::render(const Look &look, double opacity, const QColor &tint, qreal devicePixelRatio)
{
    // Sizes are scaled to device pixels: at ratio 1.5 the canvas is 33 and an 18-pixel image is
    // 27, drawn at offset (33 - 27) / 2 = 3.
    const int canvas = qRound(canvasSize * devicePixelRatio);
    const int side = qRound(look.size * devicePixelRatio);

    // Template image: the shape's coverage in the tint colour.
    QImage shape = drawShape(look.image, side);
    {
        QPainter tinter(&shape);
        // SourceIn keeps the shape's coverage as alpha but replaces its colour with the tint, so
        // the palette decides the icon's colour.
        tinter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tinter.fillRect(shape.rect(), tint);
    }

    QImage out(canvas, canvas, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    {
        QPainter painter(&out);
        painter.setOpacity(opacity);
        painter.drawImage((canvas - side) / 2, (canvas - side) / 2, shape);
    }
    QPixmap pixmap = QPixmap::fromImage(out);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

double MenuBarIcon::pulseOpacity(int index)
{
    // The phase runs 0 to 1 over 20 frames, and half rises then falls: frame 5 gives half 0.5,
    // eased 0.5, opacity 1 - 0.65 × 0.5 = 0.675; frame 10 gives half 1 and opacity 0.35.
    const double phase = double(index % framesPerPulse) / framesPerPulse;
    const double half = phase < 0.5 ? phase * 2 : (1.0 - phase) * 2;
    const double eased = QEasingCurve(QEasingCurve::InOutSine).valueForProgress(half);
    return 1.0 - (1.0 - dimmedOpacity) * eased;
}

MenuBarIcon::MenuBarIcon(AppState &state, QObject *parent) : QObject(parent), m_state(state), m_pulse(new QTimer(this))
{
    m_pulse->setInterval(frameInterval);
    connect(m_pulse, &QTimer::timeout, this, &MenuBarIcon::nextFrame);

    connect(&m_state, &AppState::statusChanged, this, &MenuBarIcon::follow);
    connect(&m_state, &AppState::deployFlowChanged, this, &MenuBarIcon::follow);
    connect(&m_state, &AppState::isDeployingChanged, this, &MenuBarIcon::follow);
    // The filter is application-wide so palette changes reach eventFilter(); the final follow()
    // sets the first look before any signal arrives.
    qApp->installEventFilter(this);
    follow();
}

MenuBarIcon::~MenuBarIcon() = default;

int MenuBarIcon::cachedFrameCount() const
{
    return int(std::count_if(m_frames.cbegin(), m_frames.cend(), [](const QIcon &icon) { return !icon.isNull(); }));
}

void MenuBarIcon::appear()
{
    m_state.start();
}

void MenuBarIcon::setLook(const Look &look)
{
    // m_hasLook makes the first call always draw, even when the look equals the default one.
    if (m_hasLook && look == m_look)
        return;
    m_hasLook = true;
    m_look = look;
    m_pulse->stop();
    m_frameIndex = 0;
    m_opacity = 1.0;
    redraw();
    if (look.pulsing)
        m_pulse->start();
}

bool MenuBarIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        redraw();
    return QObject::eventFilter(watched, event);
}

void MenuBarIcon::follow()
{
    setLook(look(m_state.status(), m_state.isDeploying(), PlatformClient::configDirOverride()));
}

void MenuBarIcon::nextFrame()
{
    // The index wraps after framesPerPulse frames, so the pulse repeats without end until
    // setLook() stops the timer.
    m_frameIndex = (m_frameIndex + 1) % framesPerPulse;
    m_opacity = pulseOpacity(m_frameIndex);
    redraw();
}

void MenuBarIcon::redraw()
{
    // Without an application object the ratio falls back to 1.
    const FrameKey key{m_look, QGuiApplication::palette().color(QPalette::WindowText).rgba(),
                       qApp ? qApp->devicePixelRatio() : 1.0};
    if (m_frameKey != key) {
        m_frameKey = key;
        // A new key discards every cached frame and starts again from framesPerPulse null icons.
        m_frames = QList<QIcon>(framesPerPulse);
    }
    QIcon &frame = m_frames[m_frameIndex];
    // Each index is rendered only the first time it is shown under the current key; later laps of
    // the pulse reuse it.
    if (frame.isNull())
        frame = QIcon(render(m_look, m_opacity, QColor::fromRgba(key.tint), key.ratio));
    m_icon = frame;
    emit iconChanged(m_icon);
}
