#pragma once

namespace tamsel::test
{
// Two things that the application tests start are machine-wide: the application keeps its
// single-instance lock in /var/tmp, and JACK servers register in a table in /dev/shm that
// has room for eight (an entry of a server that did not end cleanly stays for good). Called
// first in main, this runs the test program again in a mount namespace of its own, with an
// empty /var/tmp and /dev/shm, so that everything a test starts shares them with nothing
// else on the machine. It returns when the program already runs there, or when the machine
// allows no such namespace (neither root nor unprivileged user namespaces).
void enterPrivateMounts (char** argv);

// Whether this program runs in such a namespace.
bool inPrivateMounts();

} // namespace tamsel::test
