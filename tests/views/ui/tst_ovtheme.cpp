/*
 * Checks the app's theme helpers and a few themed widgets with Qt Test: hex colour parsing,
 * seed-based tint rows, role colours in dark and light appearance, the appearance-change signal,
 * the toggle that asks before changing, avatar initials and keyboard-only focus rings.
 * OV::setAppearance changes global state, so each test that reads colours or pictures sets the
 * appearance it needs first. The focus tests build a small window and grab it as an image with the
 * line-edit interiors painted over. They then count the pixels that differ from a picture taken at
 * rest.
 */
#include "AvatarView.h"
#include "Button.h"
#include "FocusRing.h"
#include "OV.h"
#include "OVToggle.h"
#include "TextButton.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace {

// Builds one fresh, unparented control for a row name used by focusShowsOnlyFromTheKeyboard. Any
// name not matched above, including "field", falls through to a frameless QLineEdit.
QWidget *makeControl(const QString &kind)
{
    if (kind == u"primary button")
        return new Button(QStringLiteral("Deploy"), Button::Kind::primary);
    if (kind == u"secondary button")
        return new Button(QStringLiteral("Cancel"), Button::Kind::secondary);
    if (kind == u"plain button")
        return new Button(QStringLiteral("Settings…"), Button::Kind::plain);
    if (kind == u"destructive button")
        return new Button(QStringLiteral("Delete"), Button::Kind::destructive);
    if (kind == u"text button")
        return new TextButton(QStringLiteral("Keep mine"));
    if (kind == u"switch off")
        return new OVToggle(QStringLiteral("Public"));
    // Uses the label-less constructor and sets the value directly, so the switch starts on without
    // going through a click request.
    if (kind == u"switch on") {
        auto *toggle = new OVToggle;
        toggle->setValue(true);
        return toggle;
    }
    auto *field = new QLineEdit(QStringLiteral("text"));
    field->setFrame(false);
    return field;
}

// The window as drawn, without the inside of its fields (a blinking caret is not the focus look).
QImage picture(QWidget &window)
{
    // Masking is done on the grabbed copy only. For the field kind its whole rectangle is painted
    // over, so only pixels outside it can count as a ring.
    QImage image = window.grab().toImage();
    QPainter p(&image);
    for (const QLineEdit *field : window.findChildren<QLineEdit *>())
        p.fillRect(QRect(field->mapTo(&window, QPoint()), field->size()), Qt::magenta);
    return image;
}

// Compares two grabs of the same window, so b must be at least as large as a, since b is read at
// every coordinate of a. Each differing pixel adds 1, because the bool converts to 0 or 1.
int differingPixels(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

} // namespace

// Registers OV::Appearance with the meta-type system so it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(OV::Appearance)

class TestOVTheme : public QObject
{
    Q_OBJECT

private slots:
    void hexRule_data();
    void hexRule();
    void seedTintRows_data();
    void seedTintRows();
    void seedTintFollowsAppearance();
    void coloursFollowAppearance_data();
    void coloursFollowAppearance();
    void paletteChangeIsAnnounced();
    void switchAsksAndOwnerSets_data();
    void switchAsksAndOwnerSets();
    void avatarInitials_data();
    void avatarInitials();
    void focusShowsOnlyFromTheKeyboard_data();
    void focusShowsOnlyFromTheKeyboard();
    void aSwitchTurnedOffKeepsTheFocus();
};

// Each row pairs input for OV::hexColor with the lowercase #rrggbb name it must give. The first
// character is skipped whatever it is, and a space and 0x prefix are accepted. Reading stops at
// the first non-hex character, only the low 24 bits are kept, and nothing readable gives black.
void TestOVTheme::hexRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("hash") << "#28236D"
                          << "#28236d";
    QTest::newRow("any first character") << "X28236D"
                                         << "#28236d";
    QTest::newRow("lower case") << "#8b86e6"
                                << "#8b86e6";
    QTest::newRow("leading space and 0x") << "# 0x28236D"
                                          << "#28236d";
    QTest::newRow("stops at a non-digit") << "#28236Dzz99"
                                          << "#28236d";
    // A short number lands in the low byte: FF fills only blue, giving #0000ff.
    QTest::newRow("short number") << "#FF"
                                  << "#0000ff";
    QTest::newRow("higher bits ignored") << "#1FF28236D"
                                         << "#28236d";
    QTest::newRow("0x without digits reads the 0") << "#0xZZ"
                                                   << "#000000";
    QTest::newRow("nothing readable") << "#zz"
                                      << "#000000";
    QTest::newRow("only the first character") << "#"
                                              << "#000000";
    QTest::newRow("empty") << ""
                           << "#000000";
}

// Besides the name, every parsed colour must be fully opaque, including the black from empty or
// unreadable input.
void TestOVTheme::hexRule()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QColor colour = OV::hexColor(text);
    QCOMPARE(colour.name(), expected);
    QCOMPARE(colour.alpha(), 255);
}

// The expected row is the hash modulo 6, so it always lies in 0 to 5.
void TestOVTheme::seedTintRows_data()
{
    QTest::addColumn<QString>("seed");
    QTest::addColumn<int>("row");
    // Under FNV-1a an empty seed leaves the starting value 2166136261 unchanged, and 2166136261 %
    // 6 is 1.
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("abc") << "abc" << 5;
    // FNV-1a over UTF-8 bytes: a non-ASCII seed hashes its bytes, not its UTF-16 units.
    QTest::newRow("non-ASCII") << QStringLiteral("é")
                               << int(((((2166136261u ^ 0xC3u) * 16777619u) ^ 0xA9u) * 16777619u) % 6u);
}

void TestOVTheme::seedTintRows()
{
    QFETCH(QString, seed);
    QFETCH(int, row);
    QCOMPARE(OV::seedTintRow(seed), row);
}

// The same seed maps to a different background and foreground pair in each appearance, so seedTint
// must read the appearance at each call.
void TestOVTheme::seedTintFollowsAppearance()
{
    OV::setAppearance(OV::Appearance::light);
    OV::Tint tint = OV::seedTint(QStringLiteral("abc"));
    QCOMPARE(tint.bg.name(), QStringLiteral("#daeef9"));
    QCOMPARE(tint.fg.name(), QStringLiteral("#1f6a92"));
    OV::setAppearance(OV::Appearance::dark);
    tint = OV::seedTint(QStringLiteral("abc"));
    QCOMPARE(tint.bg.name(), QStringLiteral("#213542"));
    QCOMPARE(tint.fg.name(), QStringLiteral("#7fc8ea"));
}

void TestOVTheme::coloursFollowAppearance_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("dark");
    QTest::addColumn<QString>("light");
    // Colours are written in upper case and lowered when rows are added, because QColor::name()
    // returns lowercase hex. The role travels as an int column and is cast back with
    // OV::Role(role).
    const struct
    {
        const char *name;
        OV::Role role;
        const char *dark;
        const char *light;
    } table[] = {
        {"canvas", OV::Role::canvas, "#0F0F1E", "#FFFFFF"},
        {"toolbar", OV::Role::toolbar, "#151527", "#FFFFFF"},
        {"card", OV::Role::card, "#1A1A2E", "#FFFFFF"},
        {"surfaceSubtle", OV::Role::surfaceSubtle, "#1F1F35", "#F7F7FB"},
        {"rowDivider", OV::Role::rowDivider, "#27273F", "#ECECF2"},
        {"accentSoft", OV::Role::accentSoft, "#2A2758", "#E7E6F6"},
        {"chip", OV::Role::chip, "#24243C", "#EEEEF4"},
        {"border", OV::Role::border, "#2D2D47", "#E3E3EC"},
        {"borderStrong", OV::Role::borderStrong, "#3D3D5C", "#CFCFDC"},
        {"textPrimary", OV::Role::textPrimary, "#EEEEF8", "#14132B"},
        {"textSecondary", OV::Role::textSecondary, "#9998B6", "#6C6B87"},
        {"textTertiary", OV::Role::textTertiary, "#66658A", "#A2A1B8"},
        {"accent", OV::Role::accent, "#8B86E6", "#28236D"},
        {"accentTint", OV::Role::accentTint, "#2A2758", "#ECEBF7"},
        {"accentDark", OV::Role::accentDark, "#B8B4F2", "#1C1852"},
        {"toggleOff", OV::Role::toggleOff, "#3D3D5C", "#C8C8D8"},
        {"danger", OV::Role::danger, "#F05A6C", "#D33A4E"},
        {"warning", OV::Role::warning, "#E9A33A", "#CF8412"},
        {"systemOrange", OV::Role::systemOrange, "#FF9F0A", "#FF9500"},
        {"systemRed", OV::Role::systemRed, "#FF453A", "#FF3B30"},
    };
    for (const auto &row : table)
        QTest::newRow(row.name) << int(row.role) << QString::fromLatin1(row.dark).toLower()
                                << QString::fromLatin1(row.light).toLower();
}

void TestOVTheme::coloursFollowAppearance()
{
    QFETCH(int, role);
    QFETCH(QString, dark);
    QFETCH(QString, light);
    // Both appearances are checked within one row, with OV::isDark() confirmed each time, so a
    // colour that ignores the appearance fails one of the two compares.
    OV::setAppearance(OV::Appearance::dark);
    QVERIFY(OV::isDark());
    QCOMPARE(OV::color(OV::Role(role)).name(), dark);
    OV::setAppearance(OV::Appearance::light);
    QVERIFY(!OV::isDark());
    QCOMPARE(OV::color(OV::Role(role)).name(), light);
    // Any palette that is not dark counts as light.
    QPalette grey;
    // This mid-grey window colour goes straight onto the application palette, bypassing
    // setAppearance.
    grey.setColor(QPalette::Window, QColor(0x90, 0x90, 0x90));
    QApplication::setPalette(grey);
    QCOMPARE(OV::color(OV::Role(role)).name(), light);
}

void TestOVTheme::paletteChangeIsAnnounced()
{
    // Starting from light makes the switch to dark a real change. The spy exists before the
    // switch, and QTRY keeps the event loop running for up to ten seconds in case the signal
    // arrives later.
    OV::setAppearance(OV::Appearance::light);
    QSignalSpy spy(OV::AppearanceNotifier::instance(), &OV::AppearanceNotifier::appearanceChanged);
    OV::setAppearance(OV::Appearance::dark);
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 10000);
}

void TestOVTheme::switchAsksAndOwnerSets_data()
{
    QTest::addColumn<bool>("onLabel");
    QTest::newRow("click on the label") << true;
    QTest::newRow("click on the switch") << false;
}

void TestOVTheme::switchAsksAndOwnerSets()
{
    QFETCH(bool, onLabel);
    OVToggle toggle(QStringLiteral("Let teammates edit"));
    toggle.resize(toggle.sizeHint());
    toggle.show();
    QVERIFY(QTest::qWaitForWindowExposed(&toggle));
    QSignalSpy asked(&toggle, &OVToggle::toggleRequested);
    // The point four pixels in at mid-height is the label target. The other row aims at the knob's
    // centre, and both must send one request for the opposite value.
    const QPoint where = onLabel ? QPoint(4, toggle.height() / 2) : toggle.knobRect().center().toPoint();
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, where);
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked.at(0).at(0).toBool(), true);
    // Asking changes nothing: the owner decides.
    QCOMPARE(toggle.value(), false);
    const qreal offLeft = toggle.knobRect().left();
    toggle.setValue(true);
    // The knob moves over time after setValue, so this polls until its right edge is within 2 px
    // of the track's end. The 0.01 absorbs floating-point rounding in the rects.
    QTRY_VERIFY_WITH_TIMEOUT(toggle.knobRect().right() >= toggle.trackRect().right() - 2 - 0.01, 10000);
    QVERIFY(toggle.knobRect().left() > offLeft);
    // With the value now on, the same click must ask for false, and the value stays true because
    // only setValue changes it.
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, where);
    QCOMPARE(asked.count(), 2);
    QCOMPARE(asked.at(1).at(0).toBool(), false);
    QCOMPARE(toggle.value(), true);
}

void TestOVTheme::avatarInitials_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("initials");
    // The rows expect the uppercased first letters of the first two words: three words still give
    // two letters, and an empty name gives an empty string.
    QTest::newRow("three words") << "ada king lovelace"
                                 << "AK";
    QTest::newRow("one word") << "grace"
                              << "G";
    QTest::newRow("empty") << ""
                           << "";
}

void TestOVTheme::avatarInitials()
{
    QFETCH(QString, name);
    QFETCH(QString, initials);
    // The last argument sets the square size, checked as 28 by 28 below.
    AvatarView avatar(name, QStringLiteral("seed"), 28);
    QCOMPARE(avatar.initials(), initials);
    QCOMPARE(avatar.size(), QSize(28, 28));
}

void TestOVTheme::focusShowsOnlyFromTheKeyboard_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<OV::Appearance>("appearance");
    // Eight kinds times two appearances make sixteen rows, each named after its kind and
    // appearance.
    for (const char *kind : {"primary button", "secondary button", "plain button", "destructive button", "text button",
                             "switch off", "switch on", "field"}) {
        QTest::addRow("%s, dark", kind) << QString::fromLatin1(kind) << OV::Appearance::dark;
        QTest::addRow("%s, light", kind) << QString::fromLatin1(kind) << OV::Appearance::light;
    }
}

void TestOVTheme::focusShowsOnlyFromTheKeyboard()
{
    QFETCH(QString, kind);
    QFETCH(OV::Appearance, appearance);
    OV::setAppearance(appearance);
    QWidget window;
    // The frameless "before" field takes focus first, so the control starts unfocused and the
    // resting picture holds no ring.
    auto *row = new QHBoxLayout(&window);
    row->setContentsMargins(12, 12, 12, 12);
    auto *before = new QLineEdit;
    before->setFrame(false);
    row->addWidget(before);
    QWidget *control = makeControl(kind);
    // StrongFocus gives every kind the same focus policy, whatever its default.
    control->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(control);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    before->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(before->hasFocus());
    const QImage rest = picture(window);

    // A click gives focus without a ring.
    control->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(control->hasFocus());
    // Focus given for a mouse reason must leave every pixel as it was at rest.
    QCOMPARE(differingPixels(picture(window), rest), 0);

    // Tab shows a ring, clearly: a line of changed pixels at least as long as the control is wide and high.
    before->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(before->hasFocus());
    QCOMPARE(differingPixels(picture(window), rest), 0);
    control->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(control->hasFocus());
    // Example: a control 80 px wide and 24 high needs at least 104 changed pixels, one full
    // horizontal edge plus one vertical edge.
    const int changed = differingPixels(picture(window), rest);
    QVERIFY2(changed >= control->width() + control->height(), qPrintable(QString::number(changed)));

    // A click elsewhere and back drops it.
    before->setFocus(Qt::MouseFocusReason);
    // Unlike the checks above, this compare is made at once with no wait, so the ring must be gone
    // as soon as focus returns by mouse.
    control->setFocus(Qt::MouseFocusReason);
    QCOMPARE(differingPixels(picture(window), rest), 0);
}

// Disabled while its change is under way, a focused switch keeps the focus (and its ring) instead of
// passing it to the next control, takes no key meanwhile, and Tab still leaves it.
void TestOVTheme::aSwitchTurnedOffKeepsTheFocus()
{
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    auto *toggle = new OVToggle(QStringLiteral("Switch"));
    auto *next = new OVToggle(QStringLiteral("Next"));
    row->addWidget(toggle);
    row->addWidget(next);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy requested(toggle, &OVToggle::toggleRequested);
    // Giving "next" focus first makes the following TabFocusReason call a real focus change, which
    // shows the ring.
    next->setFocus(Qt::OtherFocusReason);
    toggle->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(toggle->hasFocus());

    toggle->setEnabled(false);
    QVERIFY(toggle->hasFocus());
    QVERIFY(FocusRing::isShown(toggle));
    // The key is sent straight to the disabled switch, so a request here would mean it still acted
    // on Space.
    QTest::keyClick(toggle, Qt::Key_Space);
    QCOMPARE(requested.count(), 0);
    // Tab sent to the disabled switch must still move focus to the next control in the row.
    QTest::keyClick(toggle, Qt::Key_Tab);
    QVERIFY(next->hasFocus());
}

QTEST_MAIN(TestOVTheme)
#include "tst_ovtheme.moc"
