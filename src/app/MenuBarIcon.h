#pragma once

#include "AppState.h"

#include <QColor>
#include <QElapsedTimer>
#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <chrono>
#include <optional>

class QVariantAnimation;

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
    // Each icon change is a round trip to the tray host, so frames are spaced at least this far.
    static constexpr std::chrono::milliseconds minFrameInterval{83};

    // `configDirOverride` present (even empty) marks a development build, which shows the solid glyph.
    static Look look(const AppState::Status &status, bool isDeploying, const std::optional<QString> &configDirOverride);

    // The image on a transparent square canvas of canvasSize, tinted in `tint`.
    static QPixmap render(const Look &look, double opacity, const QColor &tint, qreal devicePixelRatio = 1.0);

    explicit MenuBarIcon(AppState &state, QObject *parent = nullptr);
    ~MenuBarIcon() override;

    Look currentLook() const { return m_look; }
    double opacity() const { return m_opacity; }
    QIcon icon() const { return m_icon; }

    // The icon became visible: starts the state object (only the first start anywhere counts).
    void appear();

    // Shows `look`, starting or stopping the fade as needed. Normally driven by the state.
    void setLook(const Look &look);

signals:
    void iconChanged(const QIcon &icon);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow();
    void onFadeStep(const QVariant &value);
    void redraw();

    AppState &m_state;
    Look m_look;
    bool m_hasLook = false;
    double m_opacity = 1.0;
    QVariantAnimation *m_fade = nullptr;
    QElapsedTimer m_lastFrame;
    QIcon m_icon;
};
