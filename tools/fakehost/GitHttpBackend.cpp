#include "GitHttpBackend.h"

#include "ChildProcess.h"
#include "FakePlatformHost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTemporaryFile>
#include <QUrl>

namespace {

// A fixed absolute path, so every git call here, http-backend included, runs this binary rather
// than one found through PATH.
const QString gitProgram = QStringLiteral("/usr/bin/git");
// handle() and answerForHost strip this prefix's length to get the rest: "/git/blog/info/refs"
// gives "blog/info/refs".
const QString gitPrefix = QStringLiteral("/git/");

// A newline is appended, so plainResponse(404, "not found") sends the ten bytes "not found\n".
GitHttpResponse plainResponse(int status, const QByteArray &text)
{
    GitHttpResponse response;
    response.status = status;
    response.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/plain"));
    response.body = text + '\n';
    return response;
}

// A CGI program's output: header lines, a blank line, the body. "Status:" sets the status.
GitHttpResponse parseCgiOutput(const QByteArray &output)
{
    // CRLF separators are tried first, with the body four bytes past the match; if there are none,
    // a bare blank line is tried with a two-byte offset.
    qsizetype split = output.indexOf("\r\n\r\n");
    qsizetype bodyStart = split + 4;
    if (split < 0) {
        split = output.indexOf("\n\n");
        bodyStart = split + 2;
    }
    // Output with no blank line cannot be split into headers and body, so it becomes a 500.
    if (split < 0)
        return plainResponse(500, "malformed CGI output");
    GitHttpResponse response;
    // The header block is split on LF only; trimming then strips any trailing CR, so CRLF and LF
    // output parse alike.
    const QList<QByteArray> lines = output.left(split).split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        const qsizetype colon = line.indexOf(':');
        // A line without a colon, or one starting with it, is skipped rather than failing the
        // response.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // The status comes from the first three characters of the value, so "Status: 403
        // Forbidden" gives 403, and it is not forwarded as a header; other headers keep their
        // order.
        if (name.compare("Status", Qt::CaseInsensitive) == 0)
            response.status = value.left(3).toInt();
        else
            response.headers << qMakePair(name, value);
    }
    // With no Status line the default 200 stays; only an unparsable value such as "Status: abc",
    // which gives 0, turns into 500.
    if (response.status <= 0)
        response.status = 500;
    response.body = output.mid(bodyStart);
    return response;
}

// Why a site segment must not be served: it would leave the root.
bool isPlainSegment(const QString &segment)
{
    // Empty names, dot names, backslashes and any leading dot are refused, which also keeps
    // .teammates and the .request- and .objects- temporary files out of reach.
    return !segment.isEmpty() && segment != QStringLiteral(".") && segment != QStringLiteral("..") &&
           !segment.contains(u'\\') && !segment.startsWith(u'.');
}

} // namespace

// The directory holding every repository lives exactly as long as the backend; isValid() reports
// whether it could be created.
GitHttpBackend::GitHttpBackend(QObject *parent) : QObject(parent), m_root(std::make_unique<QTemporaryDir>())
{}

GitHttpBackend::~GitHttpBackend() = default;

bool GitHttpBackend::isValid() const
{
    return m_root->isValid();
}

QString GitHttpBackend::root() const
{
    return m_root->path();
}

QString GitHttpBackend::repositoryPath(const QString &site) const
{
    // The name is joined unchecked; ensureRepository and handle validate it with isPlainSegment
    // first.
    return QDir(root()).filePath(site);
}

void GitHttpBackend::setToken(const QString &token)
{
    m_token = token;
}

QString GitHttpBackend::token() const
{
    return m_token;
}

QCoro::Task<QByteArray> GitHttpBackend::runGit(QStringList arguments, QString workingDirectory, bool *ok)
{
    ChildProcessOptions options{.program = gitProgram, .arguments = arguments, .workingDirectory = workingDirectory};
    const ChildProcessResult result = co_await ChildProcess::run(std::move(options));
    // A caller that passes ok gets the outcome and handles failure itself; only callers passing no
    // flag get a warning with git's stderr.
    if (ok)
        *ok = result.succeeded();
    if (!result.succeeded() && !ok)
        qWarning("git %s failed: %s", qPrintable(arguments.join(u' ')), result.standardError.constData());
    co_return result.standardOutput;
}

QCoro::Task<bool> GitHttpBackend::createRepository(QString site, QMap<QString, QByteArray> files)
{
    const QString path = repositoryPath(site);
    bool ok = false;
    const QStringList init{QStringLiteral("init"), QStringLiteral("--quiet"), QStringLiteral("--bare"),
                           QStringLiteral("-b"),   QStringLiteral("main"),    path};
    // The path is absolute, so init needs no working directory; -b main names the branch that
    // every other step reads and pushes.
    co_await runGit(init, QString(), &ok);
    if (!ok)
        co_return false;
    // Without files the repository stays empty, with no main until a first push.
    if (files.isEmpty())
        co_return true;
    co_return co_await teammateCommit(site, files, QStringLiteral("First version"));
}

QCoro::Task<bool> GitHttpBackend::ensureRepository(QString site, QMap<QString, QByteArray> files)
{
    if (!isPlainSegment(site))
        co_return false;
    if (QFileInfo(repositoryPath(site)).isDir())
        co_return true;
    // The repository is created empty and then committed separately, so even an empty map yields a
    // commit (--allow-empty) and main exists.
    const bool created = co_await createRepository(site);
    if (!created)
        co_return false;
    co_return co_await teammateCommit(site, files, QStringLiteral("First version"));
}

QCoro::Task<bool> GitHttpBackend::pushAsTeammate(QString site, QMap<QString, QByteArray> files, QString message)
{
    co_return co_await teammateCommit(site, files, message);
}

QCoro::Task<bool> GitHttpBackend::teammateCommit(QString site, QMap<QString, QByteArray> files, QString message)
{
    // A clone of its own, kept beside the repositories, always brought to the site's main first.
    const QString scratch = QDir(root()).filePath(QStringLiteral(".teammates/") + site);
    bool ok = false;
    // The clone is made once per site and reused afterwards; a failed clone returns before any
    // file is written.
    if (!QFileInfo::exists(scratch)) {
        const QStringList cloneArgs{QStringLiteral("clone"), QStringLiteral("--quiet"), repositoryPath(site), scratch};
        co_await runGit(cloneArgs, QString(), &ok);
        if (!ok)
            co_return false;
    }
    // Brought to the site's main; a reset fails harmlessly while the repository is still empty.
    const QStringList fetchArgs{QStringLiteral("fetch"), QStringLiteral("--quiet"), QStringLiteral("origin")};
    // The outcomes of fetch and reset are not read, because ok is assigned again by later steps
    // before it is checked.
    co_await runGit(fetchArgs, scratch, &ok);
    const QStringList resetArgs{QStringLiteral("reset"), QStringLiteral("--quiet"), QStringLiteral("--hard"),
                                QStringLiteral("refs/remotes/origin/main")};
    co_await runGit(resetArgs, scratch, &ok);
    // Keys are paths relative to the clone; a null value removes the file, while an empty non-null
    // one writes an empty file. Parent folders are made for nested keys such as "docs/a.html".
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString file = scratch + u'/' + it.key(); // not filePath: ":name" is no resource
        if (it.value().isNull()) {
            QFile::remove(file);
            continue;
        }
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(it.value()) != it.value().size())
            co_return false;
    }
    // -A stages additions, changes and removals alike, so deletions from the loop reach the
    // commit.
    const QStringList addArgs{QStringLiteral("add"), QStringLiteral("-A")};
    co_await runGit(addArgs, scratch, &ok);
    // The identity is given per call with -c, so no user configuration is needed; --allow-empty
    // lets a commit with no changes still move main.
    const QStringList commitArgs{QStringLiteral("-c"),
                                 QStringLiteral("user.name=Teammate"),
                                 QStringLiteral("-c"),
                                 QStringLiteral("user.email=teammate@example.com"),
                                 QStringLiteral("commit"),
                                 QStringLiteral("--quiet"),
                                 QStringLiteral("--allow-empty"),
                                 QStringLiteral("-m"),
                                 message};
    co_await runGit(commitArgs, scratch, &ok);
    if (!ok)
        co_return false;
    // HEAD is pushed to main explicitly, which also works for the first commit into an empty
    // repository, where the clone has no upstream branch.
    const QStringList pushArgs{QStringLiteral("push"), QStringLiteral("--quiet"), QStringLiteral("origin"),
                               QStringLiteral("HEAD:refs/heads/main")};
    co_await runGit(pushArgs, scratch, &ok);
    co_return ok;
}

QCoro::Task<QString> GitHttpBackend::head(QString site)
{
    // --verify --quiet makes a missing main a silent failure, returned as an empty string.
    const QStringList args{QStringLiteral("--git-dir=") + repositoryPath(site), QStringLiteral("rev-parse"),
                           QStringLiteral("--verify"), QStringLiteral("--quiet"), QStringLiteral("refs/heads/main")};
    ChildProcessOptions options{.program = gitProgram, .arguments = args};
    const ChildProcessResult result = co_await ChildProcess::run(std::move(options));
    co_return result.succeeded() ? result.out().trimmed() : QString();
}

QCoro::Task<std::optional<QHash<QByteArray, QByteArray>>> GitHttpBackend::filesAt(QString site, QString commit)
{
    const QString gitDir = QStringLiteral("--git-dir=") + repositoryPath(site);
    // -z gives NUL-terminated, unquoted paths; --full-tree lists from the tree's root.
    ChildProcessOptions list{.program = gitProgram,
                             .arguments = {gitDir, QStringLiteral("ls-tree"), QStringLiteral("-r"),
                                           QStringLiteral("-z"), QStringLiteral("--full-tree"), commit}};
    const ChildProcessResult tree = co_await ChildProcess::run(std::move(list));
    if (!tree.succeeded())
        co_return std::nullopt;
    // "<mode> <type> <object>\t<path>", each entry ended by a NUL; paths as stored, never quoted.
    QByteArrayList paths;
    QByteArray objects;
    // Splitting on NUL leaves a final empty entry, which has no tab and is skipped.
    for (const QByteArray &entry : tree.standardOutput.split('\0')) {
        const qsizetype tab = entry.indexOf('\t');
        const QByteArrayList fields = entry.left(tab).split(' ');
        // Only modes 100644 and 100755 pass, so symlinks (120000), submodules (160000) and
        // malformed entries are dropped.
        if (tab < 0 || fields.size() != 3 || (fields.at(0) != "100644" && fields.at(0) != "100755"))
            continue;
        paths.append(entry.mid(tab + 1));
        // Object ids are queued one per line in the same order as paths, the order in which
        // cat-file --batch answers.
        objects += fields.at(2) + '\n';
    }
    QHash<QByteArray, QByteArray> files;
    // A commit with no regular files gives an empty map, distinct from nullopt for a failure.
    if (paths.isEmpty())
        co_return files;

    // The object list reaches cat-file through a file in the root, which QTemporaryFile removes
    // when the coroutine ends.
    QTemporaryFile input(QDir(root()).filePath(QStringLiteral(".objects-XXXXXX")));
    if (!input.open() || input.write(objects) != objects.size() || !input.flush())
        co_return std::nullopt;
    ChildProcessOptions read{.program = gitProgram,
                             .arguments = {gitDir, QStringLiteral("cat-file"), QStringLiteral("--batch")},
                             .standardInputFile = input.fileName()};
    const ChildProcessResult contents = co_await ChildProcess::run(std::move(read));
    if (!contents.succeeded())
        co_return std::nullopt;
    // Each object as "<object> blob <size>\n", its bytes, "\n", in the order asked.
    const QByteArray &out = contents.standardOutput;
    // at walks the batch output. A 5-byte blob answered as "<id> blob 5\n", five bytes, then "\n"
    // advances at by the header length + 1 + 5 + 1.
    qsizetype at = 0;
    for (const QByteArray &path : std::as_const(paths)) {
        const qsizetype end = out.indexOf('\n', at);
        const QByteArrayList header = out.mid(at, end - at).split(' ');
        bool ok = false;
        const qsizetype size = header.value(2).toLongLong(&ok);
        // A missing header, a non-blob, an unparsable size or a size running past the output makes
        // the whole result nullopt rather than a partial map.
        if (end < 0 || header.size() != 3 || header.at(1) != "blob" || !ok || end + 1 + size > out.size())
            co_return std::nullopt;
        files.insert(path, out.mid(end + 1, size));
        at = end + 1 + size + 1;
    }
    co_return files;
}

QCoro::Task<QByteArray> GitHttpBackend::gitInRepository(QString site, QStringList arguments)
{
    // The list was taken by value, so prepending --git-dir leaves the caller's copy alone; with no
    // ok flag, failures are only warned about.
    arguments.prepend(QStringLiteral("--git-dir=") + repositoryPath(site));
    co_return co_await runGit(arguments);
}

void GitHttpBackend::rejectNextPushes(int count)
{
    // Replaces any count still pending rather than adding to it.
    m_rejections = count;
}

int GitHttpBackend::pendingRejections() const
{
    return m_rejections;
}

bool GitHttpBackend::declinePushes(const QString &site, const QString &message)
{
    const QString repo = repositoryPath(site);
    // The hook reads this file by a relative name; that works because it runs inside the bare
    // repository.
    QFile text(QDir(repo).filePath(QStringLiteral("decline-message")));
    if (!text.open(QIODevice::WriteOnly | QIODevice::Truncate) || text.write(message.toUtf8() + '\n') < 0)
        return false;
    text.close();
    // Hooks of a bare repository run inside it.
    QFile hook(QDir(repo).filePath(QStringLiteral("hooks/pre-receive")));
    // The script always exits 1, so every push is refused and git relays its stderr, the message,
    // to the pusher.
    if (!hook.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        hook.write("#!/bin/sh\ncat decline-message >&2\nexit 1\n") < 0)
        return false;
    hook.close();
    // Owner-only permissions that include execute, without which git would not run the hook.
    return hook.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool GitHttpBackend::allowPushes(const QString &site)
{
    // Returns false when no hook file existed.
    return QFile::remove(QDir(repositoryPath(site)).filePath(QStringLiteral("hooks/pre-receive")));
}

bool GitHttpBackend::handles(const QString &path)
{
    return path.startsWith(gitPrefix);
}

QList<GitHttpBackend::RecordedRequest> GitHttpBackend::requests() const
{
    return m_requests;
}

void GitHttpBackend::clearRequests()
{
    m_requests.clear();
}

QCoro::Task<GitHttpResponse> GitHttpBackend::handle(GitHttpRequest request)
{
    // The request is recorded with status 0 before any check, and finish fills in the final status
    // by index; the bounds check covers clearRequests() emptying the list while this coroutine was
    // suspended.
    const qsizetype index = m_requests.size();
    m_requests << RecordedRequest{request.method, request.path, request.query,
                                  request.headers.value(QByteArrayLiteral("authorization")), 0};
    auto finish = [this, index](GitHttpResponse response) {
        if (index < m_requests.size())
            m_requests[index].status = response.status;
        return response;
    };

    if (!handles(request.path))
        co_return finish(plainResponse(404, "not found"));
    // With an empty token the header is never compared, so every request passes.
    const QByteArray expected = "Bearer " + m_token.toUtf8();
    if (!m_token.isEmpty() && request.headers.value(QByteArrayLiteral("authorization")) != expected)
        co_return finish(plainResponse(401, "unauthorized"));

    const QString rest = request.path.mid(gitPrefix.size());
    const QString site = rest.section(u'/', 0, 0);
    if (!isPlainSegment(site) || rest.contains(QStringLiteral("/../")) || !QFileInfo(repositoryPath(site)).isDir())
        co_return finish(plainResponse(404, "no such repository"));

    // Another clone wins the race: main moves on just before this push learns the refs.
    if (m_rejections > 0 && rest.endsWith(QStringLiteral("/info/refs")) &&
        request.query.contains("service=git-receive-pack")) {
        // Only the ref advertisement of a push consumes a rejection. Each one adds a newly
        // numbered file (teammate-1.txt, teammate-2.txt, …), so every such commit changes the tree
        // and the client's later push is out of date.
        --m_rejections;
        ++m_teammateCommits;
        const QString name = QStringLiteral("teammate-%1.txt").arg(m_teammateCommits);
        QMap<QString, QByteArray> change;
        change.insert(name, QByteArray("pushed first\n"));
        // Awaited before the CGI runs, so the advertised refs already hold it; its result is not
        // checked.
        co_await teammateCommit(site, change, QStringLiteral("Pushed first"));
    }

    // http-backend reads the body from standard input, supplied here from a temporary file in the
    // root that is removed when this coroutine ends.
    QTemporaryFile body(QDir(root()).filePath(QStringLiteral(".request-XXXXXX")));
    if (!body.open() || body.write(request.body) != request.body.size() || !body.flush())
        co_return finish(plainResponse(500, "cannot keep the request body"));

    // The server's git is no child of the client: git variables that a test sets for the client
    // (GIT_DIR, GIT_OBJECT_DIRECTORY, …) stay out, only the isolation from the user's files stays.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a copy, so removing names from env inside the loop does not disturb the
    // iteration.
    for (const QString &name : env.keys()) {
        if (name.startsWith(QStringLiteral("GIT_")) && name != QStringLiteral("GIT_CONFIG_NOSYSTEM") &&
            name != QStringLiteral("GIT_CONFIG_GLOBAL"))
            env.remove(name);
    }
    // GIT_PROJECT_ROOT plus PATH_INFO "/blog/info/refs" lets http-backend locate the blog
    // repository; GIT_HTTP_EXPORT_ALL serves repositories without an export marker file.
    env.insert(QStringLiteral("GIT_PROJECT_ROOT"), root());
    env.insert(QStringLiteral("GIT_HTTP_EXPORT_ALL"), QStringLiteral("1"));
    env.insert(QStringLiteral("REQUEST_METHOD"), QString::fromLatin1(request.method));
    env.insert(QStringLiteral("PATH_INFO"), u'/' + rest);
    env.insert(QStringLiteral("QUERY_STRING"), QString::fromLatin1(request.query));
    env.insert(QStringLiteral("CONTENT_TYPE"), QString::fromLatin1(request.headers.value("content-type")));
    env.insert(QStringLiteral("CONTENT_LENGTH"), QString::number(request.body.size()));
    // An authenticated user is what enables pushes (receive-pack) in http-backend.
    env.insert(QStringLiteral("REMOTE_USER"), QStringLiteral("test"));
    env.insert(QStringLiteral("REMOTE_ADDR"), QStringLiteral("127.0.0.1"));
    // Forwarded only when present, so http-backend can decode compressed bodies and honour the
    // requested protocol version.
    if (request.headers.contains("content-encoding"))
        env.insert(QStringLiteral("HTTP_CONTENT_ENCODING"),
                   QString::fromLatin1(request.headers.value("content-encoding")));
    if (request.headers.contains("git-protocol"))
        env.insert(QStringLiteral("HTTP_GIT_PROTOCOL"), QString::fromLatin1(request.headers.value("git-protocol")));

    ChildProcessOptions options{.program = gitProgram,
                                .arguments = QStringList(QStringLiteral("http-backend")),
                                .environment = env,
                                .standardInputFile = body.fileName()};
    const ChildProcessResult cgi = co_await ChildProcess::run(std::move(options));
    // A launch failure becomes 500 with its error text; a started git that exits non-zero still
    // has its CGI output parsed.
    if (!cgi.started)
        co_return finish(plainResponse(500, cgi.launchError.toUtf8()));
    co_return finish(parseCgiOutput(cgi.standardOutput));
}

namespace {

// Takes QPointers and checks them again after each suspension, because the backend or host may be
// destroyed while git runs; a vanished one gives 503 or skips publishing.
QCoro::Task<FakePlatformHost::Response> answerForHost(QPointer<GitHttpBackend> backend, QPointer<FakePlatformHost> host,
                                                      FakePlatformHost::Request request)
{
    if (!backend || !host)
        co_return FakePlatformHost::Response{.status = 503, .headers = {}, .body = {}};
    GitHttpRequest gitRequest;
    gitRequest.method = request.method;
    // The route path is percent-decoded before the prefix checks, while the query after the first
    // '?' is kept raw.
    gitRequest.path = QUrl::fromPercentEncoding(request.routePath());
    const qsizetype question = request.target.indexOf('?');
    gitRequest.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
    for (const auto &[name, value] : std::as_const(request.headers))
        gitRequest.headers.insert(name.toLower(), value);
    gitRequest.body = request.body;
    // The token is copied from the host on every request, so a change on the host applies from the
    // next request.
    backend->setToken(host->token());
    // A push that moves a site's main publishes that commit, as on the platform, before the pusher
    // hears back: whoever looks at the site after a push sees it live.
    const QString rest = gitRequest.path.mid(gitPrefix.size());
    const QString site = rest.section(u'/', 0, 0);
    // Only a POST to exactly "<site>/git-receive-pack" for a site the host knows can publish.
    const bool push = gitRequest.method == "POST" && isPlainSegment(site) &&
                      rest == site + QStringLiteral("/git-receive-pack") && host->hasSite(site);
    QString before;
    // main before the push, or empty while the repository has no commits.
    if (push)
        before = co_await backend->head(site);
    if (!backend || !host)
        co_return FakePlatformHost::Response{.status = 503, .headers = {}, .body = {}};
    const GitHttpResponse answer = co_await backend->handle(std::move(gitRequest));
    // A 200 alone does not prove that main moved, since a declined push still answers 200 with the
    // refusal in its body; main is therefore read again and compared.
    if (push && answer.status == 200 && backend) {
        const QString after = co_await backend->head(site);
        if (backend && !after.isEmpty() && after != before) {
            const auto files = co_await backend->filesAt(site, after);
            // A commit whose files cannot be read is not published.
            if (files && host)
                host->publishCommit(site, *files, after);
        }
    }
    FakePlatformHost::Response response;
    response.status = answer.status;
    for (const auto &[name, value] : answer.headers)
        response.headers.append({name, value});
    response.body = answer.body;
    co_return response;
}

QCoro::Task<> repositoryForHost(QPointer<GitHttpBackend> backend, QString site, FakePlatformHost::SiteFiles files)
{
    // A name git cannot hold (a ".git" folder of its own) never reaches the repository.
    QMap<QString, QByteArray> named;
    // Keys are decoded from file-system bytes; any path with a ".git" segment is left out.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString name = QFile::decodeName(it.key());
        if (!name.split(u'/').contains(QStringLiteral(".git")))
            named.insert(name, it.value());
    }
    // An existing repository is left as it is, so these files only seed a new one.
    if (backend)
        co_await backend->ensureRepository(site, named);
}

} // namespace

void GitHttpBackend::attachTo(FakePlatformHost &host)
{
    QPointer<GitHttpBackend> backend(this);
    QPointer<FakePlatformHost> hostPointer(&host);
    // Every host path under /git/ goes to answerForHost; the lambdas capture QPointers, so a
    // destroyed backend or host is detected rather than used.
    host.setPrefixHandler(gitPrefix, [backend, hostPointer](FakePlatformHost::Request request) {
        return answerForHost(backend, hostPointer, std::move(request));
    });
    host.setCollabEnabledHandler([backend](QString site, FakePlatformHost::SiteFiles files) {
        return repositoryForHost(backend, std::move(site), std::move(files));
    });
}
