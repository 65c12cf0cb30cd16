#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamsel::test
{
using Environment = std::map<std::string, std::string>;

// A child process that the test owns: started with the test's environment plus the given
// variables, its output appended to a log file, and stopped (by its own id) when the
// object goes if it is still running.
class TestProcess
{
public:
    // passFd, when not negative, is handed to the child as its file descriptor 3.
    TestProcess (const std::vector<std::string>& args,
                 const Environment& environment,
                 const std::string& logFile,
                 int passFd = -1);
    ~TestProcess();

    TestProcess (const TestProcess&) = delete;
    TestProcess& operator= (const TestProcess&) = delete;

    pid_t getPid() const noexcept { return pid; }
    bool isRunning();

    // The exit code (a signal shows as 128 + its number), or nothing when the process
    // is still running after the timeout.
    std::optional<int> waitForExit (std::chrono::milliseconds timeout);

    // SIGTERM, then SIGKILL if it has not gone within the grace period.
    void stop (std::chrono::milliseconds grace = std::chrono::milliseconds (3000));

    // The most memory the process ever held resident, in kilobytes, as the operating system
    // accounts it once the process has ended; nothing while it runs.
    std::optional<long> getPeakResidentKilobytes() const noexcept { return peakResidentKb; }

private:
    pid_t pid = -1;
    std::optional<int> exitCode;
    std::optional<long> peakResidentKb;
};

// Pointers to the strings, ending with a null one, as exec and spawn take them.
std::vector<char*> argumentPointers (std::vector<std::string>& strings);

struct ToolResult
{
    int exitCode = -1;
    std::string output;
};

// Every timeout in these tests is what a quiet machine needs with a wide margin. It is
// stretched by the factor in the environment variable TAMSEL_TEST_TIME_SCALE (default 1,
// values below 1 count as 1), which a loaded machine or an instrumented build sets larger,
// instead of each wait being tuned to one machine. The functions below that take a timeout
// stretch it themselves.
double timeScale();
std::chrono::milliseconds scaled (std::chrono::milliseconds timeout);

// Runs a command to its end (killed after the timeout) and returns its standard output.
ToolResult runTool (const std::vector<std::string>& args,
                    const Environment& environment,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds (10000));

// Polls the condition until it holds or the timeout passes; returns its last result.
template <typename Condition>
bool waitUntil (Condition&& condition,
                std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds (10))
{
    const auto deadline = std::chrono::steady_clock::now() + scaled (timeout);

    for (;;)
    {
        if (condition())
            return true;

        if (std::chrono::steady_clock::now() >= deadline)
            return condition();

        std::this_thread::sleep_for (interval);
    }
}

// For a user action that a busy application can miss (a click before its window takes
// input, a key before it has the focus): performs the action, waits up to `patience` for its
// effect, and repeats while the effect does not show, until the timeout. The action itself
// must be harmless once the effect is there, since a slow effect can follow a repeat.
template <typename Action, typename Effect>
bool repeatUntil (Action&& action,
                  Effect&& effect,
                  std::chrono::milliseconds timeout,
                  std::chrono::milliseconds patience = std::chrono::milliseconds (5000))
{
    return waitUntil ([&]
                      {
                          if (effect())
                              return true;

                          action();
                          return waitUntil (effect, patience, std::chrono::milliseconds (20));
                      },
                      timeout, std::chrono::milliseconds (0));
}

// Resident memory of a process in kilobytes (VmRSS), 0 when unknown.
long readResidentKilobytes (pid_t pid);

} // namespace tamsel::test
