#pragma once

#include <string>
#include <vector>

namespace tamsel::test
{
// A JUCE application keeps its single-instance lock as a file in /var/tmp, one for the whole
// machine. The command returned runs the given one in a mount namespace of its own where the
// folder stands in for /var/tmp: applications started this way with the same folder share a
// lock with each other and with nothing else, so parallel test runs do not collide and a
// user's running copy does not get in the way.
std::vector<std::string> inPrivateVarTmp (const std::string& folder, const std::vector<std::string>& command);

// Whether this machine lets the tests make such a namespace (as root, or through an
// unprivileged user namespace). Tried once per process.
bool privateVarTmpWorks();

} // namespace tamsel::test
