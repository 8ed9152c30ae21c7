#pragma once

#include "Models.h"

#include <QSharedPointer>
#include <QWidget>

class AppState;
class Button;
class DeployFlow;
class TextLabel;
class UrlButton;
class WrapLabel;

// The deploy sheet after a deploy went live: the site, its address (opens in the browser), what was
// deployed, a note when agent files were added to the folder, "Copy URL" and "Done".
class SuccessPhase : public QWidget
{
    Q_OBJECT
public:
    SuccessPhase(AppState &state, QSharedPointer<DeployFlow> flow, const DeployResponse &response,
                 QWidget *parent = nullptr);

    QWidget *primaryButton() const;
    QWidget *focusTarget() const;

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

    QSharedPointer<DeployFlow> m_flow;
    DeployResponse m_response;
    UrlButton *m_url;
    WrapLabel *m_summary;
    QWidget *m_skills;
    Button *m_copy;
    Button *m_done;
};
