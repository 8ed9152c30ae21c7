/*
 * Shows a running deploy as a title, a progress bar with its whole percent, the elapsed time,
 * three stage rows (pack, upload, publish) and a Cancel button. refresh rebuilds all of it from
 * the flow's stage, counts, site name and destination whenever the flow or the app's config
 * signals a change, and it ends by calling updateClock. A timer calls updateClock on its own
 * between changes, so the elapsed time keeps moving while the stage stands still. Cancel only
 * emits closeRequested; the sheet holding this phase decides what closing means.
 */
#include "DeployingPhase.h"

#include "AppState.h"
#include "Button.h"
#include "DeployFlow.h"
#include "Format.h"
#include "OV.h"
#include "SheetServices.h"
#include "SheetTexts.h"
#include "StageRow.h"
#include "TextLabel.h"
#include "WrapLabel.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The bar's scale is fine enough that small upload fractions still move it. For example, a
// weighted 0.4625 becomes a value of 4625.
constexpr int barRange = 10000;

// Whole percent, cut toward zero as the weighted value stands (0.29 × 100 gives 28).
int truncatedPercent(double value)
{
    return int(value * 100.0);
}

} // namespace

DeployingPhase::DeployingPhase(AppState &state, QSharedPointer<DeployFlow> flow, QWidget *parent)
    : QWidget(parent), m_state(state), m_flow(std::move(flow))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    m_title = new WrapLabel({}, 15, QFont::Bold, OV::Role::textPrimary, this);
    m_title->setObjectName(QStringLiteral("title"));
    column->addWidget(m_title);

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("progress"));
    m_bar->setRange(0, barRange);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    // Kept as a lambda so it can be run again when the appearance changes. That connection uses
    // the bar as its context, so it ends with the bar.
    const auto styleBar = [this] {
        QPalette p = m_bar->palette();
        p.setColor(QPalette::Highlight, OV::accent());
        QColor track = OV::color(OV::Role::quaternary);
        p.setColor(QPalette::Base, track);
        p.setColor(QPalette::Window, track);
        m_bar->setPalette(p);
    };
    styleBar();
    connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, m_bar, styleBar);
    column->addWidget(m_bar);

    auto *clockRow = new QHBoxLayout;
    clockRow->setSpacing(8);
    m_percent = new TextLabel({}, 11.5, QFont::Normal, OV::Role::accent, this);
    m_percent->setObjectName(QStringLiteral("percent"));
    m_percent->setMonoFont(11.5);
    clockRow->addWidget(m_percent);
    clockRow->addStretch(1);
    m_elapsed = new TextLabel({}, 11.5, QFont::Normal, OV::Role::textSecondary, this);
    m_elapsed->setObjectName(QStringLiteral("elapsed"));
    m_elapsed->setMonoFont(11.5);
    clockRow->addWidget(m_elapsed);
    column->addLayout(clockRow);

    auto *stages = new QVBoxLayout;
    stages->setContentsMargins(0, 2, 0, 0);
    stages->setSpacing(8);
    m_pack = new StageRow(this);
    m_pack->setObjectName(QStringLiteral("packRow"));
    m_upload = new StageRow(this);
    m_upload->setObjectName(QStringLiteral("uploadRow"));
    m_publish = new StageRow(this);
    m_publish->setObjectName(QStringLiteral("publishRow"));
    stages->addWidget(m_pack);
    stages->addWidget(m_upload);
    stages->addWidget(m_publish);
    column->addLayout(stages);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new Button(SheetTexts::cancel(), Button::Kind::secondary, this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(cancel);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &DeployingPhase::closeRequested);

    connect(m_flow.get(), &DeployFlow::stageChanged, this, &DeployingPhase::refresh);
    connect(m_flow.get(), &DeployFlow::siteNameChanged, this, &DeployingPhase::refresh);
    connect(m_flow.get(), &DeployFlow::fileCountChanged, this, &DeployingPhase::refresh);
    connect(m_flow.get(), &DeployFlow::byteCountChanged, this, &DeployingPhase::refresh);
    // Only the clock depends on the start time, so this change does not need a full refresh.
    connect(m_flow.get(), &DeployFlow::startedAtChanged, this, &DeployingPhase::updateClock);
    connect(m_flow.get(), &DeployFlow::destinationChanged, this, &DeployingPhase::refresh);
    connect(&m_state, &AppState::configChanged, this, &DeployingPhase::refresh);

    // Lives with this phase only; each tick recomputes the elapsed time from the wall clock.
    m_clock = new QTimer(this);
    m_clock->setObjectName(QStringLiteral("clock"));
    m_clock->setInterval(SheetServices::current().clockTick);
    connect(m_clock, &QTimer::timeout, this, &DeployingPhase::updateClock);
    m_clock->start();
    refresh();
}

// Packing sits at a fixed 8 %. Uploading spans 10 % to 85 % by its fraction, and publishing sits
// at 92 %, so the bar never shows 100 % here. For example, an upload at fraction 0.5 gives 0.1 +
// 0.375 = 0.475, which is a bar value of 4750 and a percent of 47. A kind outside the switch falls
// back to 0.
double DeployingPhase::weightedProgress(const DeployStage &stage)
{
    switch (stage.kind) {
    case DeployStage::Kind::packing:
        return 0.08;
    case DeployStage::Kind::uploading:
        return 0.1 + 0.75 * stage.fraction;
    case DeployStage::Kind::publishing:
        return 0.92;
    }
    return 0;
}

// The index is the row order, and refresh compares each row against it.
int DeployingPhase::stageIndex(const DeployStage &stage)
{
    switch (stage.kind) {
    case DeployStage::Kind::packing:
        return 0;
    case DeployStage::Kind::uploading:
        return 1;
    case DeployStage::Kind::publishing:
        return 2;
    }
    return 0;
}

// The size is an empty string while the byte count is unknown. The percent shown during upload is
// the raw fraction of the upload itself, not the weighted overall value.
QString DeployingPhase::uploadLabel(const DeployStage &stage, const QString &size)
{
    switch (stage.kind) {
    case DeployStage::Kind::packing:
        return SheetTexts::upload(size);
    case DeployStage::Kind::uploading:
        return SheetTexts::uploading(size, truncatedPercent(stage.fraction));
    case DeployStage::Kind::publishing:
        return SheetTexts::uploaded(size);
    }
    return {};
}

void DeployingPhase::refresh()
{
    const DeployStage stage = m_flow->stage();
    m_title->setText(SheetTexts::deployingTitle(m_flow->siteName()));
    m_bar->setValue(int(weightedProgress(stage) * barRange));

    const int current = stageIndex(stage);
    // Rows before the current index are done, the row at it is active, and later rows are pending.
    // For example, uploading gives index 1, so pack is done, upload is active and publish is
    // pending.
    const auto stateOf = [current](int row) {
        if (row < current)
            return StageRow::State::done;
        return row == current ? StageRow::State::active : StageRow::State::pending;
    };
    m_pack->setState(stateOf(0));
    m_upload->setState(stateOf(1));
    m_publish->setState(stateOf(2));

    const std::optional<qint64> files = m_flow->fileCount();
    m_pack->setLabel(files ? SheetTexts::packed(*files) : SheetTexts::packingFiles());
    const std::optional<qint64> bytes = m_flow->byteCount();
    m_upload->setLabel(uploadLabel(stage, bytes ? Format::fileSize(*bytes) : QString()));
    // The host the deploy goes to, whatever the app has moved to since.
    const std::optional<PlatformConfig> config = m_flow->destination() ? m_flow->destination() : m_state.config();
    m_publish->setLabel(
        SheetTexts::publishingTo(m_flow->siteName(), config ? config->host() : SheetTexts::defaultHost()));
    updateClock();
}

void DeployingPhase::updateClock()
{
    m_percent->setTextIfChanged(SheetTexts::percent(truncatedPercent(weightedProgress(m_flow->stage()))));
    const std::optional<QDateTime> started = m_flow->startedAt();
    // The elapsed label stays hidden until the flow records its start.
    m_elapsed->setVisible(started.has_value());
    if (started) {
        // The time comes from SheetServices rather than the system clock directly. Whole seconds
        // are cut toward zero, so 61 500 ms shows as 61 s.
        const qint64 ms = started->msecsTo(SheetServices::current().now());
        // A clock set back never shows a negative time.
        m_elapsed->setTextIfChanged(SheetTexts::elapsed(std::max<qint64>(0, ms / 1000)));
    }
}
