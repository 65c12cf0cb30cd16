#include "PrivateMounts.h"

#include "TestProcess.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamsel::test
{
namespace
{
const char* const markerVariable = "TAMSEL_TEST_PRIVATE_MOUNTS";

// The command that runs the given one with private, empty /var/tmp and /dev/shm.
std::vector<std::string> inPrivateMountNamespace (const std::vector<std::string>& command)
{
    const std::string mounts = "mount -t tmpfs -o mode=1777 tamsel-test /var/tmp && mount -t tmpfs -o mode=1777 tamsel-test /dev/shm";
    std::vector<std::string> result;

    if (geteuid() == 0)
    {
        result = { "unshare", "--mount", "--propagation", "private", "sh", "-c", mounts + " && exec \"$@\"", "sh" };
    }
    else
    {
        // mount(8) wants to be root: a user namespace where the user is root mounts, and a
        // second one inside it gives the user back its own ids, which JACK's names use.
        result = { "unshare", "--user", "--map-root-user", "--mount", "--propagation", "private",
                   "sh", "-c", mounts + " && user=$0 group=$1 && shift && exec unshare --user --map-user=\"$user\" --map-group=\"$group\" -- \"$@\"",
                   std::to_string (geteuid()), std::to_string (getegid()) };
    }

    result.insert (result.end(), command.begin(), command.end());
    return result;
}
} // namespace

void enterPrivateMounts (char** argv)
{
    if (inPrivateMounts())
        return;

    // The trial shows that both folders can be replaced here, and are empty afterwards.
    try
    {
        if (runTool (inPrivateMountNamespace ({ "sh", "-c", "test -z \"$(ls -A /var/tmp)$(ls -A /dev/shm)\"" }), {}).exitCode != 0)
            return;
    }
    catch (const std::exception&)
    {
        return; // no unshare here
    }

    char self[PATH_MAX] {};
    const auto length = readlink ("/proc/self/exe", self, sizeof (self) - 1);

    if (length <= 0)
        return;

    std::vector<std::string> command { std::string (self, (size_t) length) };

    for (auto** arg = argv + 1; *arg != nullptr; ++arg)
        command.push_back (*arg);

    setenv (markerVariable, "1", 1);
    auto wrapped = inPrivateMountNamespace (command);
    auto pointers = argumentPointers (wrapped);
    execvp (pointers[0], pointers.data());

    // The program goes on where it is when that fails.
    unsetenv (markerVariable);
}

bool inPrivateMounts()
{
    const auto* marker = std::getenv (markerVariable);
    return marker != nullptr && std::string (marker) == "1";
}

} // namespace tamsel::test
