#include "tst_sheet_fixture.h"

#include "AttentionSheet.h"
#include "ConflictSheet.h"
#include "DeployFlow.h"
#include "DeploySheet.h"
#include "FailurePhase.h"
#include "SheetPresenter.h"
#include "SheetServices.h"
#include "WrapLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

namespace {

const QString blog = QStringLiteral("blog");

// Words up to `length` characters, as a long name or message would have them.
QString words(const QString &word, qsizetype length)
{
    QString text;
    while (text.size() < length)
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    return text.left(length);
}

QStringList longPaths(int count, qsizetype length)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        QString path = QStringLiteral("content/posts/2025/%1/").arg(i, 3, 10, QLatin1Char('0'));
        while (path.size() < length - 11)
            path += QStringLiteral("a-long-section-name/");
        paths.append(path.left(length - 11) + QStringLiteral("/index.html"));
    }
    return paths;
}

// Lines of wide letters, each wrapping in a sheet; thirty are more than the kit shows (it cuts the
// text at its bound of characters), so they make the tallest error it shows.
QString wideLines(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines.append(words(QStringLiteral("WWWWWWW"), 70));
    return lines.join(u'\n');
}

QScreen *screenOfSize(const QSize &size)
{
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        if (screen->size() == size)
            return screen;
    }
    return nullptr;
}

// Lets every pending layout and move run, so the sheet is where it settles.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestSheetsOnScreen : public QObject
{
    Q_OBJECT

private:
    SheetFixture::States m_s;

private slots:
    void init()
    {
        m_s.start();
        m_s.state->setSites({AppStateFixture::site(blog)});
        PlatformClient::saveFolder(blog, QDir(QDir::homePath()).filePath(QStringLiteral("Projects/blog")));
    }
    void cleanup() { m_s.stop(); }

    // However tall its content, every sheet stays within its screen's available area with all its
    // buttons whole and no text clipped: what grows scrolls or is cut inside it, and a sheet that grows
    // after it was placed is moved back up.
    void withinTheScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<int>("files");
        QTest::addColumn<QString>("text"); // the teammate, the error, the folder's state or the site

        const QString teammate = words(QStringLiteral("Alexandria"), 1000);
        // A branch's name is one word: it fills every line it wraps onto.
        const QString branch =
            QStringLiteral("the folder is on branch “feature/%1”, not main").arg(QString(1217, u'W'));
        for (const QSize screen : {QSize(1366, 768), QSize(1280, 720)}) {
            const QByteArray on = QByteArray::number(screen.width()) + "×" + QByteArray::number(screen.height());
            QTest::newRow("conflict, 120 files of 150 characters, " + on) << screen << "conflict" << 120 << "Ann";
            QTest::newRow("conflict, 5 files, a teammate of 1,000 characters, " + on)
                << screen << "conflict" << 5 << teammate;
            QTest::newRow("the longest failure, " + on) << screen << "failure" << 0 << wideLines(30);
            QTest::newRow("a failure after the confirm phase, " + on)
                << screen << "confirm, then failure" << 0 << wideLines(10);
            QTest::newRow("attention, a branch of 1,225 characters, " + on) << screen << "attention" << 0 << branch;
            QTest::newRow("success, a site of 1,000 characters, " + on) << screen << "success" << 0 << teammate;
        }
    }
    void withinTheScreen()
    {
        QFETCH(QSize, screen);
        QFETCH(QString, sheet);
        QFETCH(int, files);
        QFETCH(QString, text);
        QScreen *shownOn = screenOfSize(screen);
        if (!shownOn)
            QSKIP("no screen of that size here (the offscreen platform is given both)");
        const QRect available = shownOn->availableGeometry();

        // The main window on that screen, nearly as large as it.
        QWidget window;
        window.setScreen(shownOn);
        window.setGeometry(available.adjusted(40, 40, -40, -40));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.screen(), shownOn);
        SheetPresenter presenter(&window);

        Sheet *shown = nullptr;
        QSharedPointer<DeployFlow> flow;
        if (sheet == u"conflict") {
            SheetServices &services = SheetServices::current();
            services.mergeCounterpart = [text](QString) -> QCoro::Task<std::optional<QString>> { co_return text; };
            const QStringList paths = longPaths(files, 150);
            services.unresolvedFiles = [paths](QString) -> QCoro::Task<std::optional<QStringList>> { co_return paths; };
            m_s.state->setConflictTarget(blog);
            auto *conflict = new ConflictSheet(*m_s.state, blog);
            presenter.present(QStringLiteral("conflict"), conflict);
            QTRY_COMPARE(conflict->files().size(), files);
            QCOMPARE(conflict->counterpart(), std::optional<QString>(text));
            shown = conflict;
        } else if (sheet == u"attention") {
            m_s.state->setCollabStates({{blog, CollabState::needsAttention(text)}});
            m_s.state->setAttentionTarget(blog);
            shown = new AttentionSheet(*m_s.state, blog);
            presenter.present(QStringLiteral("attention"), shown);
        } else {
            const QString folder = QDir(QDir::homePath()).filePath(QStringLiteral("Sites/shop"));
            QDir().mkpath(folder);
            flow = QSharedPointer<DeployFlow>(new DeployFlow(folder, QStringLiteral("shop")), &QObject::deleteLater);
            if (sheet == u"failure") {
                flow->setPhase(DeployFlow::Phase::failure(text));
            } else if (sheet == u"success") {
                DeployResponse response;
                response.ok = true;
                response.site = text;
                response.url = QStringLiteral("https://shop.sites.example");
                flow->setPhase(DeployFlow::Phase::success(response));
            }
            m_s.state->setDeployFlow(flow);
            shown = new DeploySheet(*m_s.state, flow);
            presenter.present(QStringLiteral("deploy"), shown);
        }
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        settle();
        if (flow && flow->phase().kind == DeployFlow::Phase::Kind::confirm) {
            // Placed for the small confirm phase, then grown by the failure's text.
            flow->setPhase(DeployFlow::Phase::failure(text));
            QVERIFY(qobject_cast<FailurePhase *>(static_cast<DeploySheet *>(shown)->phaseView()));
            settle();
        }

        const auto where = [](const QRect &r) {
            return QStringLiteral("%1×%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
        };
        QTRY_COMPARE(shown->height(), std::min(shown->heightForWidth(shown->width()), shown->maximumSheetHeight()));
        QTRY_VERIFY2(available.contains(shown->frameGeometry()),
                     qPrintable(where(shown->frameGeometry()) + QStringLiteral(" on ") + where(available)));
        const QRect sheetArea(shown->mapToGlobal(QPoint(0, 0)), shown->size());
        const auto buttons = shown->findChildren<QAbstractButton *>();
        int seen = 0;
        for (const QAbstractButton *button : buttons) {
            if (!button->isVisible())
                continue;
            ++seen;
            const QRect area(button->mapToGlobal(QPoint(0, 0)), button->size());
            QVERIFY2(sheetArea.contains(area) && available.contains(area),
                     qPrintable(button->text().left(40) + QStringLiteral(": ") + where(area) + QStringLiteral(" in ") +
                                where(sheetArea)));
        }
        QVERIFY(seen >= 2);
        // No text is squeezed into less than the height it needs, where it would be clipped.
        const auto labels = shown->findChildren<WrapLabel *>();
        for (const WrapLabel *label : labels) {
            if (label->isVisible())
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text().left(40)));
        }
        // What grows scrolls only once the sheet is as tall as it may be.
        const auto areas = shown->findChildren<SheetScrollArea *>();
        for (const SheetScrollArea *area : areas) {
            if (area->isVisible() && area->verticalScrollBar()->maximum() > 0)
                QCOMPARE(shown->height(), shown->maximumSheetHeight());
        }
    }
};

int main(int argc, char *argv[])
{
    QTemporaryDir screens;
    SheetFixture::useLaptopScreens(screens);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSheetsOnScreen test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_sheetsonscreen.moc"
