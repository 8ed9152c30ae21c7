// Pictures of the shared controls.

#include "AppState.h"
#include "AvatarView.h"
#include "Button.h"
#include "Card.h"
#include "ChipBackground.h"
#include "DeployFlow.h"
#include "DeploySheet.h"
#include "Gallery.h"
#include "OVToggle.h"
#include "PanelParts.h"
#include "SheetPresenter.h"
#include "Spinner.h"
#include "SubmitLineEdit.h"
#include "SymbolView.h"
#include "TextButton.h"
#include "TextLabel.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QVBoxLayout>

namespace {

// The context is ignored because nothing here reads or fills the state. Auto-fill makes the page
// paint its palette's window colour behind the controls instead of staying transparent, so each of
// the dark and light renderings gets a solid background.
QWidget *controls(GalleryContext &)
{
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    auto *card = new Card(false);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    cardLayout->addWidget(new TextLabel(QStringLiteral("Card · primary text"), 15, QFont::DemiBold));
    // The text carries an HTML-like tag and an ampersand, so the picture shows how TextLabel draws
    // such characters next to the plain tertiary line.
    cardLayout->addWidget(
        new TextLabel(QStringLiteral("Secondary <b>not bold</b> & plain"), 13, QFont::Normal, OV::Role::textSecondary));
    cardLayout->addWidget(new TextLabel(QStringLiteral("Tertiary text"), 12, QFont::Normal, OV::Role::textTertiary));
    column->addWidget(card);
    // Both cards appear on the same page: `card` is built with false and `strong` with true.
    auto *strong = new Card(true);
    auto *strongLayout = new QHBoxLayout(strong);
    strongLayout->setContentsMargins(16, 12, 16, 12);
    auto *off = new OVToggle(QStringLiteral("Off switch"));
    auto *on = new OVToggle(QStringLiteral("On switch"));
    // Only the second switch is turned on, so its off and on states sit side by side.
    on->setValue(true);
    strongLayout->addWidget(off);
    strongLayout->addWidget(on);
    strongLayout->addWidget(new Spinner(Spinner::small));
    strongLayout->addWidget(new Spinner(Spinner::mini));
    column->addWidget(strong);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(new Button(QStringLiteral("Primary"), Button::Kind::primary));
    buttons->addWidget(new Button(QStringLiteral("Secondary"), Button::Kind::secondary));
    auto *withSymbol = new Button(QStringLiteral("New project"), Button::Kind::secondary);
    withSymbol->setSymbol(QStringLiteral("plus"));
    buttons->addWidget(withSymbol);
    buttons->addWidget(new Button(QStringLiteral("Plain"), Button::Kind::plain));
    buttons->addWidget(new Button(QStringLiteral("Delete"), Button::Kind::destructive));
    // Primary is the kind also drawn enabled in this row, so the disabled look can be compared
    // with the enabled one.
    auto *disabled = new Button(QStringLiteral("Disabled"), Button::Kind::primary);
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    column->addLayout(buttons);
    auto *symbols = new QHBoxLayout;
    // Each symbol name is passed as Latin-1 text and drawn at size 20 in the accent role. The
    // stretch added after the loop keeps them packed at the left of the 720-wide page instead of
    // spread across it.
    for (const char *name : {"folder.badge.plus", "magnifyingglass", "xmark.circle.fill", "exclamationmark.triangle",
                             "antenna.radiowaves.left.and.right", "person.crop.circle.badge.checkmark", "terminal",
                             "globe", "person.badge.plus", "ellipsis", "arrow.uturn.backward", "trash", "link"})
        symbols->addWidget(new SymbolView(QString::fromLatin1(name), 20, OV::Role::accent));
    symbols->addStretch();
    column->addLayout(symbols);
    auto *avatars = new QHBoxLayout;
    // The four avatars differ in name (three words, one lowercase word, an empty string and two
    // words) and in id. The last one is larger, 44 against 28.
    avatars->addWidget(new AvatarView(QStringLiteral("Ada Lovelace Byron"), QStringLiteral("u1"), 28));
    avatars->addWidget(new AvatarView(QStringLiteral("grace"), QStringLiteral("u2"), 28));
    avatars->addWidget(new AvatarView(QString(), QStringLiteral("u3"), 28));
    avatars->addWidget(new AvatarView(QStringLiteral("Linus T"), QStringLiteral("u4"), 44));
    avatars->addStretch();
    column->addLayout(avatars);
    return page;
}

// One control as it looks with focus from the Tab key: only one widget can hold focus, so each is
// shown in a window of its own and drawn from there.
QPixmap focused(QWidget *control, const QColor &background)
{
    // The window lives on the stack, and addWidget reparents `control` into it. When this function
    // returns, the window and the control are both destroyed, and only the grabbed pixmap
    // survives.
    QWidget window;
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, background);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    auto *row = new QHBoxLayout(&window);
    row->setContentsMargins(8, 8, 8, 8);
    row->addWidget(control);
    window.show();
    window.activateWindow();
    // If the window never becomes active within QTest's wait, the focus steps are skipped and the
    // grab shows the control without focus.
    if (QTest::qWaitForWindowActive(&window)) {
        control->setFocusPolicy(Qt::StrongFocus);
        // Focus goes to the focus proxy if there is one, otherwise to the control itself. A
        // QLineEdit found anywhere inside the control overrides both, so chipField's field, not
        // its chip, takes the focus.
        QWidget *target = control->focusProxy() ? control->focusProxy() : control;
        if (auto *field = control->findChild<QLineEdit *>())
            target = field;
        // Focus that is already there is not given again, so the reason would not reach the control.
        target->clearFocus();
        target->setFocus(Qt::TabFocusReason);
        // Lets any queued work from the focus change run before the window is grabbed.
        QApplication::processEvents();
    }
    // The pixmap includes the 8-pixel margin painted in `background` around the control.
    return window.grab();
}

QWidget *chipField()
{
    auto *chip = new ChipBackground(8);
    chip->setFixedWidth(230);
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(11, 7, 11, 7);
    // The frameless field is the child that focused() finds with findChild, so it is the part that
    // shows focus in the picture.
    auto *field = new QLineEdit(chip);
    field->setFrame(false);
    field->setFont(OV::font(12.5));
    field->setPlaceholderText(QStringLiteral("Filter sites"));
    row->addWidget(field);
    return chip;
}

QWidget *focusedControls(GalleryContext &)
{
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setSpacing(10);
    auto button = [](const char *text, Button::Kind kind) { return new Button(QString::fromUtf8(text), kind); };
    auto field = [] {
        auto *edit = new SubmitLineEdit;
        PanelParts::styleField(edit);
        edit->setFixedWidth(200);
        edit->setText(QStringLiteral("h.example"));
        return edit;
    };
    auto on = [] {
        auto *toggle = new OVToggle(QStringLiteral("On switch"));
        toggle->setValue(true);
        return toggle;
    };
    // Each pair is a caption and a control. Every control is consumed by focused(), so the page
    // shows pictures of the controls, not live widgets.
    const QList<std::pair<QString, QWidget *>> controls{
        {QStringLiteral("primary"), button("Deploy", Button::Kind::primary)},
        {QStringLiteral("secondary"), button("Cancel", Button::Kind::secondary)},
        {QStringLiteral("plain"), button("Settings…", Button::Kind::plain)},
        {QStringLiteral("destructive"), button("Delete", Button::Kind::destructive)},
        {QStringLiteral("text button"), new TextButton(QStringLiteral("Keep mine"))},
        {QStringLiteral("switch off"), new OVToggle(QStringLiteral("Off switch"))},
        {QStringLiteral("switch on"), on()},
        {QStringLiteral("field"), field()},
        {QStringLiteral("filter field"), chipField()},
    };
    // Read once before the loop, so every focus window is painted the same colour.
    const QColor background = OV::canvas();
    int i = 0;
    for (const auto &[name, control] : controls) {
        auto *picture = new QLabel;
        picture->setPixmap(focused(control, background));
        // Three controls go on each grid row, and each control uses two columns: caption, then
        // picture. For example, i = 7 ("field") gives row 7/3 = 2, caption column (7%3)*2 = 2 and
        // picture column 3.
        grid->addWidget(new TextLabel(name, 12, QFont::Normal, OV::Role::textSecondary), i / 3, (i % 3) * 2);
        grid->addWidget(picture, i / 3, (i % 3) * 2 + 1);
        ++i;
    }
    // The nine controls fill rows 0–2 and columns 0–5. The stretch in column 6 and row 4 takes the
    // spare room, keeping the grid at the top left.
    grid->setColumnStretch(6, 1);
    grid->setRowStretch(4, 1);
    return page;
}

QString megabyteError()
{
    QString text;
    // The sentence is 50 characters long, so the loop runs 20,000 times and stops at exactly
    // 1,000,000 characters.
    while (text.size() < 1'000'000)
        text += QStringLiteral("upstream error: the archive could not be unpacked ");
    return text;
}

// A deploy failing with a host's error of 1 MB: the sheet shows its beginning, then "…".
QWidget *boundedFailure(GalleryContext &context)
{
    auto flow =
        QSharedPointer<DeployFlow>::create(QStringLiteral("/home/ada/launch-notes"), QStringLiteral("launch-notes"));
    // The failure phase receives the whole megabyte text. Any shortening is left to the sheet.
    flow->setPhase(DeployFlow::Phase::failure(megabyteError()));
    return new DeploySheet(context.state, flow);
}

// The alert as the presenter makes it, drawn as a window of its own.
QWidget *alert(const QString &title, const QString &message)
{
    // `owner` has no parent and is not returned, so its lifetime is tied to the box. When the
    // gallery deletes the box, `destroyed` schedules deleteLater on the owner, which then takes
    // the presenter, its child, along with it.
    auto *owner = new QWidget;
    auto *presenter = new SheetPresenter(owner);
    QMessageBox *box = presenter->alert(QStringLiteral("alert"), title, message);
    QObject::connect(box, &QObject::destroyed, owner, &QObject::deleteLater);
    return box;
}

// Constructing this static object registers the pictures during static initialisation. An empty
// size means the widget's own size is used. The two alerts contrast a short message with a long
// one that has a URL and a line break.
const GalleryRegistration registration({
    {QStringLiteral("kit-controls"), controls, QSize(720, 380)},
    {QStringLiteral("kit-focused-controls"), focusedControls, QSize(760, 260)},
    {QStringLiteral("kit-bounded-failure"), boundedFailure, {}},
    {QStringLiteral("kit-alert-delete"),
     [](GalleryContext &) { return alert(QStringLiteral("Delete failed"), QStringLiteral("HTTP 500")); },
     {}},
    {QStringLiteral("kit-alert-collaboration"),
     [](GalleryContext &) {
         return alert(QStringLiteral("Collaboration hiccup"),
                      QStringLiteral("fatal: unable to access 'https://h.example/git/launch-notes.git/': The "
                                     "requested URL returned error: 503\nhint: try again in a minute"));
     },
     {}},
});

} // namespace
