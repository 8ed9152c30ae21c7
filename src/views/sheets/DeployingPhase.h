#pragma once

#include "DeployTypes.h"

#include <QSharedPointer>
#include <QWidget>

class AppState;
class Button;
class DeployFlow;
class QProgressBar;
class QTimer;
class StageRow;
class TextLabel;
class WrapLabel;

// The deploy sheet while a deploy runs: the site, a progress bar weighted by stage, the percentage
// and seconds elapsed, the pack / upload / publish steps and "Cancel". It only reads the flow.
class DeployingPhase : public QWidget
{
    Q_OBJECT
public:
    DeployingPhase(AppState &state, QSharedPointer<DeployFlow> flow, QWidget *parent = nullptr);

    // Packing 0.08, uploading 0.1 + 0.75 × fraction, publishing 0.92: never 1 while deploying.
    static double weightedProgress(const DeployStage &stage);
    static int stageIndex(const DeployStage &stage);
    // The upload step's label; `size` is empty while the byte count is unknown.
    static QString uploadLabel(const DeployStage &stage, const QString &size);

signals:
    void closeRequested();

private:
    void refresh();
    void updateClock();

    AppState &m_state;
    QSharedPointer<DeployFlow> m_flow;
    WrapLabel *m_title;
    QProgressBar *m_bar;
    TextLabel *m_percent;
    TextLabel *m_elapsed;
    StageRow *m_pack;
    StageRow *m_upload;
    StageRow *m_publish;
    QTimer *m_clock;
};
