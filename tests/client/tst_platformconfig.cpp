/*
 * Tests how PlatformConfig turns a host text into an origin, an API URL and a local flag. They
 * also test how PlatformClient reads and writes the per-user JSON config file, which holds the
 * host, tokens, folder links and local repo. Each test runs in a fresh temporary HOME set up by
 * init(), with OV_HOST and OV_TOKEN cleared and the AppInfo override stripped of its config-folder
 * key, so configPath() is ~/.config/ov/config.json. Most tests pair a _data slot that fills a
 * table with a slot that QtTest runs once per row. Helpers write raw bytes with a chosen mode,
 * read the file back and list its folder, so a temp file left behind by a save shows. Several
 * tests bend process state (file size limits, signals, umask, permissions, symlinks, HOME,
 * threads) and restore it before asserting.
 */
#include "AppInfo.h"
#include "PlatformClient.h"
#include "PlatformConfig.h"
#include "RefusedConfigWrites.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Lets QTest::addColumn and QFETCH carry std::optional<QByteArray>, so a row can tell an unset
// variable from one set to an empty value.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {
// Shown for an absent value, so that tables comparing strings keep absent and empty apart.
const QString kNone = QStringLiteral("<none>");

// Folds an optional into comparable text: std::nullopt gives kNone, while an engaged empty string
// stays empty.
QString text(const std::optional<QString> &value)
{
    return value.value_or(kNone);
}

// "k=v" lines, so maps compare and print readably in a data table.
QStringList lines(const QMap<QString, QString> &map)
{
    QStringList out;
    // QMap iterates in key order, so the list is sorted: {"b":"2","a":"1"} gives ["a=1","b=2"].
    for (auto it = map.begin(); it != map.end(); ++it)
        out << it.key() + QLatin1Char('=') + it.value();
    return out;
}

// std::nullopt removes the variable, while an engaged empty array sets it to empty; rows such as
// "empty env falls through" need that difference.
void setEnv(const char *name, const std::optional<QByteArray> &value)
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

// Returns the permission bits, including setuid, setgid and sticky (mask 07777), or -1 when stat
// fails, so a missing file never matches an expected mode. stat follows symlinks, so a link
// reports its target's mode.
int fileMode(const QString &path)
{
    // Zero-initialised so no field is left indeterminate if stat is never reached.
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}
} // namespace

// QtTest runs each private slot as a test, calling init() before it and cleanup() after it; a slot
// named x_data supplies the rows for slot x.
class TestPlatformConfig : public QObject
{
    Q_OBJECT

private:
    // Optional so each init() can create a new temporary HOME and cleanup() can destroy it, and
    // the folder with it, through reset().
    std::optional<QTemporaryDir> m_home;
    // App info as the release build sees it, without OVConfigDir; setInfo and urlScheme build
    // their overrides from this snapshot.
    QJsonObject m_info;

    // Valid only between init() and cleanup(), while m_home holds a directory.
    QString home() const { return m_home->path(); }
    // Computed on each call, so it follows whatever HOME and AppInfo override are in force at that
    // moment.
    static QString configPath() { return PlatformClient::configFilePath(); }

    // Creates the parent folder, truncates and writes the bytes, then sets the mode. The default
    // 0644 differs from the 0600 the app writes, so a test can tell whether a save rewrote the
    // file.
    void writeConfig(const QByteArray &bytes, int mode = 0644)
    {
        const QString path = configPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();
        // chmod after closing so the exact mode holds whatever the umask is; a mode of 0 lets a
        // row make the file unreadable.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    }

    // A file that cannot be opened reads as "<missing>", the same marker the data tables use to
    // mean "write no file".
    static QByteArray readConfig()
    {
        QFile file(configPath());
        if (!file.open(QIODevice::ReadOnly))
            return QByteArrayLiteral("<missing>");
        return file.readAll();
    }

    // Content that is missing, unparsable or not an object gives an empty QJsonObject.
    static QJsonObject readConfigObject() { return QJsonDocument::fromJson(readConfig()).object(); }

    // Every entry of the config folder, hidden ones included, so a left-over temp file shows.
    static QStringList folderEntries()
    {
        // Sorted by name so the lists compare the same way on every run.
        return QDir(QFileInfo(configPath()).path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Copies the snapshot and lays each changed key over it, then installs the result. Each call
    // starts again from m_info, so changes from an earlier call do not carry over.
    void setInfo(const QJsonObject &changes)
    {
        QJsonObject info = m_info;
        for (auto it = changes.begin(); it != changes.end(); ++it)
            info.insert(it.key(), it.value());
        AppInfo::setOverrideForTesting(info);
    }

private slots:
    // Gives every test its own HOME and a known environment, so no test sees another's config
    // file.
    void init()
    {
        m_home.emplace();
        QVERIFY(m_home->isValid());
        // PlatformClient places the config under HOME, so this moves it into the temporary
        // directory.
        qputenv("HOME", QFile::encodeName(m_home->path()));
        // Cleared so readers see only the file unless a row sets these variables itself.
        qunsetenv("OV_HOST");
        qunsetenv("OV_TOKEN");
        // A development build may carry a config folder override; start every test from the release form.
        AppInfo::clearOverrideForTesting();
        // Reads the real app info with no override, drops the folder key and installs the rest as
        // the override.
        m_info = AppInfo::object();
        m_info.remove(QStringLiteral("OVConfigDir"));
        AppInfo::setOverrideForTesting(m_info);
        // Confirms the release layout before any test relies on it.
        QCOMPARE(configPath(), home() + QStringLiteral("/.config/ov/config.json"));
    }

    // Undoes what init() and the tests set. Resetting m_home deletes the temporary HOME with
    // everything written under it.
    void cleanup()
    {
        qunsetenv("OV_HOST");
        qunsetenv("OV_TOKEN");
        AppInfo::clearOverrideForTesting();
        m_home.reset();
    }

    void normalisation_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("originText");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("isLocal");
        QTest::addColumn<bool>("fallback");

        // A name under the reserved .invalid domain never resolves, so a fallback origin cannot
        // reach a real server.
        const QString fallback = QStringLiteral("https://unreachable.invalid");
        // isFallback defaults to false, so only the last three rows pass it.
        auto row = [](const char *name, const QString &input, const QString &origin, const QString &host, bool local,
                      bool isFallback = false) {
            QTest::newRow(name) << input << origin << host << local << isFallback;
        };
        row("bare host", "example.com", "https://example.com", "example.com", false);
        row("https with trailing slash", "https://example.com/", "https://example.com", "example.com", false);
        row("every slash at both ends", "https://x.com///", "https://x.com", "x.com", false);
        row("http localhost with port", "http://localhost:3000", "http://localhost:3000", "localhost:3000", true);
        row("bare host keeps its slash", "example.com/", "https://example.com/", "example.com/", false);
        row("bare host keeps its path", "example.com/sub", "https://example.com/sub", "example.com/sub", false);
        row("capital scheme is not a scheme", "HTTPS://x.com", "https://HTTPS://x.com", "HTTPS://x.com", false);
        row("host case kept in the key", "Example.COM", "https://Example.COM", "Example.COM", false);
        row("bare localhost", "localhost", "https://localhost", "localhost", true);
        row("dot-localhost", "foo.localhost", "https://foo.localhost", "foo.localhost", true);
        row("dot-localhost with port", "http://a.b.localhost:8080/", "http://a.b.localhost:8080", "a.b.localhost:8080",
            true);
        // User info stays in the host text; the row still expects a local origin.
        row("user info is not the host", "http://user@localhost:80", "http://user@localhost:80", "user@localhost:80",
            true);
        row("loopback address", "127.0.0.1:4000", "https://127.0.0.1:4000", "127.0.0.1:4000", true);
        row("other loopback address", "127.0.0.2", "https://127.0.0.2", "127.0.0.2", false);
        row("IPv6 loopback", "http://[::1]:3000", "http://[::1]:3000", "[::1]:3000", false);
        // A name that only begins with "localhost" is not local; the test is on the whole name or
        // its ".localhost" ending.
        row("begins with localhost", "localhost.evil.com", "https://localhost.evil.com", "localhost.evil.com", false);
        row("local test is case-sensitive", "LOCALHOST", "https://LOCALHOST", "LOCALHOST", false);
        row("suffix test is case-sensitive", "foo.LocalHost", "https://foo.LocalHost", "foo.LocalHost", false);
        row("localhost in the path only", "example.com/x.localhost", "https://example.com/x.localhost",
            "example.com/x.localhost", false);
        row("scheme alone has no host", "http://", "http:", "http:", false);
        row("empty input", "", "https://", "", false);
        // A space makes the URL unparsable, so the origin becomes the fallback while host() still
        // shows the text given.
        row("space in host", "exa mple.com", fallback, "exa mple.com", false, true);
        row("space in host with scheme", "https://exa mple.com/", fallback, "exa mple.com", false, true);
        row("unparsable localhost is not local", "http://local host", fallback, "local host", false, true);
    }
    // Runs one normalisation row and compares all four results.
    void normalisation()
    {
        QFETCH(QString, input);
        QFETCH(QString, originText);
        QFETCH(QString, host);
        QFETCH(bool, isLocal);
        QFETCH(bool, fallback);

        const PlatformConfig config(input);
        QCOMPARE(config.originText(), originText);
        QCOMPARE(config.host(), host);
        QCOMPARE(config.isLocal(), isLocal);
        QCOMPARE(config.isFallback(), fallback);
        // Every row, fallback or not, must produce a valid origin equal to the URL parsed from the
        // expected origin text.
        QVERIFY(config.origin().isValid());
        QCOMPARE(config.origin(), QUrl(originText));
        if (fallback)
            QCOMPARE(config.origin().host(), QStringLiteral("unreachable.invalid"));
    }

    // Equality is expected to follow the normalised text, not QUrl comparison.
    void equality()
    {
        QCOMPARE(PlatformConfig(QStringLiteral("example.com")), PlatformConfig(QStringLiteral("https://example.com/")));
        // A default-constructed config equals one made from a null string.
        QCOMPARE(PlatformConfig(), PlatformConfig(QString()));
        // QUrl would call these equal; the companion tool's token keys would not.
        QVERIFY(PlatformConfig(QStringLiteral("Example.com")) != PlatformConfig(QStringLiteral("example.com")));
        QVERIFY(PlatformConfig(QStringLiteral("example.com/")) != PlatformConfig(QStringLiteral("example.com")));
        // Same fallback origin, different text shown: not the same configuration.
        const PlatformConfig a(QStringLiteral("a b")), b(QStringLiteral("c d"));
        QCOMPARE(a.origin(), b.origin());
        QVERIFY(a != b);
    }

    // Rows show the path being added to the origin text as a string and the result being parsed;
    // text that does not parse gives no URL, shown as kNone.
    void apiUrl_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << "example.com"
                               << "/api/sites"
                               << "https://example.com/api/sites";
        QTest::newRow("query kept") << "http://localhost:3000"
                                    << "/api/sites/a/logs?limit=5"
                                    << "http://localhost:3000/api/sites/a/logs?limit=5";
        // "example.com/" keeps its slash as origin text, so adding "/api/me" gives a double slash.
        QTest::newRow("appended to the text as is") << "example.com/"
                                                    << "/api/me"
                                                    << "https://example.com//api/me";
        // A fallback config sends requests to the fallback origin.
        QTest::newRow("fallback origin") << "exa mple.com"
                                         << "/api/me"
                                         << "https://unreachable.invalid/api/me";
        // A space in the path makes the whole URL fail to parse.
        QTest::newRow("space does not parse") << "example.com"
                                              << "/api/sites/a b" << kNone;
        QTest::newRow("bad escape does not parse") << "example.com"
                                                   << "/api/%zz" << kNone;
    }
    // apiUrl returns an optional URL; an absent one is compared as kNone.
    void apiUrl()
    {
        QFETCH(QString, host);
        QFETCH(QString, path);
        QFETCH(QString, url);
        const auto joined = PlatformConfig(host).apiUrl(path);
        QCOMPARE(joined ? joined->toString() : kNone, url);
    }

    // A non-empty OV_HOST wins and is returned exactly as given, without trimming or normalising;
    // otherwise the file's host must be a non-empty string.
    void resolveHost_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("env");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("expected");
        const QByteArray fileHost = "{\"host\": \"file.example\"}";
        QTest::newRow("file") << std::optional<QByteArray>() << fileHost << "file.example";
        QTest::newRow("empty env falls through") << std::optional<QByteArray>("") << fileHost << "file.example";
        QTest::newRow("env wins") << std::optional<QByteArray>("env.example") << fileHost << "env.example";
        // The file is not valid JSON here, yet the result is the same, so a set OV_HOST decides
        // the host whatever the file holds.
        QTest::newRow("env without reading the file")
            << std::optional<QByteArray>("env.example") << QByteArray("not json") << "env.example";
        QTest::newRow("env as stored") << std::optional<QByteArray>(" https://Env.example/ ") << fileHost
                                       << " https://Env.example/ ";
        QTest::newRow("file as stored") << std::optional<QByteArray>() << QByteArray("{\"host\": \"HTTP://X.com/\"}")
                                        << "HTTP://X.com/";
        // An empty host in the file counts as no host.
        QTest::newRow("empty file host") << std::optional<QByteArray>() << QByteArray("{\"host\": \"\"}") << kNone;
        QTest::newRow("host of another type") << std::optional<QByteArray>() << QByteArray("{\"host\": 5}") << kNone;
        QTest::newRow("no host") << std::optional<QByteArray>() << QByteArray("{}") << kNone;
    }
    // Writes the row's file, sets or clears OV_HOST, then resolves.
    void resolveHost()
    {
        QFETCH(std::optional<QByteArray>, env);
        QFETCH(QByteArray, file);
        QFETCH(QString, expected);
        writeConfig(file);
        setEnv("OV_HOST", env);
        QCOMPARE(text(PlatformClient::resolveHost()), expected);
    }

    void token_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("env");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        const QByteArray stored =
            "{\"tokens\": {\"https://example.com\": \"tok-a\", \"https://Other.org\": \"tok-b\",\n"
            "                                      \"https://empty.example\": \"\"}}";
        // Unset OV_TOKEN, so the token comes from the file.
        const std::optional<QByteArray> unset;
        QTest::newRow("stored") << unset << stored << "example.com"
                                << "tok-a";
        QTest::newRow("stored under the origin text") << unset << stored << "https://example.com/"
                                                      << "tok-a";
        QTest::newRow("key keeps the host's case") << unset << stored << "Other.org"
                                                   << "tok-b";
        QTest::newRow("other case is another key") << unset << stored << "other.org" << kNone;
        QTest::newRow("no entry") << unset << stored << "unknown.example" << kNone;
        QTest::newRow("empty stored token is none") << unset << stored << "empty.example" << kNone;
        QTest::newRow("env wins") << std::optional<QByteArray>("env-tok") << stored << "example.com"
                                  << "env-tok";
        QTest::newRow("env for every origin")
            << std::optional<QByteArray>("env-tok") << QByteArray() << "unknown.example"
            << "env-tok";
        QTest::newRow("empty env falls through") << std::optional<QByteArray>("") << stored << "example.com"
                                                 << "tok-a";
        // A fallback config's key is the fallback origin text, so a token stored there is found
        // for "a b".
        QTest::newRow("fallback origin is its own key")
            << unset << QByteArray("{\"tokens\": {\"https://unreachable.invalid\": \"f\"}}") << "a b"
            << "f";
        // A token goes out in a header line: only visible ASCII can be sent. One that holds anything
        // else counts as none, and an unusable OV_TOKEN leaves the stored token to be used.
        const QByteArray unusable = "{\"tokens\": {\"https://example.com\": \"tok-a\", \"https://crlf.example\": "
                                    "\"x\\r\\nX-Injected: yes\", \"https://nul.example\": \"x\\u0000y\", "
                                    "\"https://ctl.example\": \"x\\u0001y\", \"https://del.example\": \"x\\u007fy\", "
                                    "\"https://space.example\": \"x y\", \"https://accent.example\": \"caf\\u00e9\"}}";
        // One row per host whose stored token breaks the visible-ASCII rule; each must read as no
        // token.
        for (const char *host :
             {"crlf.example", "nul.example", "ctl.example", "del.example", "space.example", "accent.example"})
            QTest::addRow("unusable stored token on %s is none", host) << unset << unusable << host << kNone;
        // Raw bytes, since OV_TOKEN carries bytes rather than JSON escapes.
        const QList<std::pair<const char *, QByteArray>> unusableEnv{{"CR LF", "x\r\nX-Injected: yes"},
                                                                     {"LF", "x\ny"},
                                                                     {"control character", "x\x01y"},
                                                                     {"DEL", "x\x7fy"},
                                                                     {"space", "x y"},
                                                                     {"non-ASCII", "caf\xc3\xa9"}};
        // Each unusable OV_TOKEN gives two rows. For example.com the stored "tok-a" is used
        // instead, and for an origin with nothing stored the result is none.
        for (const auto &[name, env] : unusableEnv) {
            QTest::addRow("OV_TOKEN with %s falls through", name)
                << std::optional<QByteArray>(env) << unusable << "example.com"
                << "tok-a";
            QTest::addRow("OV_TOKEN with %s and nothing stored is none", name)
                << std::optional<QByteArray>(env) << unusable << "unknown.example" << kNone;
        }
    }
    // Checks token() and the header map together: a usable token gives exactly one "Authorization:
    // Bearer <token>" entry, and no token gives an empty map.
    void token()
    {
        QFETCH(std::optional<QByteArray>, env);
        QFETCH(QByteArray, file);
        QFETCH(QString, host);
        QFETCH(QString, expected);
        writeConfig(file);
        setEnv("OV_TOKEN", env);
        const PlatformConfig config(host);
        QCOMPARE(text(PlatformClient::token(config)), expected);

        PlatformClient client;
        QMap<QString, QString> headers;
        if (expected != kNone)
            headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + expected);
        QCOMPARE(client.authHeaders(config), headers);
    }

    // Where an unusable token came from, for the app to say: OV_TOKEN, and the file's token for the
    // origin only when OV_TOKEN gives none to send, as token() looks.
    void unusableTokenSources_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("env");
        // Null stands for no entry, while an empty string would be an entry holding an empty
        // token.
        QTest::addColumn<QString>("stored"); // null: none for the origin
        QTest::addColumn<QStringList>("sources");
        const std::optional<QByteArray> unset;
        const std::optional<QByteArray> goodEnv("env-tok");
        const std::optional<QByteArray> badEnv("env\r\nX-Injected: yes");
        const QString good = QStringLiteral("tok-a");
        // Holds a control character, so it cannot be sent.
        const QString bad = QStringLiteral("tok\x01");
        const QStringList none;
        const QStringList environment{QStringLiteral("environment")};
        const QStringList file{QStringLiteral("file")};
        QTest::newRow("nothing") << unset << QString() << none;
        QTest::newRow("good stored token") << unset << good << none;
        QTest::newRow("unusable stored token") << unset << bad << file;
        // A usable OV_TOKEN means the file is never looked at, so its bad token is not reported.
        QTest::newRow("good OV_TOKEN hides the stored one") << goodEnv << bad << none;
        QTest::newRow("unusable OV_TOKEN") << badEnv << QString() << environment;
        QTest::newRow("unusable OV_TOKEN, good stored token") << badEnv << good << environment;
        // Both are reported, environment first, then file.
        QTest::newRow("both unusable") << badEnv << bad << environment + file;
        // An empty OV_TOKEN counts as unset, so only the file's token is judged.
        QTest::newRow("empty OV_TOKEN is unset") << std::optional<QByteArray>("") << bad << file;
    }
    // Writes tokens through saveConfig, so the file is in the app's own form.
    void unusableTokenSources()
    {
        QFETCH(std::optional<QByteArray>, env);
        QFETCH(QString, stored);
        QFETCH(QStringList, sources);
        const PlatformConfig config(QStringLiteral("example.com"));
        // Another origin's unusable token is always present and must never be reported for
        // example.com.
        QJsonObject tokens{{QStringLiteral("https://other.example"), QStringLiteral("x\ny")}};
        if (!stored.isNull())
            tokens.insert(config.originText(), stored);
        QVERIFY(PlatformClient::saveConfig({{QStringLiteral("tokens"), tokens}}).has_value());
        setEnv("OV_TOKEN", env);
        QStringList seen;
        // Maps each source to a name so the list prints readably on failure.
        for (const PlatformClient::TokenSource source : PlatformClient::unusableTokenSources(config))
            seen << (source == PlatformClient::TokenSource::environment ? QStringLiteral("environment")
                                                                        : QStringLiteral("file"));
        QCOMPARE(seen, sources);
    }

    // Unusable whole-file content reads as nothing. Each map is taken whole or not at all: one
    // non-string value empties that map, but the other map and the other keys still read. Empty
    // strings count as absent.
    void robustReading_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("localRepo");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QStringList>("folders");

        const QStringList none;
        QTest::newRow("missing") << QByteArray("<missing>") << kNone << kNone << none << none;
        QTest::newRow("empty file") << QByteArray() << kNone << kNone << none << none;
        QTest::newRow("not JSON") << QByteArray("{\"host\": \"x\",") << kNone << kNone << none << none;
        QTest::newRow("array") << QByteArray("[{\"host\": \"x\"}]") << kNone << kNone << none << none;
        QTest::newRow("string") << QByteArray("\"host\"") << kNone << kNone << none << none;
        QTest::newRow("null") << QByteArray("null") << kNone << kNone << none << none;
        QTest::newRow("complete") << QByteArray("{\"host\": \"h.example\", \"localRepo\": \"/src/platform\",\n"
                                                "                              \"tokens\": {\"https://h.example\": "
                                                "\"t\"}, \"folders\": {\"site\": \"/home/u/site\"}}")
                                  << "h.example"
                                  << "/src/platform" << QStringList{"https://h.example=t"}
                                  << QStringList{"site=/home/u/site"};
        QTest::newRow("one bad token empties every token")
            << QByteArray("{\"tokens\": {\"https://a\": \"t\", \"https://b\": 5}, \"folders\": {\"s\": \"/p\"}}")
            << kNone << kNone << none << QStringList{"s=/p"};
        QTest::newRow("one null folder empties every folder")
            << QByteArray("{\"folders\": {\"s\": \"/p\", \"t\": null}, \"tokens\": {\"https://a\": \"t\"}}") << kNone
            << kNone << QStringList{"https://a=t"} << none;
        QTest::newRow("maps of another type")
            << QByteArray("{\"tokens\": [\"https://a\", \"t\"], \"folders\": \"s=/p\"}") << kNone << kNone << none
            << none;
        QTest::newRow("texts of other types")
            << QByteArray("{\"host\": [\"h\"], \"localRepo\": true}") << kNone << kNone << none << none;
        QTest::newRow("empty texts are absent")
            << QByteArray("{\"host\": \"\", \"localRepo\": \"\"}") << kNone << kNone << none << none;
        QTest::newRow("empty maps") << QByteArray("{\"tokens\": {}, \"folders\": {}}") << kNone << kNone << none
                                    << none;
    }
    // The "<missing>" marker skips the write, so no file exists for that row.
    void robustReading()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, host);
        QFETCH(QString, localRepo);
        QFETCH(QStringList, tokens);
        QFETCH(QStringList, folders);
        if (file != "<missing>")
            writeConfig(file);
        QCOMPARE(text(PlatformClient::resolveHost()), host);
        QCOMPARE(text(PlatformClient::localRepoPath()), localRepo);
        QCOMPARE(lines(PlatformClient::storedTokens()), tokens);
        QCOMPARE(lines(PlatformClient::folderMap()), folders);
    }

    void unreadableFileReadsAsAbsent()
    {
        // A folder where the file should be cannot be read, whoever runs the test.
        QVERIFY(QDir().mkpath(configPath()));
        // Readers must treat a file they cannot read as absent.
        QCOMPARE(text(PlatformClient::resolveHost()), kNone);
        QVERIFY(PlatformClient::storedTokens().isEmpty());
        QCOMPARE(text(PlatformClient::token(PlatformConfig(QStringLiteral("example.com")))), kNone);
    }

    void writtenFileForm()
    {
        // Unsorted, compact, world-readable, with keys this app does not know.
        writeConfig("{\"zeta\":{\"b\":[3,{\"y\":1,\"x\":2}],\"a\":null},\"host\":\"example.com\",\"folders\":{\"old\":"
                    "\"/srv/old\"},"
                    "\"Alpha\":true,\"big\":9007199254740993,\"tokens\":{\"https://example.com\":\"t1\"}}",
                    0644);
        // A zero umask means the 0600 checked below must come from the save itself, not from the
        // mask narrowing it; the old mask is restored right after the call.
        const mode_t oldMask = ::umask(0);
        // Only "folders" is given, so the stored folder map is replaced whole and "old"
        // disappears, while every other key comes back untouched.
        const auto written = PlatformClient::saveConfig(
            {{QStringLiteral("folders"), QJsonObject{{QStringLiteral("new"), QStringLiteral("/home/u/new site")},
                                                     {QStringLiteral("b"), QStringLiteral("/b")}}}});
        ::umask(oldMask);
        QVERIFY(written.has_value());

        // The expected output has keys sorted at every depth, four-space indents and one final
        // line feed. 9007199254740993 must come back digit for digit, although a double cannot
        // hold it exactly.
        const QByteArray expected = "{\n"
                                    "    \"Alpha\": true,\n"
                                    "    \"big\": 9007199254740993,\n"
                                    "    \"folders\": {\n"
                                    "        \"b\": \"/b\",\n"
                                    "        \"new\": \"/home/u/new site\"\n"
                                    "    },\n"
                                    "    \"host\": \"example.com\",\n"
                                    "    \"tokens\": {\n"
                                    "        \"https://example.com\": \"t1\"\n"
                                    "    },\n"
                                    "    \"zeta\": {\n"
                                    "        \"a\": null,\n"
                                    "        \"b\": [\n"
                                    "            3,\n"
                                    "            {\n"
                                    "                \"x\": 2,\n"
                                    "                \"y\": 1\n"
                                    "            }\n"
                                    "        ]\n"
                                    "    }\n"
                                    "}\n";
        QCOMPARE(readConfig(), expected);
        // The save sets 0600 even though the old file was 0644.
        QCOMPARE(fileMode(configPath()), 0600);
        // Only config.json remains, so whatever the save wrote to first was moved into place or
        // removed.
        QCOMPARE(folderEntries(), QStringList{QStringLiteral("config.json")});
    }

    void emptyObjectEndsWithOneLineFeed()
    {
        // No file exists, so saving no keys writes an empty object.
        QVERIFY(PlatformClient::saveConfig({}).has_value());
        QCOMPARE(readConfig(), QByteArray("{\n}\n"));
    }

    // What the next write makes of a file whose content was unusable.
    void writeAfterUnusableContent_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("folderWrite");
        QTest::addColumn<QJsonObject>("expected");

        // What a token save for example.com writes when nothing usable came before it.
        const QJsonObject tokenOnly{
            {QStringLiteral("tokens"), QJsonObject{{QStringLiteral("https://example.com"), QStringLiteral("tok")}}}};
        // The first three rows show that a missing file, a non-object or invalid JSON is treated
        // as an empty object.
        QTest::newRow("missing") << QByteArray("<missing>") << false << tokenOnly;
        QTest::newRow("array") << QByteArray("[{\"tokens\": {\"https://a\": \"t\"}}]") << false << tokenOnly;
        QTest::newRow("not JSON") << QByteArray("{\"tokens\":") << false << tokenOnly;
        // The broken token map is replaced by one holding only the new token, while "extra" is
        // kept.
        QTest::newRow("bad token map keeps other keys")
            << QByteArray("{\"tokens\": {\"https://a\": \"t\", \"https://b\": 1}, \"extra\": [1, 2]}") << false
            << QJsonObject{{QStringLiteral("extra"), QJsonArray{1, 2}},
                           {QStringLiteral("tokens"),
                            QJsonObject{{QStringLiteral("https://example.com"), QStringLiteral("tok")}}}};
        QTest::newRow("bad folder map") << QByteArray("{\"folders\": {\"a\": \"/a\", \"b\": false}}") << true
                                        << QJsonObject{{QStringLiteral("folders"),
                                                        QJsonObject{{QStringLiteral("site"), QStringLiteral("/p")}}}};
        // With a usable folder map, the saved link replaces only its own entry.
        QTest::newRow("folder replaces its earlier entry, keeps the others")
            << QByteArray("{\"folders\": {\"a\": \"/a\", \"site\": \"/old\"}}") << true
            << QJsonObject{{QStringLiteral("folders"), QJsonObject{{QStringLiteral("a"), QStringLiteral("/a")},
                                                                   {QStringLiteral("site"), QStringLiteral("/p")}}}};
    }
    // Writes one token or one folder link over the row's file and compares the whole result.
    void writeAfterUnusableContent()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, folderWrite);
        QFETCH(QJsonObject, expected);
        if (file != "<missing>")
            writeConfig(file);
        if (folderWrite)
            PlatformClient::saveFolder(QStringLiteral("site"), QStringLiteral("/p"));
        else
            QVERIFY(PlatformClient::saveToken(QStringLiteral("tok"), PlatformConfig(QStringLiteral("example.com"))));
        QCOMPARE(readConfigObject(), expected);
        QCOMPARE(fileMode(configPath()), 0600);
    }

    // Walks one client through saving, reading, signing out and the empty and missing token cases,
    // checking the file after each step.
    void tokenLifecycle()
    {
        PlatformClient client;
        const PlatformConfig a(QStringLiteral("example.com")), b(QStringLiteral("http://My.localhost:3000"));
        const QString tokens = QStringLiteral("tokens");

        QVERIFY(PlatformClient::saveToken(QStringLiteral("tok-a"), a));
        QVERIFY(PlatformClient::saveToken(QStringLiteral("tok-b"), b));
        QCOMPARE(client.authHeaders(a), (QMap<QString, QString>{{"Authorization", "Bearer tok-a"}}));
        QCOMPARE(lines(PlatformClient::storedTokens()),
                 (QStringList{"http://My.localhost:3000=tok-b", "https://example.com=tok-a"}));
        QCOMPARE(text(PlatformClient::token(b)), QStringLiteral("tok-b"));

        // Sign-out removes only the key for b's origin.
        client.signOut(b);
        QCOMPARE(readConfigObject().value(tokens).toObject(),
                 (QJsonObject{{QStringLiteral("https://example.com"), QStringLiteral("tok-a")}}));
        QVERIFY(client.authHeaders(b).isEmpty());

        // An empty token is stored, and reads as signed out.
        QVERIFY(PlatformClient::saveToken(QString(""), a));
        QCOMPARE(readConfigObject().value(tokens).toObject(),
                 (QJsonObject{{QStringLiteral("https://example.com"), QString("")}}));
        QCOMPARE(text(PlatformClient::token(a)), kNone);

        // Removing the last token leaves an empty map, not a missing key.
        QVERIFY(PlatformClient::saveToken(std::nullopt, a));
        // The expected bytes show the empty map written with a line break between its braces.
        QCOMPARE(readConfig(), QByteArray("{\n    \"tokens\": {\n    }\n}\n"));

        // Signing out with nothing stored still rewrites the file.
        writeConfig("{\"tokens\":{},\"x\":1}", 0644);
        client.signOut(a);
        // The rewrite also applies the app's own form and mode: sorted keys, indents, 0600.
        QCOMPARE(readConfig(), QByteArray("{\n    \"tokens\": {\n    },\n    \"x\": 1\n}\n"));
        QCOMPARE(fileMode(configPath()), 0600);

        // The environment's token outlives a sign-out.
        qputenv("OV_TOKEN", "env-tok");
        client.signOut(a);
        // Sign-out only touches the file, so OV_TOKEN still supplies the header.
        QCOMPARE(client.authHeaders(a), (QMap<QString, QString>{{"Authorization", "Bearer env-tok"}}));
    }

    // Four ways for a save to fail: a file size limit, a read-only folder, a parent that is a
    // plain file, and a folder sitting where the file should be.
    void failedWriteKeepsOldFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("file size limit") << "fsize";
        QTest::newRow("read-only folder") << "readonly";
        QTest::newRow("folder cannot be created") << "mkdir";
        QTest::newRow("target is a folder") << "rename";
    }
    void failedWriteKeepsOldFile()
    {
        QFETCH(QString, how);
        const QByteArray old = "{\"tokens\":{\"https://example.com\":\"old\"},\"x\":1}";
        QString watched = configPath();
        // Restores any process or folder state the chosen case changed; it runs right after the
        // save, before any assertion can return early.
        std::function<void()> undo = [] {};

        if (how == QLatin1String("fsize")) {
            // The old file is written before the limit is lowered, so that write is not affected.
            writeConfig(old, 0644);
            struct rlimit saved
            {
            };
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
            struct rlimit small = saved;
            // 16 bytes is less than any file holding the new token, so the save's write has to
            // fail.
            small.rlim_cur = 16;
            // Going past the limit raises SIGXFSZ, which would end the process; ignoring it makes
            // the write fail with an error instead.
            auto *oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
            undo = [saved, oldHandler] {
                ::setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, oldHandler);
            };
        } else if (how == QLatin1String("readonly")) {
            // The superuser bypasses the folder's permission bits, so this case could not fail.
            if (::geteuid() == 0)
                QSKIP("the superuser writes into read-only folders");
            writeConfig(old, 0644);
            const QByteArray folder = QFile::encodeName(QFileInfo(configPath()).path());
            // 0500 allows reading the folder but no new entries or renames in it; undo gives back
            // write access so cleanup can delete it.
            QCOMPARE(::chmod(folder.constData(), 0500), 0);
            undo = [folder] { ::chmod(folder.constData(), 0700); };
        } else if (how == QLatin1String("mkdir")) {
            // The folder's parent is a plain file.
            QFile blocker(home() + QStringLiteral("/.config"));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            // Watches the blocking file instead, because the config folder can never exist here.
            watched = blocker.fileName();
        } else {
            // config.json is now a non-empty folder, so no file can be moved onto that path.
            QVERIFY(QDir().mkpath(configPath() + QStringLiteral("/inside")));
        }

        // Old bytes are captured only where a file exists; they are compared only in the fsize and
        // readonly cases.
        const QByteArray before = QFileInfo(watched).isFile() ? readConfig() : QByteArray();
        // For the mkdir case the folder does not exist, so this list is empty and must stay empty.
        const QStringList entriesBefore = folderEntries();
        // Random-looking, so the error text (which names the file) cannot hold it by chance.
        const QString token = QStringLiteral("Wq7zK2vR9xT4mB8nL3cY6pJ");
        const auto written = PlatformClient::saveToken(token, PlatformConfig(QStringLiteral("a.com")));
        // Undone before the checks so a failed check cannot leave the limit, the signal handler or
        // the folder mode in place.
        undo();

        QVERIFY(!written.has_value());
        // Each way of failing must be reported as a system error with a non-empty description.
        QCOMPARE(written.error().kind, PlatformError::Kind::system);
        QVERIFY2(!written.error().description().isEmpty(), "the user needs a reason");
        // The description must not echo the token; the message is shown on failure.
        QVERIFY2(!written.error().description().contains(token), qPrintable(written.error().description()));
        if (how == QLatin1String("fsize") || how == QLatin1String("readonly")) {
            QCOMPARE(readConfig(), before);
            // The mode is still the 0644 that writeConfig set, which shows the old file was not
            // rewritten or replaced.
            QCOMPARE(fileMode(configPath()), 0644);
        }
        if (how == QLatin1String("rename"))
            QVERIFY(QFileInfo(configPath() + QStringLiteral("/inside")).isDir());
        // The save must not leave a temp file beside the config.
        QCOMPARE(folderEntries(), entriesBefore); // no temp file left behind
    }

    // Sign-out and a folder link give their caller the refusal (the file and the system's reason); the
    // file stays as it was, and a refused link still holds for the session, for that file only.
    void refusedWritesAreReturned_data()
    {
        QTest::addColumn<QString>("write");
        QTest::newRow("sign out") << "signOut";
        QTest::newRow("folder link") << "folder";
    }
    // Makes one refused write, then checks the error, the untouched file and, for a folder link,
    // the session copy.
    void refusedWritesAreReturned()
    {
        QFETCH(QString, write);
        const PlatformConfig config(QStringLiteral("example.com"));
        writeConfig("{\"folders\":{\"old\":\"/p/old\"},\"tokens\":{\"https://example.com\":\"tok\"}}", 0600);
        const QByteArray before = readConfig();
        // Assigned inside the block, while writes are expected to be refused, and checked after
        // it.
        std::expected<void, PlatformError> written;
        {
            // Lives only for this block, so the later saveFolder runs without it.
            const RefusedConfigWrites refused;
            PlatformClient client;
            written = write == u"signOut"
                          ? client.signOut(config)
                          : PlatformClient::saveFolder(QStringLiteral("blog"), QStringLiteral("/p/blog"));
        }

        QVERIFY(!written.has_value());
        QCOMPARE(written.error().kind, PlatformError::Kind::system);
        const QString description = written.error().description();
        const QString file = configPath() + QStringLiteral(": ");
        // The description must begin with the file path and ": " and carry more text after that.
        QVERIFY2(description.startsWith(file) && description.size() > file.size(), qPrintable(description));
        QCOMPARE(readConfig(), before);
        // The token is still readable, so the refused sign-out changed nothing on disk.
        QCOMPARE(text(PlatformClient::token(config)), QStringLiteral("tok"));
        if (write != u"folder")
            return;

        // The refused link is still merged with the file's entries for the rest of the session.
        QCOMPARE(lines(PlatformClient::folderMap()), (QStringList{"blog=/p/blog", "old=/p/old"}));
        QTemporaryDir otherHome;
        // Under another HOME the config path differs, and the held link must not appear there.
        qputenv("HOME", QFile::encodeName(otherHome.path()));
        QVERIFY(PlatformClient::folderMap().isEmpty());
        // Puts the test's own HOME back so the last save targets the original file.
        qputenv("HOME", QFile::encodeName(home()));
        // Once the file takes the link, the file holds it.
        QVERIFY(PlatformClient::saveFolder(QStringLiteral("blog"), QStringLiteral("/p/blog")));
        QCOMPARE(readConfigObject().value(QStringLiteral("folders")).toObject(),
                 (QJsonObject{{QStringLiteral("blog"), QStringLiteral("/p/blog")},
                              {QStringLiteral("old"), QStringLiteral("/p/old")}}));
    }

    // Two threads save tokens at the same time while a third keeps reading; the test expects every
    // token to survive and the count never to go down.
    void concurrentWritersLoseNothing()
    {
        constexpr int perThread = 25;
        // Tells the reader loop to stop once both writers have joined.
        std::atomic<bool> done = false;
        // Counts the times a read saw fewer tokens than the read before it.
        std::atomic<int> shrinks = 0;
        // Each writer saves 25 different origins; results are ignored because the final count is
        // the check.
        auto writer = [](int id) {
            for (int i = 0; i < perThread; ++i) {
                const PlatformConfig config(QStringLiteral("w%1-%2.example").arg(id).arg(i));
                (void)PlatformClient::saveToken(QStringLiteral("t%1").arg(i), config);
            }
        };
        // A reader only ever sees whole files, and every write carries every earlier token.
        std::thread reader([&] {
            qsizetype seen = 0;
            while (!done) {
                const qsizetype now = PlatformClient::storedTokens().size();
                // A drop means a reader saw a partly written file or a write that lost an earlier
                // token.
                if (now < seen)
                    ++shrinks;
                seen = now;
            }
        });
        std::thread first(writer, 1), second(writer, 2);
        first.join();
        second.join();
        done = true;
        reader.join();

        // 2 × 25 = 50 tokens, so no read-modify-write by one writer dropped the other's token.
        QCOMPARE(PlatformClient::storedTokens().size(), 2 * perThread);
        QCOMPARE(shrinks.load(), 0);
        // No temp file is left over by either writer.
        QCOMPARE(folderEntries(), QStringList{QStringLiteral("config.json")});
    }

    // A configuration file kept elsewhere and linked in (dotfiles) is written where it really lives.
    void writesThroughLinks_data()
    {
        QTest::addColumn<QStringList>("links"); // from config.json on: each names the next, the last the file
        QTest::addColumn<bool>("targetExists");
        // The link is resolved from its own folder: ~/.config/ov/../../dotfiles/ov/config.json is
        // ~/dotfiles/ov/config.json.
        QTest::newRow("relative link") << QStringList{QStringLiteral("../../dotfiles/ov/config.json")} << true;
        QTest::newRow("absolute link") << QStringList{QStringLiteral("<home>/dotfiles/ov/config.json")} << true;
        // Two hops: config.json points to ~/dotfiles/link.json, whose relative text
        // "ov/config.json" leads to ~/dotfiles/ov/config.json.
        QTest::newRow("link to a link") << QStringList{QStringLiteral("<home>/dotfiles/link.json"),
                                                       QStringLiteral("ov/config.json")}
                                        << true;
        // The link dangles; the save has to create the target.
        QTest::newRow("link whose file is not there yet")
            << QStringList{QStringLiteral("../../dotfiles/ov/config.json")} << false;
    }
    // Builds the link chain, saves one token, then checks the target got the content and
    // config.json is still a link.
    void writesThroughLinks()
    {
        QFETCH(QStringList, links);
        QFETCH(bool, targetExists);
        const QString dotfiles = home() + QStringLiteral("/dotfiles");
        const QString target = dotfiles + QStringLiteral("/ov/config.json");
        QVERIFY(QDir().mkpath(dotfiles + QStringLiteral("/ov")));
        QVERIFY(QDir().mkpath(QFileInfo(configPath()).path()));
        if (targetExists) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"keep\": 1, \"tokens\": {\"https://a.com\": \"a\"}}");
        }
        QString link = configPath();
        // Creates each link at the current location, then moves to where that link points, which
        // is where the next link goes.
        for (QString next : links) {
            next.replace(QStringLiteral("<home>"), home());
            QCOMPARE(::symlink(QFile::encodeName(next).constData(), QFile::encodeName(link).constData()), 0);
            // A relative text is joined to the link's own folder and cleaned; an absolute text is
            // used as it is.
            link = QDir::cleanPath(QFileInfo(link).path() + u'/' + next);
            if (QDir::isAbsolutePath(next))
                link = next;
        }

        QVERIFY(PlatformClient::saveToken(QStringLiteral("b"), PlatformConfig(QStringLiteral("b.com"))));

        // The save must write through the link, not replace it with a regular file.
        QVERIFY(QFileInfo(configPath()).isSymLink());
        QCOMPARE(QFileInfo(configPath()).canonicalFilePath(), QFileInfo(target).canonicalFilePath());
        QJsonObject expected{{QStringLiteral("tokens"), QJsonObject{{QStringLiteral("https://b.com"), "b"}}}};
        if (targetExists)
            expected = {{QStringLiteral("keep"), 1},
                        {QStringLiteral("tokens"),
                         QJsonObject{{QStringLiteral("https://a.com"), "a"}, {QStringLiteral("https://b.com"), "b"}}}};
        QCOMPARE(readConfigObject(), expected);
        // The 0600 mode is checked on the target, since stat follows the link anyway.
        QCOMPARE(fileMode(target), 0600);
        QCOMPARE(folderEntries(), QStringList{QStringLiteral("config.json")});
        // Neither folder may keep a temp file.
        QCOMPARE(
            QDir(dotfiles + QStringLiteral("/ov")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("config.json")});
    }

    // The companion tool writes the file while a save of this app is under way: each side's entries
    // survive. Its writes come at the worst moment, between this app's read and its replacement.
    void companionWritingMeanwhileLosesNothing()
    {
        // Each round makes one folder save and one companion write in the gap between the save's
        // read and its replacement.
        constexpr int rounds = 150;
        QSemaphore saveUnderWay, companionWrote;
        std::atomic<bool> companionDue = false;
        // The hook runs inside a save just before the file is replaced. exchange(false) lets it
        // fire at most once per round: it wakes the companion and waits up to 60 s for its write.
        PlatformClient::setBeforeReplaceForTesting([&] {
            if (!companionDue.exchange(false))
                return;
            saveUnderWay.release();
            QVERIFY(companionWrote.tryAcquire(1, 60000));
        });
        // Removes the hook when the test ends, even if it returns early.
        const auto unhook = qScopeGuard([] { PlatformClient::setBeforeReplaceForTesting({}); });

        // Writes as a careful tool of its own would: read, add one token, replace atomically.
        std::thread companion([&] {
            const QByteArray path = QFile::encodeName(configPath());
            for (int i = 0; i < rounds; ++i) {
                // Waits for a save to be under way; a 60 s timeout ends the thread.
                if (!saveUnderWay.tryAcquire(1, 60000))
                    return;
                QFile file(configPath());
                QJsonObject object;
                if (file.open(QIODevice::ReadOnly))
                    object = QJsonDocument::fromJson(file.readAll()).object();
                file.close();
                QJsonObject tokens = object.value(QStringLiteral("tokens")).toObject();
                tokens.insert(QStringLiteral("https://tool-%1.example").arg(i), QStringLiteral("t%1").arg(i));
                object.insert(QStringLiteral("tokens"), tokens);
                // Writes a side file, then renames it over config.json, so readers see either the
                // old file or the new one.
                QFile aside(configPath() + QStringLiteral(".tool"));
                if (aside.open(QIODevice::WriteOnly))
                    aside.write(QJsonDocument(object).toJson());
                aside.close();
                ::rename(QFile::encodeName(aside.fileName()).constData(), path.constData());
                // Lets the waiting save go on to its replacement.
                companionWrote.release();
            }
        });
        // Each round sets the flag, then saves one folder; the save's result is not checked, the
        // final maps are.
        for (int i = 0; i < rounds; ++i) {
            companionDue = true;
            PlatformClient::saveFolder(QStringLiteral("site-%1").arg(i), QStringLiteral("/p/%1").arg(i));
        }
        // Cleared so no later save triggers the hook.
        companionDue = false;
        companion.join();

        const QMap<QString, QString> tokens = PlatformClient::storedTokens();
        const QMap<QString, QString> folders = PlatformClient::folderMap();
        // 150 tool tokens and 150 folders must remain, so neither side's write was lost during the
        // other's save.
        QCOMPARE(tokens.size(), rounds);
        QCOMPARE(folders.size(), rounds);
        QCOMPARE(tokens.value(QStringLiteral("https://tool-%1.example").arg(rounds - 1)),
                 QStringLiteral("t%1").arg(rounds - 1));
        // The earliest folder must survive every later companion write.
        QCOMPARE(folders.value(QStringLiteral("site-0")), QStringLiteral("/p/0"));
        QCOMPARE(folderEntries(), QStringList{QStringLiteral("config.json")});
    }

    // A file that cannot be used is replaced, as ever, but its bytes are kept beside it first.
    void unusableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("olderCopy");
        // Ends in the middle of a key, so it cannot parse.
        const QByteArray cutOff = "{\"tokens\": {\"https://a.com\": \"secret\", \"https://b.c";
        QTest::newRow("cut off mid-JSON") << cutOff << 0644 << false;
        QTest::newRow("not an object") << QByteArray("[\"tokens\"]") << 0600 << false;
        // Mode 0 makes the file unreadable to anyone but the superuser.
        QTest::newRow("unreadable") << QByteArray("{\"tokens\": {\"https://a.com\": \"secret\"}}") << 0 << false;
        // A .bad file from before must be overwritten, not kept beside the new copy.
        QTest::newRow("an older copy is replaced") << cutOff << 0600 << true;
    }
    void unusableFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(bool, olderCopy);
        // The superuser can read a mode-0 file, so that row cannot test anything for root.
        if (mode == 0 && ::geteuid() == 0)
            QSKIP("permissions do not restrict the superuser");
        const QString bad = configPath() + QStringLiteral(".bad");
        writeConfig(content, mode);
        if (olderCopy) {
            QFile older(bad);
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write("older");
        }

        // The save must succeed even though the old content cannot be used.
        QVERIFY(PlatformClient::saveToken(QStringLiteral("new"), PlatformConfig(QStringLiteral("n.com"))));

        // Nothing was usable, so the new file holds only the new token.
        QCOMPARE(readConfigObject(),
                 (QJsonObject{{QStringLiteral("tokens"), QJsonObject{{QStringLiteral("https://n.com"), "new"}}}}));
        // The kept copy gets 0600 whatever the original's mode was.
        QCOMPARE(fileMode(bad), 0600);
        QFile kept(bad);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The kept copy holds the original bytes exactly.
        QCOMPARE(kept.readAll(), content);
        QCOMPARE(folderEntries(), (QStringList{QStringLiteral("config.json"), QStringLiteral("config.json.bad")}));

        // A usable file is never copied aside.
        QVERIFY(QFile::remove(bad));
        // The file is now usable, so this save must not create another .bad.
        QVERIFY(PlatformClient::saveToken(QStringLiteral("newer"), PlatformConfig(QStringLiteral("n.com"))));
        QCOMPARE(folderEntries(), QStringList{QStringLiteral("config.json")});
    }

    // Rows show how OVConfigDir is read: only a string counts. "~" or a leading "~/" is taken from
    // HOME, other relative paths also sit under HOME, a "~" elsewhere is literal, and an absolute
    // path is used as it is. An empty string still counts as an override but gives the default
    // folder.
    void location_data()
    {
        QTest::addColumn<QJsonValue>("configDir");
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("folder"); // under $HOME unless absolute

        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << kNone << ".config/ov";
        QTest::newRow("tilde path") << QJsonValue("~/devcfg") << "~/devcfg"
                                    << "devcfg";
        QTest::newRow("tilde alone") << QJsonValue("~") << "~"
                                     << "";
        QTest::newRow("nested tilde path") << QJsonValue("~/a/b/") << "~/a/b/"
                                           << "a/b";
        QTest::newRow("empty is no folder but still marks") << QJsonValue("") << ""
                                                            << ".config/ov";
        QTest::newRow("relative is under home") << QJsonValue("dev/cfg") << "dev/cfg"
                                                << "dev/cfg";
        QTest::newRow("tilde inside is literal") << QJsonValue("a/~/b") << "a/~/b"
                                                 << "a/~/b";
        // A number is ignored as if the key were absent, and no override is reported.
        QTest::newRow("another type is absent") << QJsonValue(5) << kNone << ".config/ov";
        QTest::newRow("absolute") << QJsonValue("<abs>") << "<abs>"
                                  << "<abs>";
    }
    // Installs the row's OVConfigDir, checks the reported override, path and URL, then saves and
    // reads back.
    void location()
    {
        QFETCH(QJsonValue, configDir);
        QFETCH(QString, override);
        QFETCH(QString, folder);

        // The absolute case needs a folder outside HOME that the test owns.
        QTemporaryDir outside;
        // Swaps the "<abs>" placeholder for a folder under the temporary directory outside HOME.
        const auto fill = [&](QString s) { return s.replace(QStringLiteral("<abs>"), outside.path() + "/cfg"); };
        // Undefined means the key stays absent, as init() left it.
        if (!configDir.isUndefined())
            setInfo({{QStringLiteral("OVConfigDir"),
                      configDir.isString() ? QJsonValue(fill(configDir.toString())) : configDir}});
        folder = fill(folder);
        // cleanPath drops trailing slashes and empty parts: "~/a/b/" expects HOME/a/b, and "~"
        // expects HOME + "/" + "", which cleans to HOME itself.
        const QString expectedFolder = QDir::cleanPath(QDir::isAbsolutePath(folder) ? folder : home() + "/" + folder);

        // The override is reported as written, before any "~" is expanded.
        QCOMPARE(text(PlatformClient::configDirOverride()), fill(override));
        QCOMPARE(configPath(), expectedFolder + QStringLiteral("/config.json"));
        // The file URL must name the same path as configPath().
        QCOMPARE(PlatformClient::configFileURL(), QUrl::fromLocalFile(expectedFolder + QStringLiteral("/config.json")));

        // The folder appears at the first write, and the readers find the file there.
        QVERIFY(PlatformClient::saveConfig({{QStringLiteral("host"), QStringLiteral("h.example")}}));
        QVERIFY(QFileInfo(expectedFolder + QStringLiteral("/config.json")).isFile());
        QCOMPARE(text(PlatformClient::resolveHost()), QStringLiteral("h.example"));
    }

    // Only the first scheme of the first CFBundleURLTypes entry is used. Any shape not expected
    // gives the built-in scheme.
    void urlScheme_data()
    {
        QTest::addColumn<QJsonValue>("types");
        QTest::addColumn<QString>("scheme");
        const QString types = QStringLiteral("CFBundleURLSchemes");
        QTest::newRow("none declared") << QJsonValue(QJsonValue::Undefined) << "orrinvale";
        QTest::newRow("another type") << QJsonValue("orrinvale-dev") << "orrinvale";
        QTest::newRow("no types") << QJsonValue(QJsonArray()) << "orrinvale";
        QTest::newRow("type without schemes") << QJsonValue(QJsonArray{QJsonObject{}}) << "orrinvale";
        QTest::newRow("empty scheme list") << QJsonValue(QJsonArray{QJsonObject{{types, QJsonArray()}}}) << "orrinvale";
        QTest::newRow("first scheme of the first type")
            << QJsonValue(QJsonArray{QJsonObject{{types, QJsonArray{"ovdev", "other"}}},
                                     QJsonObject{{types, QJsonArray{"third"}}}})
            << "ovdev";
        // One non-string in the list rejects it, even though the first item is a string.
        QTest::newRow("a scheme of another type")
            << QJsonValue(QJsonArray{QJsonObject{{types, QJsonArray{"ovdev", 5}}}}) << "orrinvale";
        QTest::newRow("first scheme of another type")
            << QJsonValue(QJsonArray{QJsonObject{{types, QJsonArray{5, "ovdev"}}}}) << "orrinvale";
        // A non-object entry anywhere in the types rejects them all.
        QTest::newRow("a type of another kind")
            << QJsonValue(QJsonArray{QJsonObject{{types, QJsonArray{"ovdev"}}}, QJsonValue("x")}) << "orrinvale";
    }
    // Starts from the snapshot without the key, so each row sets it fully or leaves it out.
    void urlScheme()
    {
        QFETCH(QJsonValue, types);
        QFETCH(QString, scheme);
        QJsonObject info = m_info;
        info.remove(QStringLiteral("CFBundleURLTypes"));
        if (!types.isUndefined())
            info.insert(QStringLiteral("CFBundleURLTypes"), types);
        AppInfo::setOverrideForTesting(info);
        QCOMPARE(PlatformClient::urlScheme(), scheme);
    }

    // With the override cleared, the app's own info is expected to give the built-in scheme.
    void builtInScheme()
    {
        AppInfo::clearOverrideForTesting();
        QCOMPARE(PlatformClient::urlScheme(), QStringLiteral("orrinvale"));
    }
};

// Makes main() with a QCoreApplication, no GUI, and runs every test slot.
QTEST_GUILESS_MAIN(TestPlatformConfig)
#include "tst_platformconfig.moc"
