#include "PrivateVarTmp.h"

#include "TestProcess.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tamsel::test
{
std::vector<std::string> inPrivateVarTmp (const std::string& folder, const std::vector<std::string>& command)
{
    std::vector<std::string> result;

    if (geteuid() == 0)
    {
        result = { "unshare", "--mount", "--propagation", "private",
                   "sh", "-c", "mount --bind \"$0\" /var/tmp && exec \"$@\"", folder };
    }
    else
    {
        // mount(8) wants to be root: a user namespace where the user is root mounts, and a
        // second one inside it gives the user back its own ids, which JACK's socket names use.
        result = { "unshare", "--user", "--map-root-user", "--mount", "--propagation", "private",
                   "sh", "-c", "mount --bind \"$0\" /var/tmp && user=$1 group=$2 && shift 2 "
                               "&& exec unshare --user --map-user=\"$user\" --map-group=\"$group\" -- \"$@\"",
                   folder, std::to_string (geteuid()), std::to_string (getegid()) };
    }

    result.insert (result.end(), command.begin(), command.end());
    return result;
}

bool privateVarTmpWorks()
{
    static const bool works = []
    {
        std::string folder = (std::filesystem::temp_directory_path() / "tamsel-var-tmp-XXXXXX").string();

        if (mkdtemp (folder.data()) == nullptr)
            return false;

        bool result = false;

        try
        {
            // The marker shows that /var/tmp really is the folder inside.
            const auto marker = std::filesystem::path (folder) / "marker";
            std::filesystem::create_directory (marker);
            result = runTool (inPrivateVarTmp (folder, { "test", "-d", "/var/tmp/marker" }), {}).exitCode == 0;
        }
        catch (...)
        {
        }

        std::filesystem::remove_all (folder);
        return result;
    }();

    return works;
}

} // namespace tamsel::test
