#pragma once

#include "Models.h"

#include <QSharedPointer>
#include <QVariantAnimation>
#include <QWidget>

class AppState;
class Button;
class DeployFlow;
class TextLabel;
class UrlButton;
class WrapLabel;

// The success check mark: it bounces once, briefly, when it first appears (it dips and springs back
// in its own square, so nothing around it moves). Qt offers no reduced-motion setting of the
// desktop to follow.
class BouncingCheckMark : public QWidget
{
    Q_OBJECT
public:
    static constexpr int pixelSize = 30;
    static constexpr int bounceDuration = 450; // ms
    // How far the mark dips, as a share of its size, at the bottom of the bounce.
    static constexpr qreal bounceDepth = 0.22;

    explicit BouncingCheckMark(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    // The mark's scale now: 1 at rest, less during the bounce.
    qreal scale() const;
    bool isBouncing() const { return m_animation.state() == QAbstractAnimation::Running; }
    // How often the bounce has started (at most once).
    int bounces() const { return m_bounces; }
    // Jumps to the end of the bounce (a picture of its end state).
    void settle();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation m_animation;
    qreal m_progress = 1;
    int m_bounces = 0;
};

// The deploy sheet after a deploy went live: the site, its address (opens in the browser), what was
// deployed, the host it went to when the app has since moved to another, a note when agent files were added to the
// folder, a warning when the folder's link to the site could not be saved, "Copy URL" and "Done".
class SuccessPhase : public QWidget
{
    Q_OBJECT
public:
    SuccessPhase(AppState &state, QSharedPointer<DeployFlow> flow, const DeployResponse &response,
                 QWidget *parent = nullptr);

    QWidget *primaryButton() const;
    QWidget *focusTarget() const;
    BouncingCheckMark *checkMark() const { return m_checkMark; }

    // "deployed in <s>s" (when both times are known) · files · size · "<k> skipped" (when any).
    static QString summary(const std::optional<QDateTime> &startedAt, const std::optional<QDateTime> &finishedAt,
                           const DeployResponse &response);
    // Only a well-formed http or https address with a host is handed to the browser.
    static bool isOpenable(const QString &url);

signals:
    void closeRequested();

private:
    void openUrl();
    void copyUrl();
    void refresh();

    AppState &m_state;
    QSharedPointer<DeployFlow> m_flow;
    DeployResponse m_response;
    BouncingCheckMark *m_checkMark;
    UrlButton *m_url;
    WrapLabel *m_summary;
    WrapLabel *m_hostNote;
    WrapLabel *m_noBrowser;
    QWidget *m_skills;
    QWidget *m_linkNote;
    WrapLabel *m_linkNoteText;
    Button *m_copy;
    Button *m_done;
};
