/*
 * Builds a centred card that asks for a platform host, with a field and a connect button, an "or"
 * separator, a button to run the platform locally, and two error labels. Connect is enabled only
 * while canConnect holds for the field's text. Submitting the field or clicking the button sends
 * the raw text to the state, and a refused host shows its reason under the field. The local-run
 * button starts the state's chooser, and localSetupErrorChanged keeps the setup error label in
 * step with the state.
 */
#include "NoHostView.h"

#include "AppInfo.h"
#include "AppState.h"
#include "Button.h"
#include "MainTexts.h"
#include "OV.h"
#include "PanelParts.h"
#include "SubmitLineEdit.h"
#include "SymbolView.h"
#include "TextLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// Tab plus every Unicode space separator, including no-break spaces. Newline and carriage return
// are control characters, so they do not count.
bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// A one-pixel line in the border colour. Its palette is set now and again on each appearance
// change; the line is the connection's context, so the link ends when the line is destroyed.
QWidget *hairline(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    const auto paint = [line] {
        QPalette p = line->palette();
        p.setColor(QPalette::Window, OV::border());
        line->setPalette(p);
    };
    paint();
    QObject::connect(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged, line, paint);
    return line;
}

} // namespace

NoHostView::NoHostView(AppState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    QVBoxLayout *column = PanelParts::centredCard(this, 14, 36, 36);
    column->addWidget(
        new SymbolView(QStringLiteral("antenna.radiowaves.left.and.right"), 30, OV::Role::textSecondary, this), 0,
        Qt::AlignHCenter);
    column->addWidget(new TextLabel(MainTexts::noHostTitle(), 16, QFont::Bold, OV::Role::textPrimary, this), 0,
                      Qt::AlignHCenter);
    column->addWidget(PanelParts::fixedHtml(MainTexts::noHostExplanationHtml(), 12, OV::Role::textSecondary, this), 0,
                      Qt::AlignHCenter);

    auto *entry = new QHBoxLayout;
    entry->setSpacing(8);
    m_field = new SubmitLineEdit(this);
    m_field->setObjectName(QStringLiteral("hostField"));
    // The default host appears only as a placeholder; the field itself starts empty.
    m_field->setPlaceholderText(AppInfo::defaultHost());
    m_field->setFont(OV::monoFont(12.5));
    m_field->setFixedWidth(240);
    // Drops are turned off so that a dragged item is not taken into the field as text.
    m_field->setAcceptDrops(false);
    PanelParts::styleField(m_field);
    entry->addWidget(m_field);
    m_connect = new Button(MainTexts::connectHost(), Button::Kind::primary, this);
    entry->addWidget(m_connect);
    column->addLayout(entry);
    column->setAlignment(entry, Qt::AlignHCenter);
    m_hostError = PanelParts::wrapped(11, OV::Role::danger, 320, this);
    m_hostError->setObjectName(QStringLiteral("hostError"));
    // Hidden until a host is refused.
    m_hostError->hide();
    column->addWidget(m_hostError, 0, Qt::AlignHCenter);

    column->addSpacing(4);
    auto *separator = new QWidget(this);
    // A fixed width, so the two hairlines, each with stretch 1, share whatever width the label
    // leaves.
    separator->setFixedWidth(280);
    auto *separatorRow = new QHBoxLayout(separator);
    separatorRow->setContentsMargins(0, 0, 0, 0);
    separatorRow->setSpacing(8);
    separatorRow->addWidget(hairline(separator), 1, Qt::AlignVCenter);
    separatorRow->addWidget(
        new TextLabel(MainTexts::orSeparator(), 10.5, QFont::Normal, OV::Role::textTertiary, separator));
    separatorRow->addWidget(hairline(separator), 1, Qt::AlignVCenter);
    column->addWidget(separator, 0, Qt::AlignHCenter);

    m_runLocally = new Button(MainTexts::runPlatformLocally(), Button::Kind::secondary, this);
    column->addWidget(m_runLocally, 0, Qt::AlignHCenter);
    auto *footnote = new TextLabel(MainTexts::noHostFootnote(), 11, QFont::Normal, OV::Role::textTertiary, this);
    footnote->setAlignment(Qt::AlignHCenter);
    column->addWidget(footnote, 0, Qt::AlignHCenter);
    m_error = PanelParts::wrapped(11, OV::Role::danger, 320, this);
    m_error->setObjectName(QStringLiteral("setupError"));
    column->addWidget(m_error, 0, Qt::AlignHCenter);

    connect(m_field, &SubmitLineEdit::submitted, this, &NoHostView::connectHost);
    connect(m_connect, &QPushButton::clicked, this, &NoHostView::connectHost);
    connect(m_field, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_connect->setEnabled(canConnect(text)); });
    // The state object lives as long as the application: the chooser runs to its end.
    connect(m_runLocally, &QPushButton::clicked, this, [this] { m_state.chooseRepoAndRunLocalPlatform(); });
    connect(&m_state, &AppState::localSetupErrorChanged, this, &NoHostView::updateError);
    // Starts disabled because the field starts empty and textChanged has not yet fired.
    m_connect->setEnabled(false);
    // Shows any setup error the state already holds.
    updateError();
}

// Walks in from both ends without copying. For example, tab, space, "a", space gives begin 2 and
// end 3, so true. A string of only spaces ends with begin equal to end, so false. A lone newline
// is not trimmed, so it gives true.
bool NoHostView::canConnect(const QString &input)
{
    qsizetype begin = 0;
    qsizetype end = input.size();
    while (begin < end && isSpaceOrTab(input.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrTab(input.at(end - 1)))
        --end;
    return end > begin;
}

void NoHostView::connectHost()
{
    // The state trims and ignores a blank host itself, so the text goes as typed. A host the file
    // refuses is not taken up: the panel stays and says why, rather than go on to a host that would be
    // gone at the next start.
    const std::optional<QString> refused = m_state.setHostIfSaved(m_field->text());
    // An empty text clears an earlier refusal once a later host is accepted.
    PanelParts::setWrappedText(m_hostError, refused ? MainTexts::hostNotSaved(*refused) : QString());
    m_hostError->setVisible(refused.has_value());
}

// Mirrors the state's local setup error; when there is none, the label is hidden.
void NoHostView::updateError()
{
    const auto &error = m_state.localSetupError();
    PanelParts::setWrappedText(m_error, error.value_or(QString()));
    m_error->setVisible(error.has_value());
}
