// The git that GitRunLog puts in place, started through a link in the log's folder: it logs the run
// there (working folder, arguments, environment), then fails it or prints what the test scripted, or
// hands over to the real git. A program rather than a shell script, so that a logged run costs one
// process start instead of three: on a loaded machine the starts are what a test of git waits for.
//
// The folder holds: log (appended to), fail and count (failRuns), fail-err, and script-all or
// script-cmd-<command> folders with out, err, code and action (a shell snippet run after printing,
// with the git arguments as "$@" and this process's number as $$).

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const char *const realGit = "/usr/bin/git";

std::string readAll(const std::string &path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return text;
}

void writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

bool writeFile(const std::string &path, const std::string &text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    writeAll(fd, text);
    return ::close(fd) == 0;
}

bool exists(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// As the shell's `read` takes the first field of a line, and "$((…))" a number.
long number(const std::string &text)
{
    return std::strtol(text.c_str(), nullptr, 10);
}

// The real git with the same arguments, its output dropped: a step that did its work before failing.
void runGitQuietly(char **arguments)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(realGit, arguments);
        ::_exit(127);
    }
    if (pid > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const std::string self = argv[0];
    const std::string::size_type slash = self.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : self.substr(0, slash);

    // One write for the whole record, so that runs at the same time never interleave theirs.
    std::string record("@RUN\0@PWD=", 10);
    std::vector<char> cwd(4096);
    while (!::getcwd(cwd.data(), cwd.size()) && errno == ERANGE)
        cwd.resize(cwd.size() * 2);
    record += cwd.data();
    record += '\0';
    for (int i = 1; i < argc; ++i) {
        record += "@ARG=";
        record += argv[i];
        record += '\0';
    }
    record.append("@ENV\0", 5);
    for (char **entry = environ; *entry; ++entry) {
        record += *entry;
        record += '\0';
    }
    record.append("@END\0", 5);
    const int log = ::open((dir + "/log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log >= 0) {
        writeAll(log, record);
        ::close(log);
    }

    // The git command: the first argument that is no option, "-c name=value" pairs skipped.
    std::string command;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-c") == 0) {
            ++i;
            continue;
        }
        if (argv[i][0] == '-')
            continue;
        command = argv[i];
        break;
    }

    std::vector<char *> gitArguments(argv, argv + argc + 1);
    gitArguments[0] = const_cast<char *>(realGit);

    if (exists(dir + "/fail")) {
        const long run = number(readAll(dir + "/count")) + 1;
        writeFile(dir + "/count", std::to_string(run) + '\n');
        // "<first> <last> <code> <before|after>"
        const std::string fail = readAll(dir + "/fail");
        char mode[16] = {0};
        long first = 0;
        long last = 0;
        int code = 0;
        std::sscanf(fail.c_str(), "%ld %ld %d %15s", &first, &last, &code, mode);
        if (run >= first && (last < 0 || run <= last)) {
            if (std::strcmp(mode, "after") == 0)
                runGitQuietly(gitArguments.data());
            writeAll(STDERR_FILENO, readAll(dir + "/fail-err"));
            return code;
        }
    }

    std::string script = dir + "/script-all";
    if (!command.empty() && isDirectory(dir + "/script-cmd-" + command))
        script = dir + "/script-cmd-" + command;
    if (isDirectory(script)) {
        writeAll(STDOUT_FILENO, readAll(script + "/out"));
        writeAll(STDERR_FILENO, readAll(script + "/err"));
        const std::string action = readAll(script + "/action");
        const std::string code = std::to_string(number(readAll(script + "/code")));
        if (action.find_first_not_of(" \t\n") == std::string::npos)
            return int(number(code));
        // The snippet runs in a shell that is this same process, as when the wrapper was a script.
        const std::string program = action + "\nexit " + code + '\n';
        std::vector<char *> shell{const_cast<char *>("/bin/sh"), const_cast<char *>("-c"),
                                  const_cast<char *>(program.c_str()), const_cast<char *>("git")};
        for (int i = 1; i < argc; ++i)
            shell.push_back(argv[i]);
        shell.push_back(nullptr);
        ::execv("/bin/sh", shell.data());
        return 127;
    }

    ::execv(realGit, gitArguments.data());
    return 127;
}
