#include "TestProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace tamsel::test
{
namespace
{
// The test's own environment with the given variables set or replaced.
std::vector<std::string> makeEnvironment (const Environment& overrides)
{
    std::vector<std::string> result;

    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string variable (*entry);
        const auto name = variable.substr (0, variable.find ('='));

        if (overrides.count (name) == 0)
            result.push_back (variable);
    }

    for (const auto& [name, value] : overrides)
        result.push_back (name + "=" + value);

    return result;
}

int decodeStatus (int status)
{
    if (WIFEXITED (status))
        return WEXITSTATUS (status);

    if (WIFSIGNALED (status))
        return 128 + WTERMSIG (status);

    return -1;
}

pid_t spawn (const std::vector<std::string>& args, const Environment& environment,
             posix_spawn_file_actions_t& actions)
{
    auto argStrings = args;
    auto envStrings = makeEnvironment (environment);
    auto argv = argumentPointers (argStrings);
    auto envp = argumentPointers (envStrings);

    // Its own process group, so that a terminal's signals reach only the test.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);

    pid_t pid = -1;
    const auto error = posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy (&attributes);

    if (error != 0)
        throw std::runtime_error ("cannot start " + args.front() + ": " + std::strerror (error));

    return pid;
}
} // namespace

std::vector<char*> argumentPointers (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;

    for (auto& s : strings)
        pointers.push_back (s.data());

    pointers.push_back (nullptr);
    return pointers;
}

TestProcess::TestProcess (const std::vector<std::string>& args,
                          const Environment& environment,
                          const std::string& logFile,
                          int passFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    if (passFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, passFd, 3);

    try
    {
        pid = spawn (args, environment, actions);
    }
    catch (...)
    {
        posix_spawn_file_actions_destroy (&actions);
        throw;
    }

    posix_spawn_file_actions_destroy (&actions);
}

TestProcess::~TestProcess()
{
    stop();
}

bool TestProcess::isRunning()
{
    if (exitCode.has_value())
        return false;

    int status = 0;
    rusage usage {};

    if (wait4 (pid, &status, WNOHANG, &usage) == pid)
    {
        exitCode = decodeStatus (status);
        peakResidentKb = usage.ru_maxrss;
        return false;
    }

    return true;
}

std::optional<int> TestProcess::waitForExit (std::chrono::milliseconds timeout)
{
    waitUntil ([this] { return ! isRunning(); }, timeout, std::chrono::milliseconds (5));
    return exitCode;
}

void TestProcess::stop (std::chrono::milliseconds grace)
{
    if (! isRunning())
        return;

    kill (pid, SIGTERM);

    if (waitForExit (grace).has_value())
        return;

    kill (pid, SIGKILL);
    waitForExit (std::chrono::milliseconds (5000));
}

double timeScale()
{
    static const double scale = []
    {
        const auto* text = std::getenv ("TAMSEL_TEST_TIME_SCALE");
        const auto value = text != nullptr ? std::strtod (text, nullptr) : 1.0;
        return std::isfinite (value) ? std::max (1.0, value) : 1.0;
    }();

    return scale;
}

std::chrono::milliseconds scaled (std::chrono::milliseconds timeout)
{
    return std::chrono::milliseconds ((std::chrono::milliseconds::rep) std::ceil ((double) timeout.count() * timeScale()));
}

ToolResult runTool (const std::vector<std::string>& args,
                    const Environment& environment,
                    std::chrono::milliseconds timeout)
{
    int fds[2];

    if (pipe2 (fds, O_CLOEXEC) != 0)
        throw std::runtime_error ("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

    pid_t pid = -1;

    try
    {
        pid = spawn (args, environment, actions);
    }
    catch (...)
    {
        posix_spawn_file_actions_destroy (&actions);
        close (fds[0]);
        close (fds[1]);
        throw;
    }

    posix_spawn_file_actions_destroy (&actions);
    close (fds[1]);

    ToolResult result;
    const auto deadline = std::chrono::steady_clock::now() + scaled (timeout);
    bool timedOut = false;

    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

        if (left.count() <= 0)
        {
            timedOut = true;
            break;
        }

        pollfd p { fds[0], POLLIN, 0 };

        if (poll (&p, 1, (int) left.count()) <= 0)
            continue;

        char chunk[4096];
        const auto n = read (fds[0], chunk, sizeof (chunk));

        if (n <= 0)
            break;

        result.output.append (chunk, (size_t) n);
    }

    close (fds[0]);

    if (timedOut)
        kill (pid, SIGKILL);

    int status = 0;
    waitpid (pid, &status, 0);
    result.exitCode = timedOut ? -1 : decodeStatus (status);
    return result;
}

long readResidentKilobytes (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));

    return 0;
}

} // namespace tamsel::test
