#pragma once

#include "AppState.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <chrono>
#include <optional>

class QTimer;

// The tray icon: connection and deploy state at a glance. A warning triangle while the host cannot be
// used, the logo glyph otherwise, fading in and out while a deploy runs.
class MenuBarIcon : public QObject
{
    Q_OBJECT

public:
    enum class Image { warningTriangle, glyph, solidGlyph };

    // What the icon shows; decided by look() alone, drawn by render().
    struct Look
    {
        Image image = Image::glyph;
        int size = 22; // logical pixels of the image inside the canvas
        bool pulsing = false;

        bool operator==(const Look &) const = default;
    };

    static constexpr int canvasSize = 22;
    static constexpr int triangleSize = 18;
    static constexpr double dimmedOpacity = 0.35;
    static constexpr std::chrono::milliseconds fadeDuration{800};
    // Frames of one fade (full to dimmed, or back). Each icon change is a round trip to the tray
    // host, so about a dozen a second; the pulse ticks exactly as often as it draws.
    static constexpr int framesPerFade = 10;
    static constexpr int framesPerPulse = 2 * framesPerFade;
    static constexpr std::chrono::milliseconds frameInterval = fadeDuration / framesPerFade;

    // Opacity of frame `index` of the pulse: full at 0, dimmed at framesPerFade, eased in and out.
    static double pulseOpacity(int index);

    // `configDirOverride` present (even empty) marks a development build, which shows the solid glyph.
    static Look look(const AppState::Status &status, bool isDeploying, const std::optional<QString> &configDirOverride);

    // The image on a transparent square canvas of canvasSize, tinted in `tint`.
    static QPixmap render(const Look &look, double opacity, const QColor &tint, qreal devicePixelRatio = 1.0);

    explicit MenuBarIcon(AppState &state, QObject *parent = nullptr);
    ~MenuBarIcon() override;

    Look currentLook() const { return m_look; }
    double opacity() const { return m_opacity; }
    QIcon icon() const { return m_icon; }
    // Frames rendered and kept for the current look, tint and pixel ratio; each is drawn once.
    int cachedFrameCount() const;

    // The icon became visible: starts the state object (only the first start anywhere counts).
    void appear();

    // Shows `look`, starting or stopping the fade as needed. Normally driven by the state.
    void setLook(const Look &look);

signals:
    void iconChanged(const QIcon &icon);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class TestMenuBarIcon;

    // What the frames were rendered for; any change renders them afresh.
    struct FrameKey
    {
        Look look;
        QRgb tint = 0;
        qreal ratio = 1.0;

        bool operator==(const FrameKey &) const = default;
    };

    void follow();
    void nextFrame();
    void redraw();

    AppState &m_state;
    Look m_look;
    bool m_hasLook = false;
    double m_opacity = 1.0;
    int m_frameIndex = 0;
    QTimer *m_pulse = nullptr;
    std::optional<FrameKey> m_frameKey;
    QList<QIcon> m_frames; // by frame index; null until first shown
    QIcon m_icon;
};
