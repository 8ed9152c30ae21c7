/*
 * Tests Git::run and the other Git helpers. The checks cover the argument vector and the
 * environment each run gets, that the token's header goes only to the platform origin, that bad
 * tokens, prompts, credential helpers, redirects and inherited repository variables are kept out,
 * how output and exit statuses are decoded, and time limits. They also cover toolsInstalled and
 * promptInstall. EnvironmentGuard sets variables for one test and restores them when it is
 * destroyed. GitRunLog stands in for git with a scripted reply and records each run. GitHost pairs
 * a FakePlatformHost with a GitHttpBackend that holds a "blog" repository, and each test calls
 * start before using it.
 */
#include "ChildProcess.h"
#include "CollabEngine.h"
#include "FakePlatformHost.h"
#include "Git.h"
#include "GitHttpBackend.h"
#include "GitRunLog.h"
#include "PlatformClient.h"
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

// Drives the coroutine to its end with QCoro::waitFor so a test can check the result in line; by
// default there is no folder, configuration or identity.
Git::RunResult runGit(const QStringList &arguments, const QString &folder = {},
                      const std::optional<PlatformConfig> &config = {}, const std::optional<Identity> &identity = {})
{
    return QCoro::waitFor(Git::run(arguments, folder, config, identity));
}

// Only name and email are set; the rest of Identity keeps its defaults.
Identity person(const QString &name, const QString &email)
{
    Identity identity;
    identity.name = name;
    identity.email = email;
    return identity;
}

// Sets environment variables for one test and puts the old values back afterwards.
class EnvironmentGuard
{
public:
    // A saved value is put back and a saved nullopt (the variable was unset before) is unset
    // again. Because each name is saved only once, setting one variable twice in a test still
    // restores the value from before the guard.
    ~EnvironmentGuard()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
    // A nullopt value unsets the variable instead of setting it to empty.
    void set(const QByteArray &name, const std::optional<QByteArray> &value)
    {
        // The check keeps the first saved state; without it a second set would save the value this
        // guard itself had put there.
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name.constData())
                                     ? std::optional<QByteArray>(qgetenv(name.constData()))
                                     : std::nullopt);
        // The old state is saved before this line changes the variable, so the destructor can undo
        // it.
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }

private:
    // Variable name mapped to its value before the guard first touched it; nullopt means it was
    // unset then.
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

// Answers the installer's D-Bus call as the desktop's package installer would, and remembers it.
class FakePackageInstaller : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit.Modify")

public:
    // The names from the last call; each call overwrites them.
    QStringList packages;
    // Counts calls so a test can wait for exactly one.
    int calls = 0;

public slots:
    // Exported through ExportAllSlots under the interface named in Q_CLASSINFO, so the slot's name
    // and signature are the D-Bus method. The window id and interaction mode are ignored.
    void InstallPackageNames(uint xid, const QStringList &names, const QString &interaction)
    {
        // The window id is not checked.
        Q_UNUSED(xid);
        Q_UNUSED(interaction);
        // Only the package names are kept for the test to compare.
        packages = names;
        ++calls;
    }
};

// Plain git for setting up and inspecting repositories, outside Git::run.
ChildProcessResult plainGit(const QString &folder, const QStringList &arguments)
{
    // Runs /usr/bin/git directly through ChildProcess, bypassing Git::run. The -c user name and
    // email let commits succeed without any user configuration.
    return QCoro::waitFor(ChildProcess::run(
        {.program = QStringLiteral("/usr/bin/git"),
         .arguments = QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Setup"), QStringLiteral("-c"),
                                  QStringLiteral("user.email=setup@example.com")} +
                      arguments,
         .workingDirectory = folder}));
}

// Every file below a folder (its repository included, but for the sample hooks), by relative path.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    // Keys are relative paths, so snapshots of the same folder taken at different times compare
    // directly.
    QMap<QString, QByteArray> files;
    // Hidden takes in ".git" and its contents, and System adds special files, so changes inside
    // the repository are seen too.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    // Each file found is read whole into the map.
    while (it.hasNext()) {
        // it.next() gives the absolute path, and it is made relative below.
        QFile file(it.next());
        // Relative to the folder, so ".git/..." paths start as the hooks check expects.
        const QString path = QDir(folder).relativeFilePath(file.fileName());
        // Everything under .git/hooks/ is left out; a file that cannot be opened is still
        // recorded, as "(unreadable)", so its presence still counts.
        if (!path.startsWith(QStringLiteral(".git/hooks/")))
            files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
    }
    // An empty map means the folder holds no files at all.
    return files;
}

// A prompt program that would wait for an answer for minutes: it leaves its process id in a file
// named "prompted-<pid>" beside itself, so a test can end it.
QString blockingPrompt(const QString &folder)
{
    // The script sits inside the given folder, and the pid files it writes go beside it.
    const QString path = QDir(folder).filePath(QStringLiteral("prompt"));
    // The pid is written to p.$$ first and then renamed to prompted-$$, so endPrompts never reads
    // a half-written file. exec keeps the same process id for the sleep, so the recorded id is the
    // process that waits.
    TestFiles::writeFile(path, "#!/bin/sh\necho $$ > \"" + QFile::encodeName(folder) + "/p.$$\"\nmv \"" +
                                   QFile::encodeName(folder) + "/p.$$\" \"" + QFile::encodeName(folder) +
                                   "/prompted-$$\"\nexec sleep 300\n");
    // The path is what a test hands to git as its prompt program or credential helper.
    return path;
}

// Ends the prompts that have started (only those: by the ids they left) and says how many there were.
int endPrompts(const QString &folder)
{
    // Counts every prompted-* file, even one whose id could not be read, since its presence alone
    // shows a prompt started.
    int ended = 0;
    // Looks only at the folder that blockingPrompt wrote into.
    const QDir dir(folder);
    // Only the final names match, not the temporary p.* files, so a prompt still writing its id is
    // picked up on a later call.
    for (const QString &name : dir.entryList({QStringLiteral("prompted-*")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        // An unreadable or unparsable file gives 0.
        const pid_t pid = file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
        // The guard keeps kill away from pid 0, which would signal the whole process group, the
        // test included.
        if (pid > 0)
            ::kill(pid, SIGKILL);
        // Removing the file keeps a later call from counting the same prompt twice.
        file.remove();
        // Counted whether or not a kill was sent.
        ++ended;
    }
    // Callers add these up over repeated calls.
    return ended;
}

// The platform host with its git endpoint, and a site repository on it.
struct GitHost
{
    // Serves HTTP and checks the bearer token on requests.
    FakePlatformHost host;
    // The git endpoint, served through the host once attached.
    GitHttpBackend backend;
    // The repository name used in addresses and request paths, such as "/git/blog/info/refs".
    QString site = QStringLiteral("blog");

    // Returns false if any step fails, so a test can use it inside QVERIFY.
    bool start()
    {
        // Tests that set OV_TOKEN to "s3cret" match this, and any other token is refused.
        host.setToken(QStringLiteral("s3cret"));
        // After this the host answers git's requests through the backend.
        backend.attachTo(host);
        // Short-circuits: the repository is created only once the host listens and the backend is
        // valid.
        return host.listen() && backend.isValid() &&
               QCoro::waitFor(backend.createRepository(site, {{QStringLiteral("index.html"), "<h1>Hi</h1>\n"}}));
    }
    // Built from the host's origin, so headers are scoped to this host's port.
    PlatformConfig config() const { return PlatformConfig(host.origin()); }
    // The repository URL as CollabEngine builds it for the site, the same one a real link uses.
    QString address() const { return CollabEngine::repositoryAddress(config(), site); }
};

} // namespace

using Env = QMap<QString, QString>;
using OptionalIdentity = std::optional<Identity>;
// Lets QFETCH and addColumn carry an optional identity as a test column.
Q_DECLARE_METATYPE(OptionalIdentity)

class TestGit : public QObject
{
    Q_OBJECT

private slots:
    // Which argument vector and which git environment a run gets, checked through the wrapper.
    void argumentsAndEnvironment_data()
    {
        // "-" is turned into an unset variable in the test function.
        QTest::addColumn<Env>("inherited"); // environment of the app; "-" unsets
        QTest::addColumn<bool>("withConfig");
        // Present only in rows that check identity arguments.
        QTest::addColumn<OptionalIdentity>("identity");
        // The caller's arguments, which must reach git after any identity arguments.
        QTest::addColumn<QStringList>("arguments");
        // After filtering: the entries the run sets, plus inherited ones other than OV_*.
        QTest::addColumn<Env>("expected"); // GIT_* entries the child must see exactly

        // The urlmatch key scopes the header to this origin, so git sends it only to URLs that
        // match.
        const QString key = QStringLiteral("http.http://127.0.0.1:8080/.extraHeader");
        // The header line git would add to matching requests.
        const QString value = QStringLiteral("Authorization: Bearer s3cret");
        // A command that changes nothing, used in most rows.
        const QStringList status{QStringLiteral("status")};
        // What every run gets, the configuration entries from `first` on (the header, when there is
        // one, before them).
        const auto always = [](int first, Env entries = {}) {
            // These three overwrite inherited values, so a prompt program is never started.
            entries.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
            entries.insert(QStringLiteral("GIT_ASKPASS"), QStringLiteral("/bin/false"));
            entries.insert(QStringLiteral("SSH_ASKPASS"), QStringLiteral("/bin/false"));
            // The six fixed settings fill GIT_CONFIG_KEY/VALUE from index first. The empty
            // credential.helper clears helpers configured before it. For example, always(1) puts
            // them at indexes 1 to 6 after the header at 0, with a count of 7, and always(0) uses
            // 0 to 5 with a count of 6.
            const QList<std::pair<QString, QString>> fixed{
                {QStringLiteral("http.lowSpeedLimit"), QStringLiteral("1")},
                {QStringLiteral("http.lowSpeedTime"), QStringLiteral("60")},
                {QStringLiteral("merge.directoryRenames"), QStringLiteral("false")},
                {QStringLiteral("core.askPass"), QStringLiteral("/bin/false")},
                {QStringLiteral("credential.helper"), QString()},
                {QStringLiteral("http.followRedirects"), QStringLiteral("false")}};
            // Indexes stay consecutive, since git reads entries 0 up to the count.
            for (const auto &[name, setting] : fixed) {
                // The key name carries the index, for example GIT_CONFIG_KEY_1.
                entries.insert(QStringLiteral("GIT_CONFIG_KEY_%1").arg(first), name);
                // The value pairs with the key of the same index.
                entries.insert(QStringLiteral("GIT_CONFIG_VALUE_%1").arg(first), setting);
                // Moves to the next free index.
                ++first;
            }
            // After the loop first is one past the last index, and that is the count git expects.
            entries.insert(QStringLiteral("GIT_CONFIG_COUNT"), QString::number(first));
            // Returns the expected map for one row.
            return entries;
        };

        // A token in the environment but no configuration gives no header, so entries start at 0.
        QTest::newRow("no configuration")
            << Env{{"OV_TOKEN", "s3cret"}} << false << OptionalIdentity() << status << always(0);
        // With OV_TOKEN unset there is no header even though the configuration is given.
        QTest::newRow("configuration without token")
            << Env{{"OV_TOKEN", "-"}} << true << OptionalIdentity() << status << always(0);
        // The header takes index 0 and the fixed settings move up by one.
        QTest::newRow("configuration with token")
            << Env{{"OV_TOKEN", "s3cret"}} << true << OptionalIdentity() << status
            << always(1, {{"GIT_CONFIG_KEY_0", key}, {"GIT_CONFIG_VALUE_0", value}});
        // A parent git (a hook, an alias) hands its configuration down this way; it could bring a
        // credential helper back or turn redirects on.
        QTest::newRow("a parent git's configuration is dropped")
            << Env{{"OV_TOKEN", "s3cret"},
                   {"GIT_CONFIG_PARAMETERS", "'credential.helper'='store' 'http.followredirects'='true'"},
                   {"GIT_CONFIG_COUNT", "2"},
                   {"GIT_CONFIG_KEY_0", "credential.helper"},
                   {"GIT_CONFIG_VALUE_0", "store"},
                   {"GIT_CONFIG_KEY_1", "http.followRedirects"},
                   {"GIT_CONFIG_VALUE_1", "true"},
                   {"GIT_CONFIG_KEY_7", "core.a"},
                   {"GIT_CONFIG_VALUE_7", "1"}}
            << true << OptionalIdentity() << status
            << always(1, {{"GIT_CONFIG_KEY_0", key}, {"GIT_CONFIG_VALUE_0", value}});
        // A non-numeric inherited count is replaced by the run's own count, so only the run's
        // entries appear.
        QTest::newRow("malformed inherited count is replaced")
            << Env{{"OV_TOKEN", "s3cret"}, {"GIT_CONFIG_COUNT", "abc"}} << true << OptionalIdentity() << status
            << always(1, {{"GIT_CONFIG_KEY_0", key}, {"GIT_CONFIG_VALUE_0", value}});
        // The expected values "0" and "/bin/false" show that the inherited ones are replaced, not
        // kept.
        QTest::newRow("inherited prompts are overridden")
            << Env{{"GIT_TERMINAL_PROMPT", "1"}, {"GIT_ASKPASS", "/usr/bin/ask"}, {"SSH_ASKPASS", "/usr/bin/ask"}}
            << false << OptionalIdentity() << status << always(0);
        // GIT_AUTHOR_NAME does not locate a repository, so it passes through and is expected. The
        // others are inherited but must be absent in the child.
        QTest::newRow("repository-locating variables are dropped")
            << Env{{"GIT_DIR", "/elsewhere/.git"},
                   {"GIT_WORK_TREE", "/elsewhere"},
                   {"GIT_INDEX_FILE", "/elsewhere/.git/index"},
                   {"GIT_OBJECT_DIRECTORY", "/elsewhere/.git/objects"},
                   {"GIT_ALTERNATE_OBJECT_DIRECTORIES", "/elsewhere/.git/objects"},
                   {"GIT_COMMON_DIR", "/elsewhere/.git"},
                   {"GIT_NAMESPACE", "other"},
                   {"GIT_AUTHOR_NAME", "Kept"}}
            << false << OptionalIdentity() << status << always(0, {{"GIT_AUTHOR_NAME", "Kept"}});
        // The name with its spaces and "=" follows "user.name=" unchanged, and the -c pairs come
        // before "commit".
        QTest::newRow("identity comes first, verbatim")
            << Env{} << false
            << OptionalIdentity(person(QStringLiteral(" Ann = B "), QStringLiteral("ann@example.com")))
            << QStringList{QStringLiteral("commit"), QStringLiteral("-m"), QStringLiteral("x")} << always(0);
        // Empty name and email give the arguments "user.name=" and "user.email=" with nothing
        // after them.
        QTest::newRow("empty name gives the bare key")
            << Env{} << false << OptionalIdentity(person(QString(), QString())) << status << always(0);
    }
    void argumentsAndEnvironment()
    {
        // The app environment for this row.
        QFETCH(Env, inherited);
        // Chooses whether a configuration is passed.
        QFETCH(bool, withConfig);
        // The identity, if any, for this row.
        QFETCH(OptionalIdentity, identity);
        // Passed on to Git::run unchanged.
        QFETCH(QStringList, arguments);
        // The GIT_* map the filtered environment must equal.
        QFETCH(Env, expected);

        // Every variable set below is restored when the test ends, even when a check fails.
        EnvironmentGuard guard;
        // A marker outside the expected map, checked on its own to show the rest of the
        // environment passes through.
        guard.set("OV_PASS_THROUGH", QByteArray("kept"));
        for (auto it = inherited.cbegin(); it != inherited.cend(); ++it)
            guard.set(it.key().toUtf8(), it.value() == u'-' ? std::nullopt : std::optional(it.value().toUtf8()));
        // The scripted git prints nothing and exits 0, and the log keeps what each run received.
        GitRunLog log;
        // Empty output, empty error, exit code 0.
        log.script("", "", 0);

        // The origin matches the urlmatch key above, so a row with a token expects that header
        // entry.
        const auto config =
            withConfig ? std::optional(PlatformConfig(QStringLiteral("http://127.0.0.1:8080"))) : std::nullopt;
        // The empty folder means the run stays in the current directory.
        const Git::RunResult result = runGit(arguments, QString(), config, identity);
        // The scripted exit code 0 is passed back.
        QCOMPARE(result.code, 0);

        // Exactly one run, so a run that starts git twice would fail here.
        const QList<GitRunLog::Run> runs = log.runs();
        // One run is expected.
        QCOMPARE(runs.size(), 1);
        // When an identity is given, its two -c pairs come first.
        QStringList expectedArguments;
        // Only rows that give an identity expect these arguments.
        if (identity)
            expectedArguments << QStringLiteral("-c") << QStringLiteral("user.name=") + identity->name
                              << QStringLiteral("-c") << QStringLiteral("user.email=") + identity->email;
        // The caller's arguments follow unchanged.
        expectedArguments << arguments;
        // The argument vector must match exactly, in order.
        QCOMPARE(runs.first().arguments, expectedArguments);

        // The rest of the app's environment passes through as it is.
        QCOMPARE(runs.first().environment.value(QStringLiteral("OV_PASS_THROUGH")), QStringLiteral("kept"));
        // The entries a run sets, and what became of the inherited ones.
        Env seen = runs.first().environment;
        // Keeps what the run sets and the inherited non-OV_ variables and drops the rest. For
        // example, an inherited GIT_DIR that reached the child stays in seen and fails the
        // comparison, while inherited OV_TOKEN is dropped by its prefix.
        seen.removeIf([&inherited](const auto &entry) {
            // The variable's name.
            const QString &name = entry.key();
            // True for every name a run writes itself.
            const bool set =
                name == QStringLiteral("GIT_CONFIG_COUNT") || name.startsWith(QStringLiteral("GIT_CONFIG_KEY_")) ||
                name.startsWith(QStringLiteral("GIT_CONFIG_VALUE_")) || name == QStringLiteral("GIT_TERMINAL_PROMPT") ||
                name == QStringLiteral("GIT_ASKPASS") || name == QStringLiteral("SSH_ASKPASS");
            // Drops the rest of the app environment and OV_* variables.
            return !set && (!inherited.contains(name) || name.startsWith(QStringLiteral("OV_")));
        });
        // Extra or missing GIT_* entries make this fail.
        QCOMPARE(seen, expected);
        // The token must not appear in any argument, where other processes can read the command
        // line.
        for (const QString &argument : std::as_const(runs.first().arguments))
            QVERIFY(!argument.contains(QStringLiteral("s3cret")));
    }

    // The scoped header reaches the platform host and no other host.
    void headerIsScopedToTheOrigin_data()
    {
        // The origin given to PlatformConfig.
        QTest::addColumn<QString>("host");
        // The URL whose match git is asked about.
        QTest::addColumn<QString>("url");
        // Whether the header is expected for that URL.
        QTest::addColumn<bool>("sent");
        // Same scheme, host and port as the origin.
        QTest::newRow("the site's repository") << "http://127.0.0.1:8080"
                                               << "http://127.0.0.1:8080/git/blog" << true;
        // An origin without a scheme and with a trailing slash still matches the https URL.
        QTest::newRow("origin with trailing slash") << "example.com/"
                                                    << "https://example.com//git/blog" << true;
        // An origin with a path matches URLs below that path.
        QTest::newRow("origin with a path") << "https://example.com/platform"
                                            << "https://example.com/platform/git/b" << true;
        // A different port is a different origin.
        QTest::newRow("another port") << "http://127.0.0.1:8080"
                                      << "http://127.0.0.1:8081/git/blog" << false;
        // A different host never gets the token.
        QTest::newRow("another host") << "https://example.com"
                                      << "https://evil.example/git/blog" << false;
        // A host name that only starts with the origin's host does not match.
        QTest::newRow("host as a prefix") << "https://example.com"
                                          << "https://example.com.evil.example/x" << false;
        // "/platform2" is not below "/platform", so nothing is sent.
        QTest::newRow("beside the path") << "https://example.com/platform"
                                         << "https://example.com/platform2/x" << false;
    }
    // git itself decides the match, using the configuration the run passes.
    void headerIsScopedToTheOrigin()
    {
        // The origin for this row.
        QFETCH(QString, host);
        // The URL to check.
        QFETCH(QString, url);
        // Whether the header should apply.
        QFETCH(bool, sent);
        // The token is set only for this test.
        EnvironmentGuard guard;
        // Without a token there would be no header in any row.
        guard.set("OV_TOKEN", QByteArray("s3cret"));
        // --get-urlmatch prints the header that applies to url, or nothing when no entry matches.
        const Git::RunResult result = runGit(
            {QStringLiteral("config"), QStringLiteral("--get-urlmatch"), QStringLiteral("http.extraHeader"), url},
            QString(), PlatformConfig(host));
        // Trimmed to drop git's newline; an empty string means the header would not be sent.
        QCOMPARE(result.standardOutput.trimmed(), sent ? QStringLiteral("Authorization: Bearer s3cret") : QString());
    }

    // Git takes the same token as every request: one that a header line cannot carry, from the
    // environment or from the file, never reaches the host, and nothing in it becomes a header.
    void unsendableTokensAreNotSent_data()
    {
        // The token comes from OV_TOKEN or from the saved configuration file.
        QTest::addColumn<bool>("fromEnvironment");
        // The token text to try.
        QTest::addColumn<QString>("token");
        // Only a token that fits on a header line is sent.
        QTest::addColumn<bool>("sent");
        // Each name becomes part of the row name.
        const QList<std::tuple<const char *, QString, bool>> tokens{
            {"CR LF and a header", QStringLiteral("abc\r\nX-Injected: yes"), false},
            {"LF and a header", QStringLiteral("abc\nX-Injected: yes"), false},
            {"NUL", QStringLiteral("abc") + QChar(0) + QStringLiteral("def"), false},
            {"control character", QStringLiteral("abc") + QChar(1) + QStringLiteral("def"), false},
            {"good token", QStringLiteral("good-Tok_1.2~+/="), true},
        };
        // Each token is tried both ways.
        for (const bool fromEnvironment : {true, false}) {
            // Rows for one source.
            for (const auto &[name, token, sent] : tokens) {
                // An environment variable ends at its first NUL: no process can be handed one.
                if (fromEnvironment && token.contains(QChar(0)))
                    continue;
                // For example "OV_TOKEN, LF and a header" or "file, NUL".
                QTest::addRow("%s, %s", fromEnvironment ? "OV_TOKEN" : "file", name)
                    << fromEnvironment << token << sent;
            }
        }
    }
    // Uses a real git against the fake host.
    void unsendableTokensAreNotSent()
    {
        // Chooses where the token comes from.
        QFETCH(bool, fromEnvironment);
        // The token to try.
        QFETCH(QString, token);
        // Whether it should be sent.
        QFETCH(bool, sent);
        // Serves the "blog" repository.
        GitHost git;
        // Stops here if the host cannot start.
        QVERIFY(git.start());
        // The host accepts only the good token. For every other row it expects "s3cret", so any
        // authorization sent would fail.
        git.host.setToken(sent ? token : QStringLiteral("s3cret"));
        // A temporary folder used as HOME for this test.
        QTemporaryDir home;
        // Restores the variables below when the test ends.
        EnvironmentGuard guard;
        // HOME points at the temporary folder.
        guard.set("HOME", QFile::encodeName(home.path()));
        // In the file rows OV_TOKEN is unset, so the token can come only from the saved
        // configuration.
        guard.set("OV_TOKEN", fromEnvironment ? std::optional(token.toUtf8()) : std::nullopt);
        // Only the file rows save a configuration.
        if (!fromEnvironment) {
            // Saved tokens are keyed by the origin text.
            const QJsonObject tokens{{git.config().originText(), token}};
            // Saving must succeed or the row proves nothing.
            QVERIFY(PlatformClient::saveConfig({{QStringLiteral("tokens"), tokens}}).has_value());
        }

        // ls-remote needs only the refs request, so authorization is decided by the first
        // exchange.
        const Git::RunResult result = runGit({QStringLiteral("ls-remote"), git.address()}, QString(), git.config());
        // The command succeeds only when the token is sent.
        QCOMPARE(result.code == 0, sent);
        // The requests that reached the refs endpoint.
        const QList<FakePlatformHost::Request> requests = git.host.requestsTo(QStringLiteral("/git/blog/info/refs"));
        // At least one request must have arrived, so the checks below are not vacuous.
        QVERIFY(!requests.isEmpty());
        // Every request is checked, not only the last.
        for (const FakePlatformHost::Request &request : requests) {
            // No part of the token turned into an extra header.
            QCOMPARE(request.header("x-injected"), std::nullopt);
            // A token that cannot be sent leaves the request with no authorization header at all.
            if (!sent)
                QCOMPARE(request.header("authorization"), std::nullopt);
        }
        // The last request carries exactly "Bearer " and the token.
        if (sent)
            QCOMPARE(requests.last().header("authorization"), std::optional<QByteArray>("Bearer " + token.toUtf8()));
    }

    // A token the host refuses ends the run with git's own error, whatever prompt program or
    // credential helper the user's environment or configuration names: none of them is started.
    void refusedTokenNeverPrompts_data()
    {
        // How the prompt is named: an environment variable, a global config file, or GIT_CONFIG_*
        // in the environment.
        QTest::addColumn<QString>("where"); // environment, config file, environment config
        // The variable or config key that names the prompt.
        QTest::addColumn<QString>("name");
        // The prompt variable from git's environment.
        QTest::newRow("GIT_ASKPASS") << "environment"
                                     << "GIT_ASKPASS";
        // The prompt variable for ssh.
        QTest::newRow("SSH_ASKPASS") << "environment"
                                     << "SSH_ASKPASS";
        // The prompt program from configuration.
        QTest::newRow("core.askPass") << "config file"
                                      << "core.askPass";
        // A credential helper for every host.
        QTest::newRow("credential helper") << "config file"
                                           << "credential.helper";
        // "<origin>" is replaced below, giving a helper key scoped to this host.
        QTest::newRow("credential helper for the host") << "config file"
                                                        << "credential.<origin>.helper";
        // Arrives the way a parent git would hand it down.
        QTest::newRow("credential helper in the inherited environment") << "environment config"
                                                                        << "credential.helper";
    }
    // The prompt given is a program that waits for minutes.
    void refusedTokenNeverPrompts()
    {
        // Chooses how the prompt is named.
        QFETCH(QString, where);
        // The variable or key to set.
        QFETCH(QString, name);
        // The host refuses "not-the-token".
        GitHost git;
        // Stops here if the host cannot start.
        QVERIFY(git.start());
        // Holds the prompt script and its pid files.
        QTemporaryDir dir;
        // Any start of this program leaves a prompted-* file.
        const QString prompt = blockingPrompt(dir.path());
        // Builds the origin-scoped credential key for that row.
        name.replace(QStringLiteral("<origin>"), git.host.origin());

        // Filled in by the continuation when the run ends.
        std::optional<Git::RunResult> result;
        // Holds the run so it keeps going while the test polls.
        QCoro::Task<> running;
        {
            // The block scope ends right after Git::run is called, so these variables are set only
            // while the run starts.
            EnvironmentGuard guard;
            // A token the host refuses.
            guard.set("OV_TOKEN", QByteArray("not-the-token"));
            // Both prompt variables are unset so that only the row's variable can name a prompt.
            guard.set("GIT_ASKPASS", std::nullopt);
            // The same for the ssh prompt variable.
            guard.set("SSH_ASKPASS", std::nullopt);
            // The environment rows set the variable to the prompt.
            if (where == QStringLiteral("environment")) {
                guard.set(name.toUtf8(), prompt.toUtf8());
            } else if (where == QStringLiteral("config file")) {
                // A standalone file that git reads as its global configuration.
                const QString file = QDir(dir.path()).filePath(QStringLiteral("gitconfig"));
                // Writes name=prompt into that file with plain git.
                QCOMPARE(plainGit(QString(), {QStringLiteral("config"), QStringLiteral("--file"), file, name, prompt})
                             .exitCode,
                         0);
                // git reads this file as the user's global configuration.
                guard.set("GIT_CONFIG_GLOBAL", file.toUtf8());
            } else {
                // One inherited GIT_CONFIG entry, as a parent git would set it.
                guard.set("GIT_CONFIG_COUNT", QByteArray("1"));
                // The key for that entry.
                guard.set("GIT_CONFIG_KEY_0", name.toUtf8());
                // The value for that entry.
                guard.set("GIT_CONFIG_VALUE_0", prompt.toUtf8());
            }
            // The continuation stores the result, so the test can poll it without blocking on a
            // run that might hang.
            running = Git::run({QStringLiteral("ls-remote"), git.address()}, QString(), git.config())
                          .then([&result](Git::RunResult done) { result = std::move(done); });
        }
        // A prompt that starts is ended at once, so the run finishes either way and never hangs.
        int prompts = 0;
        // The comma expression makes each poll end any prompts that started and add them up, then
        // test for the result, within 60 seconds.
        QTRY_VERIFY_WITH_TIMEOUT((prompts += endPrompts(dir.path()), result.has_value()), 60000);
        // Any count above zero means a prompt program was started.
        QCOMPARE(prompts, 0);
        // The refused token makes the run fail.
        QVERIFY(result->code != 0);
        // git's own error names the origin.
        QVERIFY2(result->standardError.contains(git.host.origin()), qPrintable(result->standardError));
        // The host was reached, so the refusal came from it.
        QVERIFY(!git.host.requestsTo(QStringLiteral("/git/blog/info/refs")).isEmpty());
    }

    // A redirect from the git endpoint is not followed, so the token's header never reaches the
    // origin it points to.
    void redirectsAreNotFollowed()
    {
        // The host that answers with a redirect.
        GitHost git;
        // Stops here if the host cannot start.
        QVERIFY(git.start());
        // The origin the redirect points to.
        FakePlatformHost elsewhere;
        // Stops here if it cannot listen.
        QVERIFY(elsewhere.listen());
        // The empty token is set on the second host.
        elsewhere.setToken(QString());
        // The backend also serves the second host, so a followed redirect would get an answer.
        git.backend.attachTo(elsewhere);
        // The reply scripted for the refs path.
        FakePlatformHost::Script redirect;
        // A temporary redirect.
        redirect.status = 302;
        // Points at the same refs request git would make, on the other origin.
        redirect.headers = {{"location", elsewhere.origin().toUtf8() + "/git/blog/info/refs?service=git-upload-pack"}};
        // Only the refs path is redirected.
        git.host.setScript(QStringLiteral("/git/blog/info/refs"), redirect);

        // Sets the token only for this test.
        EnvironmentGuard guard;
        // The token that would be sent.
        guard.set("OV_TOKEN", QByteArray("s3cret"));
        // Asks only for refs, so the redirect is the first answer.
        const Git::RunResult result = runGit({QStringLiteral("ls-remote"), git.address()}, QString(), git.config());
        // Reports the target of any request that carried authorization.
        for (const FakePlatformHost::Request &request : elsewhere.requests())
            QVERIFY2(!request.header("authorization"), request.target.constData());
        // Stronger: the other host gets no request at all.
        QCOMPARE(elsewhere.requestCount(), 0);
        // A redirect that is not followed ends the run with an error.
        QVERIFY(result.code != 0);
        // Exactly one request, the one that was redirected.
        QCOMPARE(git.host.requestsTo(QStringLiteral("/git/blog/info/refs")).size(), 1);
    }

    // Variables that point git at another repository are not inherited: linking a folder leaves
    // the repository they name untouched and makes the folder a checkout of its own.
    void repositoryVariablesAreNotInherited_data()
    {
        // The variable inherited from the app.
        QTest::addColumn<QByteArray>("variable");
        // Relative to the other folder; empty means the folder itself.
        QTest::addColumn<QString>("target"); // inside the other repository's folder
        // Points at the other repository's git directory.
        QTest::newRow("GIT_DIR") << QByteArray("GIT_DIR") << ".git";
        // The empty target makes the work tree the other folder itself.
        QTest::newRow("GIT_WORK_TREE") << QByteArray("GIT_WORK_TREE") << "";
        // Points at the other repository's index.
        QTest::newRow("GIT_INDEX_FILE") << QByteArray("GIT_INDEX_FILE") << ".git/index";
        // Points at the other repository's object store.
        QTest::newRow("GIT_OBJECT_DIRECTORY") << QByteArray("GIT_OBJECT_DIRECTORY") << ".git/objects";
        // Points at the other repository's git directory as the common one.
        QTest::newRow("GIT_COMMON_DIR") << QByteArray("GIT_COMMON_DIR") << ".git";
    }
    // The link itself goes through CollabEngine.
    void repositoryVariablesAreNotInherited()
    {
        // The variable to set.
        QFETCH(QByteArray, variable);
        // Where inside the other folder it points.
        QFETCH(QString, target);
        // Holds the site's repository.
        GitHost git;
        // Stops here if the host cannot start.
        QVERIFY(git.start());
        // Holds both folders.
        QTemporaryDir dir;
        // The repository the variables point at.
        const QString other = QDir(dir.path()).filePath(QStringLiteral("other"));
        // The folder being linked.
        const QString folder = QDir(dir.path()).filePath(QStringLiteral("folder"));
        // The file in the other repository's one commit.
        TestFiles::writeFile(other + QStringLiteral("/notes.txt"), "other work\n", false);
        // Creates the other repository.
        QCOMPARE(plainGit(QString(), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"),
                                      QStringLiteral("main"), other})
                     .exitCode,
                 0);
        // Stages the file.
        QCOMPARE(plainGit(other, {QStringLiteral("add"), QStringLiteral("-A")}).exitCode, 0);
        // Commits it, so the other repository has history that could be disturbed.
        QCOMPARE(plainGit(other, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("other")}).exitCode,
                 0);
        // A local edit whose name matches the site's file, so after linking it shows as a
        // modification, not as an untracked file.
        TestFiles::writeFile(folder + QStringLiteral("/index.html"), "local edit\n", false);
        // Every file of the other repository before the link.
        const QMap<QString, QByteArray> before = snapshot(other);

        // Set if the link fails.
        std::optional<QString> error;
        {
            // The variable is set only during the link.
            EnvironmentGuard guard;
            // The token the host accepts.
            guard.set("OV_TOKEN", QByteArray("s3cret"));
            // The variable points inside the other repository while the link runs.
            guard.set(variable, QFile::encodeName(QDir(other).filePath(target)));
            // Links the folder to the site.
            error = QCoro::waitFor(CollabEngine::link(git.site, folder, git.config()));
        }
        // Prints the error if there is one.
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        // Not one file of the other repository changed, its .git included.
        QCOMPARE(snapshot(other), before);
        // The commit the site published.
        const QString published = QCoro::waitFor(git.backend.head(git.site));
        // The folder's HEAD is the published commit, so the folder got its own checkout.
        QCOMPARE(plainGit(folder, {QStringLiteral("rev-parse"), QStringLiteral("HEAD")}).out().trimmed(), published);
        // Only the local edit remains, as a modification of the published file.
        QCOMPARE(plainGit(folder, {QStringLiteral("status"), QStringLiteral("--porcelain")}).out(),
                 QStringLiteral(" M index.html\n"));
    }

    // Input far larger than a pipe holds reaches git whole, and what git prints back is there both
    // as text and as bytes.
    void largeInputReachesGitWhole()
    {
        // About a megabyte of text, far beyond what one pipe holds.
        QByteArray content;
        // 40000 lines written to one buffer.
        for (int i = 0; i < 40000; ++i)
            content += "section-" + QByteArray::number(i % 40) + "/page-" + QByteArray::number(i) + ".html\n";
        // git hashes a blob as "blob <size>", a NUL byte, then the content.
        const QByteArray blob = "blob " + QByteArray::number(content.size()) + '\0' + content;
        // hash-object prints the hex digest and a newline.
        const QByteArray expected = QCryptographicHash::hash(blob, QCryptographicHash::Sha1).toHex() + '\n';
        // The content is passed as input, after the empty folder, configuration and identity.
        const Git::RunResult result =
            QCoro::waitFor(Git::run({QStringLiteral("hash-object"), QStringLiteral("--stdin")}, {}, {}, {}, content));
        // git read the whole input and exited cleanly.
        QCOMPARE(result.code, 0);
        // The bytes are checked first.
        QCOMPARE(result.standardOutputBytes, expected);
        // The digest is ASCII, so Latin-1 gives the same text.
        QCOMPARE(result.standardOutput, QString::fromLatin1(expected));
    }

    // Checks a git that cannot be started.
    void launchFailureIs127()
    {
        // A path that does not exist, so git cannot start.
        Git::setExecutableForTesting(QStringLiteral("/nonexistent/git"));
        // A run that never starts.
        const Git::RunResult result = runGit({QStringLiteral("status")});
        // Reset before the checks, since a failing QCOMPARE returns early and would leave the
        // override for later tests.
        Git::setExecutableForTesting({});
        // The same code a shell gives for a command it cannot find.
        QCOMPARE(result.code, 127);
        // A run that never starts prints nothing on output.
        QVERIFY(result.standardOutput.isEmpty());
        // The error text explains why it failed.
        QVERIFY(!result.standardError.isEmpty());
    }

    // Rows of raw output and the text expected from it.
    void streamsAreDecodedStrictlyAndIndependently_data()
    {
        // Bytes on output.
        QTest::addColumn<QByteArray>("out");
        // Bytes on error.
        QTest::addColumn<QByteArray>("err");
        // Text expected from output.
        QTest::addColumn<QString>("outText");
        // Text expected from error.
        QTest::addColumn<QString>("errText");
        // Valid UTF-8 decodes on both streams.
        QTest::newRow("both valid") << QByteArray("caf\xc3\xa9\n") << QByteArray("warn\n") << "café\n"
                                    << "warn\n";
        // Invalid output gives empty text on output only, and error still decodes.
        QTest::newRow("invalid stdout") << QByteArray("ok\xff\n") << QByteArray("fine\n") << ""
                                        << "fine\n";
        // A lone lead byte at the end counts as invalid.
        QTest::newRow("truncated sequence at the end") << QByteArray("ok\xc3") << QByteArray("fine") << ""
                                                       << "fine";
        // The same rule applies to the error stream alone.
        QTest::newRow("invalid stderr") << QByteArray("fine") << QByteArray("\xfe") << "fine"
                                        << "";
        // The explicit size keeps the NULs; NUL is valid UTF-8 and stays in the text.
        QTest::newRow("NUL kept") << QByteArray("a\0b\0", 4) << QByteArray() << QString::fromUtf8("a\0b\0", 4) << "";
    }
    // Text and bytes come back for each stream.
    void streamsAreDecodedStrictlyAndIndependently()
    {
        // The output bytes for this row.
        QFETCH(QByteArray, out);
        // The error bytes for this row.
        QFETCH(QByteArray, err);
        // The expected output text.
        QFETCH(QString, outText);
        // The expected error text.
        QFETCH(QString, errText);
        // The scripted git is used for this test.
        GitRunLog log;
        // Exit code 3 shows the code is passed back unchanged.
        log.script(out, err, 3);
        // The argument does not matter here.
        const Git::RunResult result = runGit({QStringLiteral("x")});
        // The scripted code 3.
        QCOMPARE(result.code, 3);
        // The decoded output.
        QCOMPARE(result.standardOutput, outText);
        // The decoded error.
        QCOMPARE(result.standardError, errText);
        // The raw bytes survive even when the text is empty.
        QCOMPARE(result.standardOutputBytes, out);
        // The same holds for error bytes.
        QCOMPARE(result.standardErrorBytes, err);
    }

    // The code holds the signal's number either way; only the signal field tells the two apart.
    void killedBySignalGivesTheSignalNumber_data()
    {
        // Shell code that ends the scripted git.
        QTest::addColumn<QByteArray>("action");
        // The code expected in the result.
        QTest::addColumn<int>("code");
        // The signal expected; 0 means none.
        QTest::addColumn<int>("signal");
        // SIGTERM is 15, so code and signal are both 15.
        QTest::newRow("terminated") << QByteArray("kill -TERM $$") << 15 << 15;
        // SIGBUS is 7.
        QTest::newRow("bus error") << QByteArray("kill -BUS $$") << 7 << 7;
        // A plain exit 7 gives code 7 but signal 0.
        QTest::newRow("exit status that is a signal's number") << QByteArray("exit 7") << 7 << 0;
    }
    // A script that ends itself by the row's action.
    void killedBySignalGivesTheSignalNumber()
    {
        // The action for this row.
        QFETCH(QByteArray, action);
        // The expected code.
        QFETCH(int, code);
        // The expected signal.
        QFETCH(int, signal);
        // The scripted git is used for this test.
        GitRunLog log;
        // Prints "partial" before the action runs, so output from before the end is checked too.
        log.script("partial", "", 0, action);
        // The argument does not matter here.
        const Git::RunResult result = runGit({QStringLiteral("x")});
        // The code, as given by the row.
        QCOMPARE(result.code, code);
        // Tells a signal from an exit.
        QCOMPARE(result.signal, signal);
        // Output written before the signal is kept.
        QCOMPARE(result.standardOutput, QStringLiteral("partial"));
    }

    // Each row is a signal number and its text.
    void stoppedBySignalText_data()
    {
        // The signal number.
        QTest::addColumn<int>("signal");
        // The exact text.
        QTest::addColumn<QString>("text");
        // A known signal gets its name after the number.
        QTest::newRow("bus error") << 7 << "git stopped unexpectedly (signal 7, Bus error)";
        // Number 11 gets its name too.
        QTest::newRow("segmentation fault") << 11 << "git stopped unexpectedly (signal 11, Segmentation fault)";
        // An unknown number gets no name.
        QTest::newRow("no such signal") << 1000 << "git stopped unexpectedly (signal 1000)";
    }
    // Calls the text function directly.
    void stoppedBySignalText()
    {
        // The number to format.
        QFETCH(int, signal);
        // The text expected.
        QFETCH(QString, text);
        // No git runs here.
        QCOMPARE(Git::stoppedBySignalText(signal), text);
    }

    // A host that never answers must not hold a run for good: past its limit the run fails with a
    // plain text, and git's helpers (its own children) end with it.
    void runPastItsTimeLimitEndsWithItsHelpers()
    {
        // Holds the helper's pid file.
        QTemporaryDir dir;
        // Where the helper's process id is written.
        const QByteArray helperPid = QFile::encodeName(dir.filePath(QStringLiteral("helper.pid")));
        // The scripted git is used for this test.
        GitRunLog log;
        // Starts a 60 second helper in the background and writes its id to a .part file, then
        // renames it, so the file appears whole. wait keeps the script alive until the helper
        // ends.
        log.script("", "", 0, "sleep 60 & echo $! > '" + helperPid + ".part'; mv '" + helperPid + ".part' '" +
                                  helperPid + "'; wait");
        // The limit is kept by a timer of this thread's event loop: held off it until the helper
        // runs, the limit cannot end git before it started one, however slow the machine.
        QCoro::Task<Git::RunResult> clone =
            Git::run({QStringLiteral("clone")}, {}, std::nullopt, std::nullopt, {}, std::chrono::milliseconds(300));
        // Appears only once the helper has started.
        QFile pidFile(QString::fromLocal8Bit(helperPid));
        // Gives the script at most a minute to start its helper.
        QDeadlineTimer helperStarts(std::chrono::minutes(1));
        // Sleeps without running the event loop, checking every 20 ms.
        while (!pidFile.exists() && !helperStarts.hasExpired())
            QThread::msleep(20);
        // The file never appeared within the minute.
        QVERIFY2(pidFile.open(QIODevice::ReadOnly), "the script never started its helper");
        // The helper's /proc entry, used to watch its state after the run ends.
        const QString helper = QStringLiteral("/proc/%1").arg(pidFile.readAll().trimmed().toLongLong());
        // Only now can the 300 ms timer fire.
        const Git::RunResult result = QCoro::waitFor(std::move(clone));
        // A run ended by its limit fails.
        QVERIFY(result.code != 0);
        // The limit gives no signal in the result, though it stopped git.
        QCOMPARE(result.signal, 0);
        // 300 ms is written as 0.3 seconds.
        QCOMPARE(result.standardError, QStringLiteral("git did not finish within 0.3 seconds and was stopped."));
        // Gone, or a zombie waiting for the init process to collect it.
        const auto running = [&helper] {
            // The state letter comes after the name in parentheses; a missing file counts as not
            // running.
            QFile stat(helper + QStringLiteral("/stat"));
            // " Z " marks a zombie, which also counts as ended.
            return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
        };
        // The helper must end within 10 seconds of the run.
        QTRY_VERIFY_WITH_TIMEOUT(!running(), 10000);

        // Within its limit a run is untouched.
        log.script("done", "", 0);
        // A 60 second limit that a quick run never reaches.
        const Git::RunResult quick = QCoro::waitFor(
            Git::run({QStringLiteral("status")}, {}, std::nullopt, std::nullopt, {}, std::chrono::seconds(60)));
        // The limit did not touch the run.
        QCOMPARE(quick.code, 0);
        // Its output is kept whole.
        QCOMPARE(quick.standardOutput, QStringLiteral("done"));
    }

    // Error fills before any output.
    void fullStderrBeforeStdoutDoesNotStall()
    {
        // The scripted git is used for this test.
        GitRunLog log;
        // Writes 1 MiB of "e" to error before anything on output. A reader that drained only
        // output first would wait forever while git waited on a full error pipe.
        log.script("", "", 0, "head -c 1048576 /dev/zero | tr '\\000' e >&2; echo done");
        // Measures how long the run takes.
        QElapsedTimer clock;
        // Starts the clock just before the run.
        clock.start();
        // The argument does not matter here.
        const Git::RunResult result = runGit({QStringLiteral("x")});
        // The script exits 0.
        QCOMPARE(result.code, 0);
        // Every byte of error arrived.
        QCOMPARE(result.standardError.size(), 1048576);
        // The output came after it.
        QCOMPARE(result.standardOutput, QStringLiteral("done\n"));
        // The run must finish, not merely fail to hang forever.
        QVERIFY(clock.elapsed() < 20000);
    }

    // Checks which directory each run starts in.
    void workingFolder()
    {
        // The folder for the second run.
        QTemporaryDir folder;
        // The scripted git is used for this test.
        GitRunLog log;
        // Empty output, empty error, exit code 0.
        log.script("", "", 0);
        // No folder: the run stays in the test's current directory.
        runGit({QStringLiteral("x")});
        // The second run gets a folder.
        runGit({QStringLiteral("x")}, folder.path());
        // Both runs as the log recorded them.
        const QList<GitRunLog::Run> runs = log.runs();
        // Two runs, one for each call.
        QCOMPARE(runs.size(), 2);
        // canonicalPath resolves symbolic links, so a temporary path reached through a link still
        // compares equal.
        QCOMPARE(QDir(runs.at(0).workingDirectory).canonicalPath(), QDir::current().canonicalPath());
        // The given folder is used.
        QCOMPARE(QDir(runs.at(1).workingDirectory).canonicalPath(), QDir(folder.path()).canonicalPath());
    }

    // Checks the real system git, without any override.
    void realGitRuns()
    {
        // A command every git has.
        const Git::RunResult result = runGit({QStringLiteral("--version")});
        // git runs and exits cleanly.
        QCOMPARE(result.code, 0);
        // Its version line starts as expected.
        QVERIFY(result.standardOutput.startsWith(QStringLiteral("git version ")));
        // An unknown command.
        const Git::RunResult bad = runGit({QStringLiteral("no-such-command")});
        // It fails.
        QVERIFY(bad.code != 0);
        // git explains why.
        QVERIFY(!bad.standardError.isEmpty());
    }

    // Rows for the file at the executable's path.
    void toolsInstalled_data()
    {
        // An empty script means no file is written.
        QTest::addColumn<QByteArray>("script"); // empty: no file at all
        // Whether the owner may run the file.
        QTest::addColumn<bool>("executable");
        // The answer toolsInstalled should give.
        QTest::addColumn<bool>("installed");
        // No file at all.
        QTest::newRow("absent") << QByteArray() << false << false;
        // The file exists but cannot be run.
        QTest::newRow("not executable") << QByteArray("#!/bin/sh\nexit 0\n") << false << false;
        // Runs but exits 1.
        QTest::newRow("fails") << QByteArray("#!/bin/sh\nexit 1\n") << true << false;
        // Runs, prints a version line and exits 0.
        QTest::newRow("works") << QByteArray("#!/bin/sh\necho git version 9\n") << true << true;
    }
    // Writes the file and checks the answer for it.
    void toolsInstalled()
    {
        // The script for this row.
        QFETCH(QByteArray, script);
        // Whether to allow running it.
        QFETCH(bool, executable);
        // The expected answer.
        QFETCH(bool, installed);
        // Holds the file.
        QTemporaryDir dir;
        // A file named git in that folder.
        const QString path = QDir(dir.path()).filePath(QStringLiteral("git"));
        // An empty script writes no file.
        if (!script.isEmpty()) {
            // The file to write.
            QFile file(path);
            // Created empty.
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The script body.
            file.write(script);
            // Closed before permissions are set.
            file.close();
            // Owner read and execute only.
            if (executable)
                QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        // The override points at the file.
        Git::setExecutableForTesting(path);
        // The answer for this file.
        const bool answer = Git::toolsInstalled();
        // Reset before the check, as in launchFailureIs127.
        Git::setExecutableForTesting({});
        // Compares the answer with the row.
        QCOMPARE(answer, installed);
    }

    // A git that never answers.
    void toolsInstalledIsBounded()
    {
        // Holds the file.
        QTemporaryDir dir;
        // A file named git in that folder.
        const QString path = QDir(dir.path()).filePath(QStringLiteral("git"));
        // The file to write.
        QFile file(path);
        // Created empty.
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The script sleeps for 30 seconds in place of answering.
        file.write("#!/bin/sh\nexec sleep 30\n");
        // Closed before permissions are set.
        file.close();
        // Owner read and execute only.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // The override points at the file.
        Git::setExecutableForTesting(path);
        // Measures how long the check takes.
        QElapsedTimer clock;
        // Starts the clock just before the check.
        clock.start();
        // The check is bounded in time.
        const bool answer = Git::toolsInstalled();
        // Reset before the checks.
        Git::setExecutableForTesting({});
        // A git that does not answer in time counts as not installed.
        QVERIFY(!answer);
        // The answer comes well before the 30 second sleep ends.
        QVERIFY(clock.elapsed() < 10000);
    }

    // The system git must count as installed.
    void toolsInstalledWithTheSystemGit() { QVERIFY(Git::toolsInstalled()); }

    // The offer goes to the desktop's package installer over the session bus, and returns at once
    // whether or not one is there.
    void promptInstallAsksThePackageInstaller()
    {
        // Without the daemon no private bus can be started.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
        // Holds the bus socket.
        QTemporaryDir dir;
        // A socket in a temporary folder gives the test its own session bus.
        const QString socket = QDir(dir.path()).filePath(QStringLiteral("bus"));
        // The D-Bus address of that socket.
        const QString address = QStringLiteral("unix:path=") + socket;
        // Cancelling it ends the daemon at the end of the test.
        CancelToken stop;
        // Runs in the foreground, so cancelling the task ends the daemon.
        auto daemon =
            ChildProcess::run({.program = QStringLiteral("dbus-daemon"),
                               .arguments = {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                             QStringLiteral("--nopidfile"), QStringLiteral("--address=") + address},
                               .discardOutput = true,
                               .newProcessGroup = true,
                               .cancel = stop});
        // The socket exists once the daemon listens, and only then can a client connect.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 10000);
        // Restores the bus address when the test ends.
        EnvironmentGuard guard;
        // The session bus address now names the private bus.
        guard.set("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

        // Nobody offers the service yet: nothing happens, and nothing waits.
        QElapsedTimer clock;
        // Measures the first call.
        clock.start();
        // No installer on the bus yet.
        Git::promptInstall();
        // The call returns at once even with no service there.
        QVERIFY(clock.elapsed() < 5000);

        // A separately named connection plays the desktop's installer.
        QDBusConnection installerBus = QDBusConnection::connectToBus(address, QStringLiteral("installer"));
        // It must reach the private bus.
        QVERIFY(installerBus.isConnected());
        // Records the call it gets.
        FakePackageInstaller installer;
        // The installer's object path, with its slots as methods.
        QVERIFY(installerBus.registerObject(QStringLiteral("/org/freedesktop/PackageKit"), &installer,
                                            QDBusConnection::ExportAllSlots));
        // Takes the installer's well-known name on the bus.
        QVERIFY(installerBus.registerService(QStringLiteral("org.freedesktop.PackageKit")));

        // Measures the second call.
        clock.restart();
        // Now an installer is there.
        Git::promptInstall();
        // This call also returns at once.
        QVERIFY(clock.elapsed() < 5000);
        // The call arrives through the event loop, which QTRY keeps running for up to 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(installer.calls, 1, 10000);
        // Only git is asked for.
        QCOMPARE(installer.packages, QStringList{QStringLiteral("git")});

        // The installer connection closes first.
        QDBusConnection::disconnectFromBus(QStringLiteral("installer"));
        // Ends the daemon.
        stop.cancel();
        // Waits for the daemon to end before the test ends.
        QCoro::waitFor(std::move(daemon));
    }
};

// A core application without GUI, which the event loops and D-Bus in these tests need.
QTEST_GUILESS_MAIN(TestGit)
#include "tst_git.moc"
